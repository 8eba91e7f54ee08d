// The 7z signature header and the joining of split volumes into one stream.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/io_kind.h"
#include "core/archive/sevenz.h"
#include "core/archive/streams.h"

namespace tw::archive {

namespace {

std::uint64_t le64(std::span<const unsigned char> b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return v;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(text.end() - suffix.size(), text.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

// Replaces the last three characters ("001") with the volume number `n`.
std::string volume_name(std::string_view first, std::uint64_t n) {
  return fmt::format("{}{:03}", first.substr(0, first.size() - 3), n);
}

class JoinedVolumes final : public SevenZipVolumes {
 public:
  struct Volume {
    std::uint64_t start = 0, end = 0;
    std::unique_ptr<SourceFile> file;
  };
  explicit JoinedVolumes(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {}

  std::uint64_t size() const override { return volumes_.empty() ? 0 : volumes_.back().end; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel) override {
    std::size_t got = 0;
    while (got < buf.size() && offset < size()) {
      auto v = std::upper_bound(volumes_.begin(), volumes_.end(), offset,
                                [](std::uint64_t at, const Volume& x) { return at < x.end; });
      if (v == volumes_.end()) break;
      const std::uint64_t within = offset - v->start;
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buf.size() - got, v->end - offset));
      const std::size_t n = TW_TRY(v->file->read_at(within, buf.subspan(got, want), cancel));
      if (n == 0) break;  // a volume shorter than it was: the end of the stream
      got += n;
      offset += n;
    }
    return got;
  }

 private:
  std::vector<Volume> volumes_;
};

}  // namespace

std::optional<std::uint64_t> sevenz_signature_header(std::span<const unsigned char> bytes) {
  if (bytes.size() < 32 || !std::equal(kSevenZipSignature.begin(), kSevenZipSignature.end(),
                                       bytes.begin()) ||
      bytes[6] != 0)
    return std::nullopt;
  const std::uint32_t stored = static_cast<std::uint32_t>(bytes[8]) | (bytes[9] << 8) |
                               (bytes[10] << 16) | (static_cast<std::uint32_t>(bytes[11]) << 24);
  if (crc32(0, bytes.data() + 12, 20) != stored) return std::nullopt;
  const std::uint64_t offset = le64(bytes.subspan(12, 8));
  const std::uint64_t length = le64(bytes.subspan(20, 8));
  if (offset > UINT64_MAX - length) return std::nullopt;
  const std::uint64_t sum = offset + length;
  if (sum >= UINT64_MAX - 31) return std::nullopt;
  return sum + 32;
}

Result<std::unique_ptr<SevenZipVolumes>> sevenz_open_volumes(const fs::ArchiveSource& source,
                                                             const CancelToken& cancel) {
  std::vector<JoinedVolumes::Volume> volumes;
  auto first = TW_TRY(SourceFile::open(source, cancel));
  volumes.push_back({0, first->size(), std::move(first)});
  if (ends_with_ci(source.text, ".7z.001") && ends_with_ci(source.path, ".7z.001")) {
    unsigned char head[32];
    auto got = volumes[0].file->read_at(0, std::span(reinterpret_cast<char*>(head), 32), cancel);
    if (!got && is_cancelled(got.error())) return fail(std::move(got.error()));
    const auto end = got && *got == 32 ? sevenz_signature_header(head) : std::nullopt;
    if (!end) return fail(std::string(kOpenFormatRefusedText), std::string(io_kind::kInvalidData));
    for (std::uint64_t n = 2; volumes.back().end < *end; ++n) {
      if (n > kMaxVolumes)
        return fail(std::string(kTooManyVolumesText), std::string(io_kind::kUnsupported));
      fs::ArchiveSource next{source.outer, volume_name(source.path, n),
                             volume_name(source.text, n)};
      auto file = SourceFile::open(next, cancel);
      if (!file && is_cancelled(file.error())) return fail(std::move(file.error()));
      if (!file || (*file)->size() == 0)
        return fail(fmt::format(fmt::runtime(kMissingVolumeText), next.text),
                    std::string(io_kind::kNotFound));
      const std::uint64_t start = volumes.back().end;
      if (start > UINT64_MAX - (*file)->size())
        return fail(std::string(kOpenFormatRefusedText), std::string(io_kind::kInvalidData));
      volumes.push_back({start, start + (*file)->size(), std::move(*file)});
    }
  }
  return std::unique_ptr<SevenZipVolumes>(std::make_unique<JoinedVolumes>(std::move(volumes)));
}

}  // namespace tw::archive
