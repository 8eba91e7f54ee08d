#pragma once
// The content probe: whether a file's bytes are of the type its extension claims, before the
// file is handed to another program. An executable renamed to .pdf, a truncated archive or any
// file that is not what its name says is refused, and the opener answers kOpenFormatRefusedText.
// Every format is checked by its structure (chunks, boxes, segments, headers), not by its
// signature alone; what a check reads beyond the head is bounded.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "core/fs/random_reader.h"
#include "core/kinds/kinds.h"

namespace tw::kinds {

// How much of a file the probe is given: its first bytes; the checks read the last
// kProbeTailBytes and a few structures more through the source.
inline constexpr std::size_t kProbeHeadBytes = 131072;
inline constexpr std::size_t kProbeTailBytes = 8192;
// KeePass databases larger than this are refused unread.
inline constexpr std::uint64_t kMaxKdbxBytes = 268435456;

// Exactly `len` bytes at `offset` into `out`; false on a read error (a raised `cancel`
// included) or when the data ends first.
bool read_exact_at(fs::RandomReader& source, std::uint64_t offset, std::size_t len,
                   std::string& out, const CancelToken& cancel);

// True when the bytes of the file `source` reads are of the claimed type. `head` holds its first
// min(size, kProbeHeadBytes) bytes; checks that need more read them from `source` (a read
// failure, a raised `cancel` included, refuses). A MIME type the extension table never gives is
// refused.
bool sniff_content(fs::RandomReader& source, std::string_view head, const KindEntry& claimed,
                   const CancelToken& cancel);

// The probe of the file `source` reads, its head read there too.
// Audio and video are first tried on their first kProbeShortHeadBytes: their probes, when they
// pass on those, pass on the whole head as well, and a refusal on them is tried again on the
// whole head, so the verdict is the one of `sniff_content` over the whole head. False also when
// a read fails.
bool sniff_source(fs::RandomReader& source, const KindEntry& claimed, const CancelToken& cancel);

// How much of the head the probes of audio and video are first tried on. A video element reads
// its file in ranges of 1 MiB and every range passes the open gate anew, so the head read for
// each is a real share of the range's cost, while these probes look at a few hundred bytes.
inline constexpr std::size_t kProbeShortHeadBytes = 4096;

// The bytes a caller read itself: the first and the last bytes of a file.
struct ProbeInput {
  std::string_view head;  // the first min(size, kProbeHeadBytes) bytes
  std::string_view tail;  // the last min(size, kProbeTailBytes) bytes
  std::uint64_t size = 0;
};

// The probe over those bytes alone: a check that needs bytes neither window holds refuses (a zip's
// central directory, the boxes of a large video, a PDF's cross-reference table beyond them), so
// an opener with the file at hand passes it through the gate (gate.h) instead.
bool content_matches(const ProbeInput& in, const KindEntry& claimed);

// Whether `bytes` begin like a Radiance HDR (RGBE) picture: the signature line, a header that
// declares the run-length RGBE format, a "-Y h +X w" resolution line and pixel data after it.
bool radiance_hdr_size(std::string_view bytes);

}  // namespace tw::kinds
