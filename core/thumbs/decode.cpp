// The decoders behind decode_image: libpng, libjpeg-turbo, giflib, libwebp, libtiff and
// stb_image (BMP). Each checks the claimed size against kMaxPixels before it allocates.
#include <gif_lib.h>
// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/thumbs/image.h"
#include "core/thumbs/jpeg_error.h"

namespace tw::thumbs {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool too_many_pixels(std::uint64_t w, std::uint64_t h) {
  return w == 0 || h == 0 || w * h > kMaxPixels;
}

Result<Image> blank(std::uint32_t w, std::uint32_t h, bool alpha) {
  if (too_many_pixels(w, h)) return fail(std::string(kTooManyPixelsText));
  Image img;
  img.width = img.source_width = w;
  img.height = img.source_height = h;
  img.alpha = alpha;
  img.rgba.assign(std::size_t(w) * h * 4, 0);
  return img;
}

// --- PNG (the simplified interface converts every colour type, depth and tRNS to RGBA) --------

Result<Image> decode_png(Bytes bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return fail(std::string(png.message));
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  auto img = blank(png.width, png.height, alpha);
  if (!img) {
    png_image_free(&png);
    return img;
  }
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_finish_read(&png, nullptr, img->rgba.data(), 0, nullptr))
    return fail(std::string(png.message));
  return img;
}

// --- JPEG ------------------------------------------------------------------------------------

// Warnings (a truncated file, a corrupt marker) leave what was decoded in place.
void jpeg_quiet(j_common_ptr, int) {}

// The largest reduction (1/8, 1/4, 1/2) after which the picture still fills the fitted box.
unsigned jpeg_denominator(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
  if (edge == 0) return 1;
  const Size target = fit_box(w, h, edge);
  for (unsigned d : {8u, 4u, 2u})
    if (w / d >= target.width && h / d >= target.height) return d;
  return 1;
}

// Runs inside the setjmp frame of decode_jpeg: no objects with destructors live here except
// the image, which the caller owns.
bool jpeg_read(jpeg_decompress_struct& cinfo, Bytes bytes, DecodeOptions options, Image& img,
               std::string& refusal) {
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  const std::uint32_t w = cinfo.image_width, h = cinfo.image_height;
  if (too_many_pixels(w, h)) {
    refusal = kTooManyPixelsText;
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo.scale_num = 1;
  cinfo.scale_denom = jpeg_denominator(w, h, options.fit_edge);
  jpeg_start_decompress(&cinfo);
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.source_width = w;
  img.source_height = h;
  img.alpha = false;
  img.rgba.assign(std::size_t(img.width) * img.height * 4, 255);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.rgba.data() + std::size_t(cinfo.output_scanline) * img.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  if (cmyk) {
    // Adobe writes CMYK inverted; the plain product gives the nearest RGB without a profile.
    const bool inverted = cinfo.saw_Adobe_marker;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      auto* p = &img.rgba[i];
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      p[0] = std::uint8_t(c * k / 255);
      p[1] = std::uint8_t(m * k / 255);
      p[2] = std::uint8_t(y * k / 255);
      p[3] = 255;
    }
  }
  return true;
}

Result<Image> decode_jpeg(Bytes bytes, DecodeOptions options) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  Image img;
  std::string refusal;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(std::string(err.text));
  }
  const bool ok = jpeg_read(cinfo, bytes, options, img, refusal);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return fail(std::move(refusal));
  return img;
}

// --- GIF (the first picture, placed on the logical screen) -----------------------------------

struct GifSource {
  Bytes bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(std::size_t(n), src->bytes.size() - src->at);
  std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return int(take);
}

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error(text ? text : "GIF decoding failed");
}

Result<Image> gif_first_picture(GifFileType* gif) {
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return fail(std::string("GIF 檔沒有圖片"));
    if (record == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      while (ext) {
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) {
          GraphicsControlBlock gcb;
          DGifExtensionToGCB(ext[0], ext + 1, &gcb);
          transparent = gcb.TransparentColor;
        }
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
    const auto& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return fail(std::string("GIF 檔沒有色盤"));
    if (desc.Width <= 0 || desc.Height <= 0) return fail(std::string(kTooManyPixelsText));
    const std::uint32_t sw = std::max(gif->SWidth, desc.Left + desc.Width);
    const std::uint32_t sh = std::max(gif->SHeight, desc.Top + desc.Height);
    if (too_many_pixels(std::uint64_t(desc.Width), std::uint64_t(desc.Height)))
      return fail(std::string(kTooManyPixelsText));
    const bool covers = desc.Left == 0 && desc.Top == 0 && std::uint32_t(desc.Width) == sw &&
                        std::uint32_t(desc.Height) == sh;
    Image img = TW_TRY(blank(sw, sh, transparent >= 0 || !covers));

    std::vector<GifPixelType> line(std::size_t(desc.Width));
    auto put_row = [&](int y) {
      std::uint8_t* out = img.rgba.data() + (std::size_t(desc.Top + y) * sw + desc.Left) * 4;
      for (int x = 0; x < desc.Width; ++x, out += 4) {
        const int index = line[std::size_t(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType c = map->Colors[index];
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
      }
    };
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            return fail(gif_error(gif->Error));
          put_row(y);
        }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
          return fail(gif_error(gif->Error));
        put_row(y);
      }
    }
    return img;
  }
}

Result<Image> decode_gif(Bytes bytes) {
  GifSource src{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &code);
  if (!gif) return fail(gif_error(code));
  auto img = gif_first_picture(gif);
  DGifCloseFile(gif, &code);
  return img;
}

// --- WebP (still and animated; an animation gives its first frame) ---------------------------

Result<Image> decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return fail(std::string("WebP 檔損壞"));
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions opts;
  WebPAnimDecoderOptionsInit(&opts);
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) return fail(std::string("WebP 檔損壞"));
  WebPAnimInfo info;
  Result<Image> out = fail(std::string("WebP 檔損壞"));
  if (WebPAnimDecoderGetInfo(dec, &info)) {
    out = blank(info.canvas_width, info.canvas_height, features.has_alpha != 0);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (out && WebPAnimDecoderGetNext(dec, &frame, &timestamp))
      std::memcpy(out->rgba.data(), frame, out->rgba.size());
    else if (out)
      out = fail(std::string("WebP 檔損壞"));
  }
  WebPAnimDecoderDelete(dec);
  return out;
}

// --- TIFF (through an in-memory client; RGBA through the library's general reader) -----------

struct TiffSource {
  Bytes bytes;
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  if (src->at >= src->bytes.size() || n <= 0) return 0;
  const std::size_t take = std::min<std::size_t>(std::size_t(n), src->bytes.size() - src->at);
  std::memcpy(buf, src->bytes.data() + src->at, take);
  src->at += take;
  return tsize_t(take);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->at : src->bytes.size();
  src->at = base + off;
  return src->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list ap) {
  auto* text = static_cast<std::string*>(user);
  if (text->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    *text = buf;
  }
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result<Image> decode_tiff(Bytes bytes) {
  TiffSource src{bytes};
  std::string text;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &text);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxPixels * 4));
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return fail(text.empty() ? std::string("TIFF 檔損壞") : text);
  std::uint32_t w = 0, h = 0;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  bool alpha = false;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0)
    alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
  auto img = blank(w, h, alpha);
  if (img) {
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      for (std::size_t i = 0; i < raster.size(); ++i) {
        std::uint8_t* p = &img->rgba[i * 4];
        const std::uint32_t v = raster[i];
        p[0] = TIFFGetR(v), p[1] = TIFFGetG(v), p[2] = TIFFGetB(v), p[3] = TIFFGetA(v);
        // The general reader answers premultiplied colour for both kinds of alpha; the scaler
        // wants it straight.
        if (alpha && p[3] > 0 && p[3] < 255)
          for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255, p[c] * 255 / p[3]));
      }
    } else {
      img = fail(text.empty() ? std::string("TIFF 檔損壞") : text);
    }
  }
  TIFFClose(tif);
  return img;
}

// --- BMP (stb_image) --------------------------------------------------------------------------

Result<Image> decode_bmp(Bytes bytes) {
  if (bytes.size() > std::size_t(INT32_MAX)) return fail(std::string(kTooManyPixelsText));
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp))
    return fail(std::string(stbi_failure_reason()));
  if (w <= 0 || h <= 0 || too_many_pixels(std::uint64_t(w), std::uint64_t(h)))
    return fail(std::string(kTooManyPixelsText));
  std::uint8_t* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
  if (!data) return fail(std::string(stbi_failure_reason()));
  auto img = blank(std::uint32_t(w), std::uint32_t(h), comp == 4 || comp == 2);
  if (img) std::memcpy(img->rgba.data(), data, img->rgba.size());
  stbi_image_free(data);
  return img;
}

}  // namespace

Format sniff_format(std::span<const std::uint8_t> b) {
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("\xff\xd8\xff")) return Format::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  if (starts("RIFF") && starts("WEBP", 8)) return Format::Webp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)))
    return Format::Tiff;
  if (starts("BM")) return Format::Bmp;
  return Format::Unknown;
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeOptions options) {
  switch (sniff_format(bytes)) {
    case Format::Png:
      return decode_png(bytes);
    case Format::Jpeg:
      return decode_jpeg(bytes, options);
    case Format::Gif:
      return decode_gif(bytes);
    case Format::Webp:
      return decode_webp(bytes);
    case Format::Tiff:
      return decode_tiff(bytes);
    case Format::Bmp:
      return decode_bmp(bytes);
    case Format::Unknown:
      break;
  }
  return fail(std::string(kUnknownFormatText));
}

}  // namespace tw::thumbs
