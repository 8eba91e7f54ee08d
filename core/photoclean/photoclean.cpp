#include "core/photoclean/photoclean.h"

#include <algorithm>

#include "core/fs/local_backend.h"
#include "core/transfer/conflict.h"
#include "platform/fs.h"

namespace tw::photoclean {

namespace {

using u8 = std::uint8_t;

u8 at(std::string_view b, std::size_t i) { return static_cast<u8>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return (at(b, i) << 8) | at(b, i + 1); }
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (std::uint32_t{at(b, i)} << 24) | (at(b, i + 1) << 16) | (at(b, i + 2) << 8) |
         at(b, i + 3);
}
std::uint32_t le32(std::string_view b, std::size_t i) {
  return (std::uint32_t{at(b, i + 3)} << 24) | (at(b, i + 2) << 16) | (at(b, i + 1) << 8) |
         at(b, i);
}

bool is_restart(u8 m) { return m >= 0xD0 && m <= 0xD7; }

// Whether a length-carrying JPEG segment stays: APP0, APP14, an ICC profile in APP2 and every
// segment that is not an application or comment segment.
bool keep_jpeg_segment(u8 marker, std::string_view payload) {
  if (marker == 0xE0 || marker == 0xEE) return true;
  if (marker == 0xE2)
    return payload.size() > 11 && payload.starts_with(std::string_view("ICC_PROFILE\0", 12));
  if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE) return false;
  return true;
}

std::optional<std::string> clean_jpeg(std::string_view b) {
  const auto orientation = exif_orientation(b);
  const bool rotate = orientation && *orientation >= 2 && *orientation <= 8;
  bool written = false;
  std::string out("\xFF\xD8", 2);
  std::size_t pos = 2;
  const std::size_t n = b.size();
  while (true) {
    if (pos >= n || at(b, pos) != 0xFF || pos + 1 >= n) return std::nullopt;
    const u8 m = at(b, pos + 1);
    if (m == 0xFF) {  // a fill byte
      pos += 1;
      continue;
    }
    if (m == 0x01 || is_restart(m)) {
      out.append(b.substr(pos, 2));
      pos += 2;
      if (pos >= n) return std::nullopt;
      continue;
    }
    if (m == 0xD9) {
      out.append("\xFF\xD9", 2);
      return out;
    }
    // FF 00 is no marker and a second start of image begins no segment: read with a length, what
    // they would cover is seen by decoders as segments of its own, metadata included.
    if (m == 0x00 || m == 0xD8) return std::nullopt;
    if (pos + 4 > n) return std::nullopt;
    const std::size_t len = be16(b, pos + 2);
    if (len < 2 || pos + 2 + len > n) return std::nullopt;
    if (rotate && !written && m != 0xE0) {
      out += orientation_exif_segment(*orientation);
      written = true;
    }
    if (keep_jpeg_segment(m, b.substr(pos + 4, len - 2))) out.append(b.substr(pos, 2 + len));
    pos += 2 + len;
    if (m == 0xDA) {
      // The entropy-coded data runs to the next true marker.
      std::size_t q = pos;
      while (true) {
        if (q + 1 >= n) return std::nullopt;
        const u8 c = at(b, q + 1);
        if (at(b, q) == 0xFF && c != 0x00 && c != 0xFF && !is_restart(c)) break;
        ++q;
      }
      out.append(b.substr(pos, q - pos));
      pos = q;
    }
  }
}

std::optional<std::string> clean_png(std::string_view b) {
  std::string out(b.substr(0, 8));
  std::size_t pos = 8;
  while (true) {
    if (b.size() - pos < 8) return std::nullopt;
    const std::uint64_t total = std::uint64_t{be32(b, pos)} + 12;
    if (total > b.size() - pos) return std::nullopt;
    const std::string_view type = b.substr(pos + 4, 4);
    const bool drop = type == "eXIf" || type == "iTXt" || type == "zTXt" || type == "tEXt" ||
                      type == "tIME";
    if (!drop) out.append(b.substr(pos, total));
    pos += total;
    if (type == "IEND") return out;
  }
}

std::optional<std::string> clean_webp(std::string_view b) {
  std::string out(b.substr(0, 12));
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{le32(b, 4)} + 8, b.size());
  std::size_t pos = 12;
  if (end >= 20) {
    while (end - pos >= 8) {
      const std::string_view type = b.substr(pos, 4);
      const std::uint64_t size = le32(b, pos + 4);
      const std::size_t chunk_end =
          static_cast<std::size_t>(std::min<std::uint64_t>(pos + 8 + size + (size & 1), end));
      if (type == "VP8X") {
        if (chunk_end - pos <= 8) return std::nullopt;
        const std::size_t flags = out.size() + 8;
        out.append(b.substr(pos, chunk_end - pos));
        out[flags] = static_cast<char>(static_cast<u8>(out[flags]) & ~0x0C);
      } else if (type != "EXIF" && type != "XMP ") {
        out.append(b.substr(pos, chunk_end - pos));
      }
      pos = chunk_end;
    }
  }
  const std::uint32_t size = static_cast<std::uint32_t>(end < 20 ? 4 : out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

std::string orientation_exif_segment(std::uint16_t orientation) {
  std::string s("\xFF\xE1\x00\x22"
                "Exif\x00\x00"
                "MM\x00\x2A\x00\x00\x00\x08"
                "\x00\x01"
                "\x01\x12\x00\x03\x00\x00\x00\x01"
                "\x00\x00\x00\x00"
                "\x00\x00\x00\x00",
                36);
  s[28] = static_cast<char>(orientation >> 8);
  s[29] = static_cast<char>(orientation & 0xFF);
  return s;
}

std::optional<std::string> clean_photo_metadata(std::string_view b) {
  if (b.size() < 2) return std::nullopt;
  if (at(b, 0) == 0xFF && at(b, 1) == 0xD8) return clean_jpeg(b);
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1A\n")) return clean_png(b);
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return clean_webp(b);
  return std::nullopt;
}

Result<std::string> photo_clean_file(std::string_view source, std::string_view dest,
                                     const CancelToken& cancel) {
  const auto read_failed = [](const Error& e) {
    return fail(std::string(kReadFailedText) + e.message);
  };
  auto in = platform::File::open_read(source);
  if (!in) return read_failed(in.error());
  // Read one byte past the limit to tell a file over it, so a huge file is never read whole.
  std::string bytes;
  char buf[1 << 16];
  while (bytes.size() <= kMaxPhotoBytes) {
    const std::size_t want = std::min<std::size_t>(sizeof buf, kMaxPhotoBytes + 1 - bytes.size());
    auto n = in->read(std::span<char>(buf, want));
    if (!n) return read_failed(n.error());
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  (void)in->close();
  if (bytes.size() > kMaxPhotoBytes) return fail(std::string(kTooLargeText));
  auto cleaned = clean_photo_metadata(bytes);
  if (!cleaned) return fail(std::string(kUnsupportedText));
  bytes.clear();
  bytes.shrink_to_fit();

  std::string_view name = source;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  name = name.substr(name.rfind('/') + 1);
  if (name.empty() || name == "/" || name == "." || name == "..") return fail(std::string(kNoNameText));

  std::string target(dest);
  if (!target.ends_with('/')) target += '/';
  target += name;
  auto backend = fs::make_local_backend();
  if (auto free_name = transfer::create_unique_named(*backend, target, cancel))
    target = std::move(*free_name);

  const auto write_failed = [](const Error& e) {
    return fail(std::string(kWriteFailedText) + e.message);
  };
  // Created new: a name taken meanwhile fails here instead of being written over.
  auto out = platform::File::create_new(target);
  if (!out) return write_failed(out.error());
  auto written = out->write_all(*cleaned);
  if (written) written = out->close();
  if (!written) {
    (void)out->close();
    (void)platform::remove_file(target);
    return write_failed(written.error());
  }
  return target;
}

}  // namespace tw::photoclean
