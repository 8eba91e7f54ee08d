/*
 * Encodes a picture into file bytes held in a string, without touching the disk. encode_image
 * picks one writer by format; each writer first brings the picture to the samples its format can
 * hold, then either drives a library or, for BMP and Radiance, puts the bytes together itself. The
 * PNG and GIF libraries append to the writer's own string through callbacks. Errors from the
 * writers come back through failed, which puts the reason into one common message.
 */
#include "core/imgedit/encode/encode.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>

#include <fmt/format.h>

#include "core/imgedit/encode/quantise.h"
#include "core/picture/jpeg_encode.h"

namespace tw::imgedit {

using picture::Depth;
using picture::Layout;
using picture::Picture;

// The position in kExportFormatNames is the enum value, so both lists must keep the same order.
// The match is exact: "jpeg" is found, "jpg" is not.
std::optional<ExportFormat> export_format_named(std::string_view name) {
  for (std::size_t i = 0; i < kExportFormatNames.size(); ++i)
    if (kExportFormatNames[i] == name) return ExportFormat(i);
  return std::nullopt;
}

// Indexed by the enum value without a check; a new format needs its entry here at the same
// position.
std::string_view export_extension(ExportFormat format) {
  static constexpr std::string_view kExt[] = {"png", "jpg", "webp", "bmp", "gif", "exr", "hdr", "psd"};
  return kExt[std::size_t(format)];
}

namespace {

Result<std::string> failed(std::string_view why) {
  return fail(fmt::format(fmt::runtime(kEncodeFailedText), why));
}

// RGB 8-bit with transparent parts composed onto white.
std::vector<std::uint8_t> rgb_on_white(const Picture& rgba8) {
  const auto s = rgba8.as<std::uint8_t>();
  std::vector<std::uint8_t> out(rgba8.pixel_count() * 3);
  for (std::size_t i = 0; i < rgba8.pixel_count(); ++i) {
    const unsigned a = s[i * 4 + 3];
    // The added 127 rounds to the nearest value. A sample of 100 at alpha 128 gives (12800 + 32385
    // + 127) / 255 = 177; alpha 0 gives 255, plain white.
    for (unsigned c = 0; c < 3; ++c)
      out[i * 3 + c] = std::uint8_t((s[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
  }
  return out;
}

// ---- PNG ----

void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// The string needs no flushing, but a null function would select libpng's default, which takes the
// io pointer for a FILE*.
void png_flush_none(png_structp) {}
// libpng requires that an error handler does not return. The message is dropped, so callers report
// only "png".
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The library's part of a PNG write. Its error handler jumps back here, so nothing in this frame
// holds anything that needs destroying.
bool png_run(png_structp png, png_infop info, std::uint32_t w, std::uint32_t h, int bits,
             int colour, png_bytepp rows, std::string* out) {
  // Must come before the calls below, as an error in one of them lands here with a non-zero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, png_write_to, png_flush_none);
  png_set_IHDR(png, info, w, h, bits, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The level and the header fields have to be set before png_write_info, which writes the header
  // out.
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// Takes 8 or 16 bit samples only: whatever is not U16 is read as bytes, so float pictures must be
// converted first.
Result<std::string> write_png(const Picture& p) {
  const unsigned channels = picture::channels_of(p.layout);
  const bool sixteen = picture::depth_of(p.layout) == Depth::U16;
  const std::size_t row_bytes = std::size_t(p.width) * channels * (sixteen ? 2 : 1);
  std::vector<std::uint8_t> big_endian;
  const std::uint8_t* data = nullptr;
  if (sixteen) {
    const auto s = p.as<std::uint16_t>();
    big_endian.resize(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
      big_endian[i * 2] = std::uint8_t(s[i] >> 8);  // PNG stores big-endian samples
      big_endian[i * 2 + 1] = std::uint8_t(s[i]);
    }
    data = big_endian.data();
  } else {
    data = p.as<std::uint8_t>().data();
  }
  // libpng wants a pointer to each row. They point into the picture or into big_endian, which both
  // outlive the write; the cast only satisfies the signature.
  std::vector<png_bytep> rows(p.height);
  for (std::uint32_t y = 0; y < p.height; ++y)
    rows[y] = const_cast<png_bytep>(data + std::size_t(y) * row_bytes);
  // Indexed by the channel count less one, from grey to RGBA.
  static constexpr int kColour[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                    PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
  if (!png) return failed("png");
  png_infop info = png_create_info_struct(png);
  // If info could not be made, png_run is skipped, and the write struct is still destroyed below.
  const bool ok = info && png_run(png, info, p.width, p.height, sixteen ? 16 : 8,
                                  kColour[channels - 1], rows.data(), &out);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return failed("png");
  return out;
}

// ---- JPEG ----

Result<std::string> write_jpeg(const Picture& p, unsigned quality) {
  // Grey with alpha does not count as grey here: it has to be composed onto white, so it takes the
  // RGB way.
  const bool grey = p.layout == Layout::Gray8 || p.layout == Layout::Gray16;
  std::vector<std::uint8_t> samples;
  if (grey) {
    const Picture rgba = picture::to_rgba8(p);
    const auto s = rgba.as<std::uint8_t>();
    samples.resize(rgba.pixel_count());
    // A grey pixel has equal red, green and blue after the conversion, so the first of the four is
    // enough.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = s[i * 4];
  } else {
    samples = rgb_on_white(picture::to_rgba8(p));
  }
  // The cap comes before the cast, as a very large unsigned value could turn negative as an int.
  auto jpeg = picture::encode_jpeg(samples, p.width, p.height,
                                   grey ? picture::JpegInput::Gray : picture::JpegInput::Rgb,
                                   int(std::min(quality, 100u)));
  if (!jpeg) return failed(jpeg.error().message);
  return std::move(*jpeg);
}

// ---- WebP (lossless) ----

Result<std::string> write_webp(const Picture& p) {
  if (p.width > WEBP_MAX_DIMENSION || p.height > WEBP_MAX_DIMENSION)
    return failed(fmt::format("WebP 最大 {}×{}", WEBP_MAX_DIMENSION, WEBP_MAX_DIMENSION));
  const Picture rgba = picture::to_rgba8(p);
  WebPConfig config;
  WebPPicture pic;
  // Both calls also fail when the library found at run time does not match the headers.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return failed("webp");
  config.lossless = 1;
  config.exact = 1;  // the colour under transparent pixels is kept too: nothing changes
  // Lossless coding works on ARGB samples; the other input form is YUV, which would already lose
  // colour.
  pic.use_argb = 1;
  pic.width = int(p.width);
  pic.height = int(p.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  bool ok = WebPPictureImportRGBA(&pic, rgba.as<std::uint8_t>().data(), int(p.width) * 4) &&
            WebPEncode(&config, &pic);
  // The encoded bytes belong to the writer, not to pic, so they can still be copied below before
  // the writer is cleared.
  WebPPictureFree(&pic);
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) return failed("webp");
  return out;
}

// ---- BMP (24-bit, bottom-up) ----

void put16(std::string& s, std::uint32_t v) { s += char(v & 255), s += char(v >> 8 & 255); }
// Little-endian, low half first: 0x01020304 is written as 04 03 02 01.
void put32(std::string& s, std::uint32_t v) { put16(s, v & 0xffff), put16(s, v >> 16); }

Result<std::string> write_bmp(const Picture& p) {
  const std::vector<std::uint8_t> rgb = rgb_on_white(picture::to_rgba8(p));
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
  const std::uint64_t stride = (std::uint64_t(p.width) * 3 + 3) / 4 * 4;
  const std::uint64_t data_size = stride * p.height;
  // The size field has 32 bits, so the sum is made in 64 bits and checked before it is narrowed.
  // The 54 bytes are the file header of 14 and the info header of 40.
  if (data_size + 54 > 0xffffffffu) return failed("BMP 檔案超過 4 GiB");
  std::string out;
  out.reserve(std::size_t(data_size) + 54);
  out += "BM";
  put32(out, std::uint32_t(data_size + 54));
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, p.width);
  put32(out, p.height);  // positive: rows bottom up
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);  // no compression
  put32(out, std::uint32_t(data_size));
  put32(out, 2835), put32(out, 2835);  // 72 dpi
  put32(out, 0), put32(out, 0);
  // Used again for each row; only the first width × 3 bytes are overwritten, so the padding stays
  // zero.
  std::string row(std::size_t(stride), '\0');
  // Tests before it decrements, so the unsigned counter runs from height - 1 down to 0 and a
  // height of 0 writes nothing.
  for (std::uint32_t y = p.height; y-- > 0;) {
    const std::uint8_t* src = rgb.data() + std::size_t(y) * p.width * 3;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      // BMP stores blue, green, red.
      row[x * 3] = char(src[x * 3 + 2]);
      row[x * 3 + 1] = char(src[x * 3 + 1]);
      row[x * 3 + 2] = char(src[x * 3]);
    }
    out += row;
  }
  return out;
}

// ---- GIF ----

int gif_write_to(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the string given to EGifOpen. giflib takes any count other than the requested
  // length as a write error.
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

Result<std::string> write_gif(const Picture& p) {
  // GIF stores width and height in 16 bits each.
  if (p.width > 65535 || p.height > 65535) return failed("GIF 最大 65535×65535");
  const Picture rgba = picture::to_rgba8(p);
  const Quantised q = quantise_rgba8(rgba);
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to, &error);
  if (!gif) return failed(GifErrorString(error));
  // Reads the reason before closing, because EGifCloseFile frees the structure that holds it.
  const auto close_failed = [&]() -> Result<std::string> {
    const char* why = GifErrorString(gif->Error);
    std::string text = why ? why : "gif";
    EGifCloseFile(gif, &error);
    return failed(text);
  };
  // A GIF colour table has a power of two entries. Five colours need 3 bits, so the table has 8
  // slots and the last three stay black.
  int bits = 1;
  while ((1u << bits) < q.palette.size()) ++bits;
  std::vector<GifColorType> colours(std::size_t(1) << bits, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < q.palette.size(); ++i)
    colours[i] = GifColorType{q.palette[i][0], q.palette[i][1], q.palette[i][2]};
  ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
  if (!map) return close_failed();
  // The transparent index needs the GIF89a form. This is set before the screen descriptor, since
  // the signature is written along with it.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, int(p.width), int(p.height), bits, 0, map) == GIF_ERROR) {
    GifFreeMapObject(map);
    return close_failed();
  }
  // giflib keeps its own copy of the map, so ours is freed on success as well as on failure.
  GifFreeMapObject(map);
  // A graphics control block applies to the image that follows it, so it goes before the image
  // descriptor.
  if (q.transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = int(*q.transparent);
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_ERROR) return close_failed();
  }
  if (EGifPutImageDesc(gif, 0, 0, int(p.width), int(p.height), false, nullptr) == GIF_ERROR)
    return close_failed();
  // EGifPutLine takes a writable row, so each one is copied out of the constant indices.
  std::vector<GifPixelType> row(p.width);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::copy_n(q.indices.data() + std::size_t(y) * p.width, p.width, row.data());
    if (EGifPutLine(gif, row.data(), int(p.width)) == GIF_ERROR) return close_failed();
  }
  // Closing writes the end of the file, so the string is complete only after it. The structure is
  // gone by then, and the reason comes from error instead.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) return failed(GifErrorString(error));
  return out;
}

// ---- Float pictures (EXR, Radiance) ----

// RGBA floats of 0..1 for integer layouts, the samples as they are for float layouts.
std::vector<float> rgba_floats(const Picture& p) {
  const Picture rgba = picture::to_rgba(p);
  std::vector<float> out(rgba.pixel_count() * 4);
  std::visit(
      [&](const auto& s) {
        using T = typename std::decay_t<decltype(s)>::value_type;
        // Integer samples are divided by the largest value of their type: 255 in 8 bits and 65535
        // in 16 bits both become 1.
        const float scale = std::is_floating_point_v<T> ? 1.0f : 1.0f / float(std::numeric_limits<T>::max());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(s[i]) * scale;
      },
      rgba.samples);
  return out;
}

Result<std::string> write_exr(const Picture& p) {
  try {
    const std::vector<float> rgba = rgba_floats(p);
    Imf::Header header(int(p.width), int(p.height));
    header.compression() = Imf::ZIP_COMPRESSION;
    static constexpr const char* kNames[] = {"R", "G", "B", "A"};
    for (const char* n : kNames) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::StdOSStream stream;
    Imf::OutputFile file(stream, header);
    Imf::FrameBuffer frame;
    char* base = reinterpret_cast<char*>(const_cast<float*>(rgba.data()));
    // The four channels lie interleaved in one buffer: each slice starts one float further on,
    // steps 16 bytes a pixel and width × 16 bytes a row.
    for (int c = 0; c < 4; ++c)
      frame.insert(kNames[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), 4 * sizeof(float),
                                          std::size_t(p.width) * 4 * sizeof(float)));
    file.setFrameBuffer(frame);
    file.writePixels(int(p.height));
    return stream.str();
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

// One pixel as shared-exponent RGBE.
std::array<std::uint8_t, 4> rgbe(float r, float g, float b) {
  // Negative, infinite and NaN samples become 0, as RGBE can't hold them.
  r = std::isfinite(r) ? std::max(r, 0.0f) : 0, g = std::isfinite(g) ? std::max(g, 0.0f) : 0,
  b = std::isfinite(b) ? std::max(b, 0.0f) : 0;
  const float v = std::max({r, g, b});
  if (v < 1e-32f) return {0, 0, 0, 0};
  int e = 0;
  // frexp gives a fraction from 0.5 up to 1, so the largest channel lands between 128 and 255. For
  // 1, 0.5, 0.25 the fraction is 0.5 and e is 1, so m is 128 and the bytes are 128, 64, 32, 129.
  const float m = std::frexp(v, &e) * 256.0f / v;
  return {std::uint8_t(r * m), std::uint8_t(g * m), std::uint8_t(b * m), std::uint8_t(e + 128)};
}

Result<std::string> write_hdr(const Picture& p) {
  const std::vector<float> rgba = rgba_floats(p);
  std::string out = fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", p.height, p.width);
  // Room for four marker bytes a row and a count byte for each 128 samples of the four channels,
  // hence width / 32. It is an estimate; the string can still grow.
  out.reserve(out.size() + p.pixel_count() * 4 + p.height * (4 + p.width / 32));
  // Rows of 8 to 32767 pixels are stored run-length coded (each channel apart, as literal runs of
  // up to 128 bytes), so no flat row can be mistaken for a coded one; other widths go flat.
  const bool coded = p.width >= 8 && p.width <= 32767;
  std::vector<std::uint8_t> row(std::size_t(p.width) * 4);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const float* v = rgba.data() + (std::size_t(y) * p.width + x) * 4;
      const auto px = rgbe(v[0], v[1], v[2]);
      std::copy(px.begin(), px.end(), row.begin() + std::size_t(x) * 4);
    }
    if (!coded) {
      out.append(reinterpret_cast<const char*>(row.data()), row.size());
      continue;
    }
    // Marks a coded row: two bytes of 2, then the width with its high byte first, so 1000 is 3,
    // 232.
    out += char(2), out += char(2), out += char(p.width >> 8), out += char(p.width & 255);
    for (unsigned c = 0; c < 4; ++c)
      for (std::uint32_t x = 0; x < p.width;) {
        // A count up to 128 announces that many literal bytes; larger counts would mean a repeated
        // byte. A width of 300 is split into 128, 128 and 44.
        const std::uint32_t n = std::min<std::uint32_t>(128, p.width - x);
        out += char(n);
        for (std::uint32_t i = 0; i < n; ++i) out += char(row[std::size_t(x + i) * 4 + c]);
        x += n;
      }
  }
  return out;
}

}  // namespace

// Converts nothing, unlike encode_image, so the picture must already have integer samples.
Result<std::string> encode_png(const Picture& picture) { return write_png(picture); }

Result<std::string> encode_image(const Picture& p, ExportFormat format, unsigned quality) {
  switch (format) {
    case ExportFormat::Png:
      // Float samples have no PNG form: they go as 8 bits.
      if (picture::depth_of(p.layout) == Depth::F32) return write_png(picture::to_rgba8(p));
      return write_png(p);
    case ExportFormat::Jpeg: return write_jpeg(p, quality);
    case ExportFormat::Webp: return write_webp(p);
    case ExportFormat::Bmp: return write_bmp(p);
    case ExportFormat::Gif: return write_gif(p);
    case ExportFormat::Exr: return write_exr(p);
    case ExportFormat::Hdr: return write_hdr(p);
    // Leaves the switch for the error below, since a layered document is not written here.
    case ExportFormat::Psd: break;
  }
  return failed("psd");
}

}  // namespace tw::imgedit
