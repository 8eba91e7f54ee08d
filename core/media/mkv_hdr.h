#pragma once
// The HDR10 colour patch of a Matroska head: when the first HEVC video track of a file is HDR10
// (its stream says so) but its track header declares no colour, a rebuilt Tracks element whose
// Video element carries the colour description, of exactly the length of the old Tracks element
// and the Void behind it, so that a player fed the patched bytes sees the HDR signalling while
// every later offset in the file stays valid. The file itself is never changed.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/media/hevc_hdr.h"
#include "platform/fs.h"

namespace tw::media {

// Only this much of a file is ever examined or patched.
inline constexpr std::uint64_t kMkvHeadBytes = 262144;

struct MkvHeaderPatch {
  // The rebuilt Tracks element, followed when needed by the header of a Void whose payload is
  // the old bytes behind it.
  std::vector<std::uint8_t> bytes;
  // File offset of the old Tracks element's first byte.
  std::uint64_t offset = 0;
};

// `head`: the first min(file size, 256 KiB) bytes of a Matroska file of `file_size` bytes.
// Nothing for every irregular, unexpected or unsupported structure.
std::optional<MkvHeaderPatch> mkv_find_hevc_track(std::span<const std::uint8_t> head,
                                                  std::uint64_t file_size);

// Copies the part of the patch of `file` (of `size` bytes) that overlaps a response body starting
// at file offset `start` over that body. The head is taken from the body when it starts at 0
// and holds the whole head, else read from the file; a failed read, a start at or beyond 256 KiB
// or no patch leaves the body as it is. True when bytes were replaced.
bool overlay_hevc_header_patch(const platform::File& file, std::uint64_t size, std::uint64_t start,
                               std::span<char> body);

// One element as read from a head: its header at `start`, its data from `data` to `end` (file
// offsets).
struct EbmlElement {
  std::uint64_t start = 0;
  std::uint64_t data = 0;
  std::uint64_t end = 0;
  std::uint32_t id = 0;
};

// The building blocks, open to the tests.
std::optional<std::vector<EbmlElement>> ebml_children(std::span<const std::uint8_t> head,
                                                      std::uint64_t data, std::uint64_t end);
std::optional<std::vector<std::uint8_t>> ebml_write_master(std::uint32_t id,
                                                           std::span<const std::uint8_t> payload);
std::optional<std::vector<std::uint8_t>> ebml_void_header(std::uint64_t total);
std::vector<std::uint8_t> mkv_colour_element(unsigned full_range, const HdrSeiInfo& sei);

}  // namespace tw::media
