#include "core/imgedit/info/info.h"

#include <cstring>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/fs/safe_file.h"
#include "core/imgedit/exif/exif.h"
#include "core/imgedit/hdr/gain_map.h"
#include "core/imgedit/hdr/hdr_image.h"
#include "core/imgedit/psd/psd.h"
#include "core/kinds/gate.h"
#include "core/picture/read_errors.h"
#include "core/thumbs/image.h"

namespace tw::imgedit {

namespace {

using picture::Format;
using picture::Picture;

std::uint32_t be32(std::string_view d, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(d[at])) << 24 |
         std::uint32_t(static_cast<unsigned char>(d[at + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(d[at + 2])) << 8 |
         static_cast<unsigned char>(d[at + 3]);
}
std::uint32_t le32(std::string_view d, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(d[at + 3])) << 24 |
         std::uint32_t(static_cast<unsigned char>(d[at + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(d[at + 1])) << 8 |
         static_cast<unsigned char>(d[at]);
}

std::string filled(std::string_view text, std::string_view value) {
  std::string out(text);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The extension of the path's last name, ASCII lower-cased; empty without one.
std::string extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name == "." || name == "..") return {};
  return ascii_lowered(name.substr(dot + 1));
}

bool png_has_chunk(std::string_view d, std::string_view type) {
  std::size_t pos = 8;
  while (pos + 8 <= d.size()) {
    const std::uint64_t length = be32(d, pos);
    if (d.substr(pos + 4, 4) == type) return length > 0;
    if (d.substr(pos + 4, 4) == "IDAT" || length > d.size() - pos - 8) return false;
    pos += static_cast<std::size_t>(length) + 12;
  }
  return false;
}

bool jpeg_has_icc(std::string_view d) {
  std::size_t pos = 2;
  while (pos + 4 <= d.size() && static_cast<unsigned char>(d[pos]) == 0xFF) {
    const unsigned marker = static_cast<unsigned char>(d[pos + 1]);
    if (marker == 0xDA || marker == 0xD9) return false;
    const std::size_t length = std::size_t(static_cast<unsigned char>(d[pos + 2])) << 8 |
                               static_cast<unsigned char>(d[pos + 3]);
    if (length < 2) return false;
    if (marker == 0xE2 && length > 16 &&
        d.substr(pos + 4, 12) == std::string_view("ICC_PROFILE\0", 12))
      return true;
    pos += 2 + length;
  }
  return false;
}

// The chunks of a WebP file: whether one of `type` is there.
bool webp_has_chunk(std::string_view d, std::string_view type) {
  std::uint64_t pos = 12;
  while (pos + 8 <= d.size()) {
    if (d.substr(static_cast<std::size_t>(pos), 4) == type) return true;
    const std::uint64_t size = le32(d, static_cast<std::size_t>(pos + 4));
    pos += 8 + size + (size & 1);
  }
  return false;
}

// Whether a GIF holds at least two pictures: its blocks walked up to the second image.
bool gif_is_animated(std::string_view d) {
  if (d.size() < 13) return false;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(d[at]); };
  std::size_t pos = 13;
  if (byte(10) & 0x80) pos += 3u << ((byte(10) & 7) + 1);
  const auto skip_sub_blocks = [&] {
    while (pos < d.size() && byte(pos) != 0) pos += 1 + byte(pos);
    ++pos;
  };
  int images = 0;
  while (pos < d.size()) {
    const unsigned block = byte(pos);
    if (block == 0x21) {  // extension: label, then sub-blocks
      pos += 2;
      skip_sub_blocks();
    } else if (block == 0x2C) {  // image: descriptor, local table, LZW size, sub-blocks
      if (++images == 2) return true;
      if (pos + 10 > d.size()) return false;
      const unsigned flags = byte(pos + 9);
      pos += 10;
      if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
      pos += 1;
      skip_sub_blocks();
    } else {
      return false;
    }
  }
  return false;
}

// A TIFF file is a TIFF structure as a whole: it has EXIF data when its first directory points
// to an Exif directory, and a profile when it holds one (tag 34675).
void tiff_traits(std::string_view d, ImageTraits& t) {
  const auto order = tiff_byte_order(d);
  if (!order || d.size() < 8) return;
  const std::uint32_t ifd0 = *order == ByteOrder::Little ? le32(d, 4) : be32(d, 4);
  const auto entries = read_ifd(d, *order, ifd0);
  const IfdEntry* icc = find_entry(entries, 34675);
  t.icc = icc && !icc->values.empty();
  t.exif = find_entry(entries, 0x8769) != nullptr;
}

Result<void> write_preview(const Picture& picture, const std::string& path) {
  const Picture rgba = picture::to_rgba8(picture);
  thumbs::Image image{rgba.width, rgba.height, rgba.width, rgba.height, true, {}};
  const auto samples = rgba.as<std::uint8_t>();
  image.rgba.assign(samples.begin(), samples.end());
  auto png = thumbs::encode_png(image);
  if (!png) return fail(picture::fmt_write_error(png.error()));
  if (auto written = fs::replace_file_atomic(path, *png); !written)
    return fail(picture::fmt_write_error(written.error()));
  return {};
}

Error decode_error(const Error& e) {
  // A size refusal keeps its own text; anything else says the picture could not be decoded.
  if (e.is(picture::kSizeRefusedKind)) return e;
  return Error(filled(kCannotDecodeText, e.message));
}

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Gif: return "GIF";
    case Format::Bmp: return "BMP";
    case Format::Webp: return "WEBP";
    case Format::Tiff: return "TIFF";
    case Format::Ico: return "ICO";
    case Format::Hdr: return "HDR";
    case Format::Exr: return "OPENEXR";
    case Format::Pnm: return "PNM";
    case Format::Tga: return "TGA";
    case Format::Qoi: return "QOI";
    case Format::Farbfeld: return "FARBFELD";
    case Format::Pcx: return "PCX";
    case Format::Dds: return "DDS";
    case Format::Avif: return "AVIF";
    case Format::Unknown: break;
  }
  return "";
}

bool web_view_draws(Format format) {
  return format == Format::Png || format == Format::Jpeg || format == Format::Gif ||
         format == Format::Bmp || format == Format::Webp || format == Format::Avif ||
         format == Format::Ico;
}

ImageTraits read_traits(std::string_view bytes) {
  ImageTraits t;
  const auto block = find_exif_block(bytes);
  t.exif = block && !block->empty();
  if (bytes.starts_with("\x89PNG")) {
    t.icc = png_has_chunk(bytes, "iCCP");
  } else if (bytes.starts_with("\xFF\xD8")) {
    t.icc = jpeg_has_icc(bytes);
  } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    t.icc = webp_has_chunk(bytes, "ICCP");
    t.animated = webp_has_chunk(bytes, "ANMF");
  } else if (bytes.starts_with("GIF8")) {
    t.animated = gif_is_animated(bytes);
  } else if (tiff_byte_order(bytes)) {
    tiff_traits(bytes, t);
  }
  return t;
}

Picture apply_orientation(Picture p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const bool swap = orientation >= 5;
  const std::uint32_t w = p.width, h = p.height;
  Picture out = Picture::zeroed(swap ? h : w, swap ? w : h, p.layout);
  const unsigned px = picture::pixel_bytes(p.layout);
  const auto* in = std::visit([](auto& v) { return reinterpret_cast<const std::uint8_t*>(v.data()); },
                              p.samples);
  auto* to = std::visit([](auto& v) { return reinterpret_cast<std::uint8_t*>(v.data()); },
                        out.samples);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t nx = x, ny = y;
      switch (orientation) {
        case 2: nx = w - 1 - x; break;                  // mirrored
        case 3: nx = w - 1 - x, ny = h - 1 - y; break;  // turned 180°
        case 4: ny = h - 1 - y; break;                  // flipped
        case 5: nx = y, ny = x; break;                  // transposed
        case 6: nx = h - 1 - y, ny = x; break;          // turned 90° clockwise
        case 7: nx = h - 1 - y, ny = w - 1 - x; break;  // transverse
        case 8: nx = y, ny = w - 1 - x; break;          // turned 90° counter-clockwise
      }
      std::memcpy(to + (std::size_t(ny) * out.width + nx) * px,
                  in + (std::size_t(y) * w + x) * px, px);
    }
  }
  return out;
}

namespace {

// The whole file, read to its end: at most `limit` bytes, refused as too large past that.
Result<std::string> read_whole(kinds::CheckedFile& checked, std::uint64_t limit,
                               std::string_view too_large) {
  if (checked.size > limit) return fail(std::string(too_large));
  std::string bytes(static_cast<std::size_t>(checked.size), '\0');
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      // The file grew since it was checked: read on, within the limit.
      if (bytes.size() >= limit) return fail(std::string(too_large));
      bytes.resize(std::min<std::uint64_t>(limit, bytes.size() + 65536));
    }
    auto n = checked.file.read(std::span<char>(bytes.data() + have, bytes.size() - have));
    if (!n) return fail(picture::fmt_read_error(n.error()));
    if (*n == 0) break;
    have += *n;
  }
  bytes.resize(have);
  (void)checked.file.close();
  return bytes;
}

}  // namespace

Result<std::string> read_image_file(std::string_view path) {
  auto checked = kinds::check_open_format(path, {kinds::ContentKind::Image, kinds::ContentKind::Hdr});
  if (!checked) return std::unexpected(checked.error());
  return read_whole(*checked, kMaxImageFileBytes, kImageFileTooLargeText);
}

Result<PsdImage> load_psd_for_edit(std::string_view path) {
  auto checked = kinds::check_open_format(path, {kinds::ContentKind::Hdr});
  if (!checked) return std::unexpected(checked.error());
  // A document over the limit is refused before any of it is read.
  const std::string bytes = TW_TRY(read_whole(*checked, kMaxPsdFileBytes, kPsdTooLargeText));
  return read_psd(bytes, true);
}

namespace {

// The general route: the file's own layout, turned by its EXIF orientation.
Result<Picture> decode_image_general(std::string_view path) {
  const std::string bytes = TW_TRY(read_image_file(path));
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  if (picture::sniff_format(view) == Format::Unknown)
    return fail(filled(kCannotRecognizeText, picture::kUnknownFormatText));
  auto decoded = picture::decode_picture(view);
  if (!decoded) return std::unexpected(decode_error(decoded.error()));
  // TIFF pictures come out of their reader the right way up already.
  const int orientation =
      picture::sniff_format(view) == Format::Tiff ? 1 : exif_orientation(bytes).value_or(1);
  return apply_orientation(std::move(decoded->picture), orientation);
}

// The HDR route: the 8-bit RGBA rendition the HDR decoders make of the file, the very picture
// they write as its preview PNG (tone mapped where the source is HDR), taken straight from memory
// rather than written and read back. The size limits hold before any pixel is decoded.
Result<Picture> decode_image_through_hdr(std::string_view path) {
  HdrRendition rendition =
      TW_TRY(render_hdr_image(path, std::nullopt, picture::check_image_dimensions));
  if (auto refused =
          picture::check_image_dimensions(rendition.picture.width, rendition.picture.height))
    return fail(std::move(*refused));
  return std::move(rendition.picture);
}

}  // namespace

Result<Picture> load_image_for_edit(std::string_view path, bool force_plain) {
  const std::string ext = extension_of(path);
  if (ext == "psd") {
    PsdImage psd = TW_TRY(load_psd_for_edit(path));
    return std::move(psd.picture);
  }
  if (force_plain || !is_hdr_path_extension(ext)) return decode_image_general(path);
  return decode_image_through_hdr(path);
}

Result<ImageInfo> image_info(std::string_view path, std::string_view scratch) {
  const std::string ext = extension_of(path);
  if (ext == "psd") {
    PsdImage psd = TW_TRY(load_psd_for_edit(path));
    ImageInfo info;
    info.width = psd.picture.width;
    info.height = psd.picture.height;
    info.format = "PSD";
    const std::string preview = join_path(scratch, kPreviewName);
    TW_TRY(write_preview(psd.picture, preview));
    info.preview = preview;
    if (psd.payload && utf8_valid(*psd.payload)) info.tw = std::move(psd.payload);
    return info;
  }
  // The HDR and raw stills are shown through the PNG the HDR decoders render of them (tone mapped
  // where the source is HDR), since the web view draws none of them. Only OpenEXR and Radiance
  // keep their range on an export back to those two formats.
  if (is_hdr_path_extension(ext)) {
    const std::string preview = join_path(scratch, kPreviewName);
    const HdrImageInfo hdr =
        TW_TRY(load_hdr_image(path, preview, std::nullopt, picture::check_image_dimensions));
    if (auto refused = picture::check_image_dimensions(hdr.width, hdr.height))
      return fail(std::move(*refused));
    ImageInfo info;
    info.width = hdr.width;
    info.height = hdr.height;
    info.format = ext;
    for (char& c : info.format)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    info.hdr = ext == "exr" || ext == "hdr" ? "keep" : "lose";
    info.preview = preview;
    return info;
  }
  const std::string bytes = TW_TRY(read_image_file(path));
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  const Format format = picture::sniff_format(view);
  if (format == Format::Unknown)
    return fail(filled(kCannotRecognizeText, picture::kUnknownFormatText));
  auto decoded = picture::decode_picture(view, {.fit_edge = kPreviewEdge});
  if (!decoded) return std::unexpected(decode_error(decoded.error()));
  ImageInfo info;
  info.width = decoded->source_width;
  info.height = decoded->source_height;
  info.format = std::string(format_name(format));
  info.has = read_traits(bytes);
  info.has.alpha = decoded->alpha;
  // A JPEG that carries a gain map loses its HDR rendition in an edit.
  if ((ext == "jpg" || ext == "jpeg" || ext == "jpe") &&
      bytes_have_gain_map(std::string_view(bytes).substr(0, kGainMapProbeBytes)))
    info.hdr = "lose";
  if (!web_view_draws(format)) {
    const int orientation = format == Format::Tiff ? 1 : exif_orientation(bytes).value_or(1);
    const std::string preview = join_path(scratch, kPreviewName);
    TW_TRY(write_preview(apply_orientation(std::move(decoded->picture), orientation), preview));
    info.preview = preview;
  }
  return info;
}

}  // namespace tw::imgedit
