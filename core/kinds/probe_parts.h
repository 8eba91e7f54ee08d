#pragma once
// What the content probes share inside this module: the probed bytes and their source, the
// reading rule, numbers of either byte order, and the probes of each family.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "core/fs/random_reader.h"

namespace tw::kinds::probes {

using Bytes = std::string_view;

// The file being probed: its head (the first min(size, 128 KiB) bytes), its size and where the
// rest of it is read, under the token of the probe.
class Probed {
 public:
  Probed(fs::RandomReader& source, const CancelToken& cancel, Bytes head)
      : source_(source), cancel_(cancel), head_(head), size_(source.size()) {}

  Bytes head() const { return head_; }
  std::uint64_t size() const { return size_; }
  // Exactly `len` bytes at `offset`, served from the head where it holds them.
  bool read(std::uint64_t offset, std::size_t len, std::string& out) const;
  // The last min(size, 8 KiB) bytes, read once; none when the read fails.
  const std::string* tail() const;
  std::uint64_t tail_start() const;
  // The file offset of the last occurrence of `pattern` in the tail.
  std::optional<std::uint64_t> tail_search(Bytes pattern) const;

 private:
  fs::RandomReader& source_;
  const CancelToken& cancel_;
  Bytes head_;
  std::uint64_t size_;
  mutable std::optional<std::string> tail_;
  mutable bool tail_failed_ = false;
};

inline std::uint8_t u8(Bytes b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
inline std::uint16_t le16(Bytes b, std::size_t at) {
  return std::uint16_t(u8(b, at) | u8(b, at + 1) << 8);
}
inline std::uint16_t be16(Bytes b, std::size_t at) {
  return std::uint16_t(u8(b, at) << 8 | u8(b, at + 1));
}
inline std::uint32_t le32(Bytes b, std::size_t at) {
  return std::uint32_t(u8(b, at)) | std::uint32_t(u8(b, at + 1)) << 8 |
         std::uint32_t(u8(b, at + 2)) << 16 | std::uint32_t(u8(b, at + 3)) << 24;
}
inline std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t(u8(b, at)) << 24 | std::uint32_t(u8(b, at + 1)) << 16 |
         std::uint32_t(u8(b, at + 2)) << 8 | std::uint32_t(u8(b, at + 3));
}
inline std::uint64_t le64(Bytes b, std::size_t at) {
  return std::uint64_t(le32(b, at)) | std::uint64_t(le32(b, at + 4)) << 32;
}
inline std::uint64_t be64(Bytes b, std::size_t at) {
  return std::uint64_t(be32(b, at)) << 32 | std::uint64_t(be32(b, at + 4));
}
inline bool starts(Bytes b, Bytes prefix, std::size_t at = 0) {
  return b.size() >= at && b.size() - at >= prefix.size() && b.substr(at, prefix.size()) == prefix;
}
// The ZIP and PNG CRC-32.
std::uint32_t crc32(Bytes b);

// Text: no control byte but tab, LF, FF and CR; UTF-16 with a byte-order mark by code units.
bool text_ok(Bytes b);

// Archives and programs.
bool zip_probe(const Probed& in, std::uint64_t cd_limit);
bool rar_header_check(Bytes data);
bool sfx_probe(const Probed& in);
bool gzip_probe(const Probed& in);
bool tar_gz_probe(const Probed& in);
bool looks_like_tar(Bytes data, std::uint64_t size);
bool pe_probe(const Probed& in);
bool seven_zip_probe(const Probed& in, bool volume);
bool compound_file_probe(const Probed& in);
bool shell_link_probe(const Probed& in);
bool internet_shortcut_probe(Bytes head);

// Documents, audio and video.
bool pdf_probe(const Probed& in);
bool html_probe(Bytes head);
bool mp3_probe(const Probed& in, bool adts);
bool ebml_probe(Bytes head, bool webm_only);
bool isobmff_probe(const Probed& in, std::string_view mime);
bool isobmff_brand_accepted(std::string_view mime, Bytes brand);
bool riff_probe(const Probed& in, Bytes form, Bytes first, Bytes second);
bool ogg_probe(Bytes head);
bool flac_probe(Bytes head);
bool asf_probe(const Probed& in);
bool flv_probe(const Probed& in);
bool mpeg_ps_probe(Bytes head);
bool mpeg_ts_probe(Bytes head);

// Images.
bool png_probe(const Probed& in);
bool jpeg_probe(const Probed& in);
bool tiff_probe(const Probed& in, bool jpeg_xr);
bool webp_probe(const Probed& in);
bool gif_probe(const Probed& in);
bool bmp_probe(const Probed& in);
bool ico_probe(const Probed& in);
bool psd_probe(Bytes head);
bool exr_probe(Bytes head);
// PNM (binary grey and colour maps), TGA, QOI, farbfeld, PCX and DDS by their headers.
bool plain_image_probe(Bytes head, std::string_view mime);
bool svg_probe(Bytes head);

}  // namespace tw::kinds::probes
