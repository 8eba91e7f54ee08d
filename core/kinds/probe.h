#pragma once
// The content probe: whether a file's bytes are of the type its extension claims, before the
// file is handed to another program. An executable renamed to .pdf, a truncated archive or any
// file that is not what its name says is refused, and the opener answers kFormatRefusedText.

#include <cstdint>
#include <string_view>

#include "core/kinds/kinds.h"

namespace tw::kinds {

inline constexpr std::string_view kFormatRefusedText = "OPEN_FORMAT_REFUSED";

// How much of a file the probe looks at: its first bytes and its last bytes.
inline constexpr std::size_t kProbeHeadBytes = 131072;
inline constexpr std::size_t kProbeTailBytes = 8192;
// KeePass databases larger than this are refused unread.
inline constexpr std::uint64_t kMaxKdbxBytes = 268435456;

// The bytes the probe looks at: `head` the first min(size, kProbeHeadBytes) bytes of the file,
// `tail` its last min(size, kProbeTailBytes) bytes, `size` the whole file's length.
struct ProbeInput {
  std::string_view head;
  std::string_view tail;
  std::uint64_t size = 0;
};

// True when the bytes are of the claimed type. Types whose structural check this build does not
// make yet (some audio, video and image containers) are accepted; a MIME type the extension
// table never gives is refused.
bool content_matches(const ProbeInput& in, const KindEntry& claimed);

}  // namespace tw::kinds
