// The 7z signature header and the reading of split volumes as one file.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "base/io_kind.h"
#include "core/archive/sevenz.h"

namespace tw::archive {

namespace {

// Byte 7 is the most significant, so the loop runs downwards; `b` must hold at least eight bytes.
// The bytes 0x20, 0, 0, 0, 0, 0, 0, 0 give 32.
std::uint64_t le64(std::span<const unsigned char> b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return v;
}

// Only `text` is folded, and only in ASCII, so `suffix` must be given in lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(text.end() - suffix.size(), text.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

// Replaces the last three characters ("001") with the volume number `n`.
std::string volume_name(std::string_view first, std::uint64_t n) {
  // The width is a minimum: 2 gives "002", 1000 gives "1000". `first` needs at least three
  // characters, or the subtraction wraps.
  return fmt::format("{}{:03}", first.substr(0, first.size() - 3), n);
}

}  // namespace

// Answers the archive's whole length, counted from its first byte, or nothing when the start is
// unusable. Byte 6, the major version, must be 0; the minor version is not checked.
std::optional<std::uint64_t> sevenz_signature_header(std::span<const unsigned char> bytes) {
  if (bytes.size() < 32 || !std::equal(kSevenZipSignature.begin(), kSevenZipSignature.end(),
                                       bytes.begin()) ||
      bytes[6] != 0)
    return std::nullopt;
  // Byte 11 is widened first because shifting it by 24 as an int could reach the sign bit.
  const std::uint32_t stored = static_cast<std::uint32_t>(bytes[8]) | (bytes[9] << 8) |
                               (bytes[10] << 16) | (static_cast<std::uint32_t>(bytes[11]) << 24);
  if (crc32(0, bytes.data() + 12, 20) != stored) return std::nullopt;
  const std::uint64_t offset = le64(bytes.subspan(12, 8));
  const std::uint64_t length = le64(bytes.subspan(20, 8));
  if (offset > UINT64_MAX - length) return std::nullopt;
  const std::uint64_t sum = offset + length;
  // Keeps the added 32 from wrapping: the smallest sum refused, 2^64 - 32, would come out as 0.
  if (sum >= UINT64_MAX - 31) return std::nullopt;
  return sum + 32;
}

Result<std::unique_ptr<fs::RandomReader>> sevenz_open_volumes(const fs::ArchiveSource& source,
                                                              const CancelToken& cancel) {
  auto reader = TW_TRY(fs::RandomReader::open(source.outer, source.path, cancel));
  // Both names are checked because `volume_name` later cuts three characters from each.
  if (ends_with_ci(source.text, ".7z.001") && ends_with_ci(source.path, ".7z.001")) {
    unsigned char head[32];
    auto got = reader->read_at(0, std::span(reinterpret_cast<char*>(head), 32), cancel);
    if (!got && is_cancelled(got.error())) return fail(std::move(got.error()));
    const auto end = got && *got == 32 ? sevenz_signature_header(head) : std::nullopt;
    if (!end) return fail(std::string(kOpenFormatRefusedText), std::string(io_kind::kInvalidData));
    // The joined size decides when to stop, so a first volume that already reaches `end` never
    // looks for a second.
    for (std::uint64_t n = 2; reader->size() < *end; ++n) {
      if (n > kMaxVolumes)
        return fail(std::string(kTooManyVolumesText), std::string(io_kind::kUnsupported));
      auto joined = reader->append(volume_name(source.path, n), cancel);
      // These two errors pass through unchanged; other failures to append are reported as a
      // missing volume.
      if (!joined &&
          (is_cancelled(joined.error()) || joined.error().message == kOpenFormatRefusedText))
        return fail(std::move(joined.error()));
      if (!joined || *joined == 0)
        return fail(fmt::format(fmt::runtime(kMissingVolumeText), volume_name(source.text, n)),
                    std::string(io_kind::kNotFound));
    }
  }
  return reader;
}

}  // namespace tw::archive
