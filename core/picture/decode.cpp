// The decoders behind decode_picture: libpng, libjpeg-turbo, giflib, libwebp, libtiff and
// stb_image (BMP). Each checks the claimed size with check_image_dimensions, then takes its
// estimated peak memory from the decode budget, before it allocates. Decoded whole, a picture keeps
// the layout the file decodes to (PNG: gray, gray+alpha, RGB or RGBA in 8 or 16 bits; JPEG: gray or
// RGB; the others RGB or RGBA 8-bit as the source has an alpha channel or not). Asked to fit a box,
// every decoder answers RGBA 8-bit: PNG reduces row by row, JPEG and WebP decode at a reduced size,
// and the others reduce the whole picture while they still hold the budget.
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

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/picture/decode.h"
#include "core/picture/jpeg_error.h"
#include "core/picture/scale.h"

namespace tw::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

Error size_refusal(std::string text) {
  return Error(std::move(text), std::string(kSizeRefusedKind));
}

// The size check every decoder makes on the header's size before it allocates.
std::optional<Error> refuse_size(std::uint32_t w, std::uint32_t h, const DecodeOptions& options) {
  if (auto refusal = check_image_dimensions(w, h)) return size_refusal(std::move(*refusal));
  if (options.max_side != 0 && (w > options.max_side || h > options.max_side))
    return size_refusal(too_large_text(w, h));
  if (options.max_pixels != 0 && std::uint64_t(w) * h > options.max_pixels)
    return size_refusal(too_large_text(w, h));
  return std::nullopt;
}

// A side held in a signed field: zero or less counts as zero, anything past 32 bits as too large.
std::uint32_t side_of(std::int64_t v) {
  if (v <= 0) return 0;
  return v > std::int64_t(UINT32_MAX) ? UINT32_MAX : std::uint32_t(v);
}

DecodeBudget& budget_of(const DecodeOptions& options) {
  return options.budget ? *options.budget : shared_decode_budget();
}

// What a decode hands over: RGBA 8-bit, reduced to the fitted box when the picture is larger, or
// the layout of the file at its own size.
struct Fit {
  bool rgba8 = false;
  bool reduce = false;
  Size to;
};

Fit fit_for(std::uint32_t w, std::uint32_t h, const DecodeOptions& options) {
  if (options.fit_edge == 0) return {false, false, {w, h}};
  const Size to = fit_box(w, h, options.fit_edge);
  if (to.width < w || to.height < h) return {true, true, to};
  return {true, false, {w, h}};
}

// What reducing a whole decoded picture adds to its decode.
std::uint64_t reduce_bytes(std::uint32_t w, std::uint32_t h, const Fit& fit) {
  return fit.reduce ? RowScaler::memory_bytes(w, h, fit.to) : 0;
}

std::uint64_t rgba_bytes(std::uint64_t w, std::uint64_t h) { return w * h * 4; }

Layout layout_of_8bit(unsigned channels) {
  switch (channels) {
    case 1:
      return Layout::Gray8;
    case 2:
      return Layout::GrayAlpha8;
    case 3:
      return Layout::Rgb8;
    default:
      return Layout::Rgba8;
  }
}

std::uint8_t* sample_bytes(Picture& p) {
  return std::visit([](auto& v) { return reinterpret_cast<std::uint8_t*>(v.data()); }, p.samples);
}

// RGBA 8-bit to RGB 8-bit in the same buffer.
void drop_alpha(Picture& p) {
  auto& v = std::get<std::vector<std::uint8_t>>(p.samples);
  const std::size_t n = p.pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    v[i * 3] = v[i * 4];
    v[i * 3 + 1] = v[i * 4 + 1];
    v[i * 3 + 2] = v[i * 4 + 2];
  }
  v.resize(n * 3);
  p.layout = Layout::Rgb8;
}

// A whole RGBA 8-bit picture handed over as the fit asks (while the caller still holds the
// budget): reduced to the box, or, decoded for its own layout, without the alpha channel when the
// source has none.
Decoded hand_over(Picture rgba, bool alpha, const Fit& fit) {
  Decoded out{.source_width = rgba.width, .source_height = rgba.height, .alpha = alpha};
  if (fit.reduce)
    rgba = resize_rgba8(rgba, fit.to);
  else if (!fit.rgba8 && !alpha)
    drop_alpha(rgba);
  out.picture = std::move(rgba);
  return out;
}

// --- PNG (libpng's transformations; rows streamed when reducing) -----------------------------

struct PngSource {
  Bytes bytes;
  std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, std::size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->bytes.size() - src->at) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text->empty()) *text = message ? message : "";
  png_longjmp(png, 1);
}
void png_warn(png_structp, png_const_charp) {}

// Everything a PNG decode owns; it lives outside the setjmp frame of decode_png.
struct PngRun {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource src;
  DecodeOptions options;
  std::string text;
  std::optional<Error> refusal;
  DecodeBudget::Lease lease;
  std::unique_ptr<RowScaler> scaler;
  std::vector<std::uint8_t> row;
  std::vector<png_bytep> rows;
  Decoded out;
};

// Runs inside the setjmp frame of decode_png: no objects with destructors live here.
bool png_read(PngRun& run) {
  png_structp png = run.png;
  png_infop info = run.info;
  png_set_read_fn(png, &run.src, png_read_memory);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  run.refusal = refuse_size(w, h, run.options);
  if (run.refusal) return false;
  const bool alpha =
      (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const Fit fit = fit_for(w, h, run.options);
  // Palettes become RGB, small gray depths 8 bits, a transparent colour an alpha channel.
  png_set_expand(png);
  if (fit.rgba8) {
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  } else if (depth == 16 && std::endian::native == std::endian::little) {
    png_set_swap(png);
  }
  // Colour as sRGB, straight alpha; a file without a gamma is taken as sRGB.
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  const bool interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  const unsigned channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  if (channels < 1 || channels > 4 || (out_depth != 8 && out_depth != 16))
    png_error(png, "unexpected PNG pixel form");
  const Layout layout =
      out_depth == 16 ? Layout(unsigned(layout_of_8bit(channels)) + 4) : layout_of_8bit(channels);
  if ((fit.rgba8 && layout != Layout::Rgba8) ||
      png_get_rowbytes(png, info) != std::size_t(w) * pixel_bytes(layout))
    png_error(png, "unexpected PNG row size");

  // libpng holds the current and the previous row in the file's own form (at most 8 bytes a
  // pixel) and zlib its window.
  const std::uint64_t library = std::uint64_t(w) * 8 * 2 + (std::uint64_t{64} << 10);
  // An interlaced picture is complete only after its last pass, so it is decoded whole.
  const bool stream = fit.reduce && !interlaced;
  const std::uint64_t whole = std::uint64_t(w) * h * pixel_bytes(layout);
  const std::uint64_t cost =
      library + (stream ? std::uint64_t(w) * 4 + RowScaler::memory_bytes(w, h, fit.to)
                        : whole + std::uint64_t(h) * sizeof(png_bytep) + reduce_bytes(w, h, fit));
  run.lease = budget_of(run.options).acquire(cost);

  run.out.source_width = w;
  run.out.source_height = h;
  run.out.alpha = alpha;
  if (stream) {
    run.scaler = std::make_unique<RowScaler>(w, h, fit.to);
    run.row.resize(std::size_t(w) * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, run.row.data(), nullptr);
      run.scaler->add_row(run.row.data());
    }
    run.out.picture = run.scaler->finish();
  } else {
    run.out.picture = Picture::zeroed(w, h, layout);
    std::uint8_t* base = sample_bytes(run.out.picture);
    const std::size_t stride = std::size_t(w) * pixel_bytes(layout);
    run.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) run.rows[y] = base + std::size_t(y) * stride;
    png_read_image(png, run.rows.data());
    run.rows = {};
    if (fit.reduce) run.out.picture = resize_rgba8(run.out.picture, fit.to);
  }
  return true;
}

}  // namespace

Result<Decoded> decode_png(Bytes bytes, const DecodeOptions& options) {
  PngRun run;
  run.src.bytes = bytes;
  run.options = options;
  run.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run.text, png_fail, png_warn);
  if (!run.png) return fail(std::string("PNG decoding failed"));
  run.info = png_create_info_struct(run.png);
  bool ok = false;
  if (run.info) {
    if (setjmp(png_jmpbuf(run.png)))
      ok = false;
    else
      ok = png_read(run);
  }
  png_destroy_read_struct(&run.png, &run.info, nullptr);
  if (run.refusal) return fail(std::move(*run.refusal));
  if (!ok) return fail(run.text.empty() ? std::string("PNG decoding failed") : run.text);
  return std::move(run.out);
}

// --- JPEG ------------------------------------------------------------------------------------

namespace {

// Warnings (a truncated file, a corrupt marker) leave what was decoded in place.
void jpeg_quiet(j_common_ptr, int) {}

// The smallest DCT scale M/8 at which the decoded picture still covers the fitted box.
unsigned jpeg_scale_num(std::uint32_t w, std::uint32_t h, Size to) {
  for (unsigned m = 1; m < 8; ++m)
    if ((std::uint64_t(w) * m + 7) / 8 >= to.width && (std::uint64_t(h) * m + 7) / 8 >= to.height)
      return m;
  return 8;
}

// Adobe writes CMYK inverted; the plain product gives the nearest RGB without a profile.
void cmyk_to_rgba(std::uint8_t* p, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    p[0] = std::uint8_t(c * k / 255);
    p[1] = std::uint8_t(m * k / 255);
    p[2] = std::uint8_t(y * k / 255);
    p[3] = 255;
  }
}

// Everything a JPEG decode owns; it lives outside the setjmp frame of decode_jpeg.
struct JpegRun {
  DecodeOptions options;
  std::optional<Error> refusal;
  DecodeBudget::Lease lease;
  std::unique_ptr<RowScaler> scaler;
  std::vector<std::uint8_t> row;
  Picture picture;
  bool cmyk = false;
  bool inverted = false;
};

// The whole-picture buffer of DCT coefficients a progressive file needs, whatever the scale.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode) return 0;
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks += std::uint64_t(cinfo.comp_info[c].width_in_blocks + 1) *
              (cinfo.comp_info[c].height_in_blocks + 1);
  return blocks * DCTSIZE2 * sizeof(JCOEF);
}

// Runs inside the setjmp frame of decode_jpeg: no objects with destructors live here.
bool jpeg_read(jpeg_decompress_struct& cinfo, Bytes bytes, JpegRun& run, Fit& fit) {
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  const std::uint32_t w = cinfo.image_width, h = cinfo.image_height;
  run.refusal = refuse_size(w, h, run.options);
  if (run.refusal) return false;
  run.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  fit = fit_for(w, h, run.options);
  if (run.cmyk)
    cinfo.out_color_space = JCS_CMYK;
  else if (fit.rgba8)
    cinfo.out_color_space = JCS_EXT_RGBA;
  else
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = fit.reduce ? jpeg_scale_num(w, h, fit.to) : 8;
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint32_t ow = cinfo.output_width, oh = cinfo.output_height;
  const auto components = unsigned(cinfo.output_components);
  // The library's sample rows (a few block rows of the output width) and its tables.
  const std::uint64_t library = std::uint64_t(ow) * 4 * 64 + (std::uint64_t{256} << 10);
  const std::uint64_t cost =
      library + jpeg_coefficient_bytes(cinfo) +
      (fit.reduce ? std::uint64_t(ow) * 4 + RowScaler::memory_bytes(ow, oh, fit.to)
                  : std::uint64_t(ow) * oh * components);
  run.lease = budget_of(run.options).acquire(cost);

  jpeg_start_decompress(&cinfo);
  run.inverted = cinfo.saw_Adobe_marker;
  if (fit.reduce) {
    run.scaler = std::make_unique<RowScaler>(ow, oh, fit.to);
    run.row.assign(std::size_t(ow) * 4, 255);
    while (cinfo.output_scanline < oh) {
      JSAMPROW row = run.row.data();
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
      if (run.cmyk) cmyk_to_rgba(run.row.data(), ow, run.inverted);
      run.scaler->add_row(run.row.data());
    }
    jpeg_finish_decompress(&cinfo);
    run.picture = run.scaler->finish();
  } else {
    run.picture = Picture::zeroed(ow, oh, layout_of_8bit(components));
    auto samples = run.picture.as<std::uint8_t>();
    // Rows a damaged file never delivers stay opaque.
    if (components == 4) std::fill(samples.begin(), samples.end(), std::uint8_t(255));
    while (cinfo.output_scanline < oh) {
      JSAMPROW row = samples.data() + std::size_t(cinfo.output_scanline) * ow * components;
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    jpeg_finish_decompress(&cinfo);
  }
  return true;
}

}  // namespace

Result<Decoded> decode_jpeg(Bytes bytes, const DecodeOptions& options) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  JpegRun run;
  run.options = options;
  Fit fit;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(std::string(err.text));
  }
  const bool ok = jpeg_read(cinfo, bytes, run, fit);
  const std::uint32_t w = cinfo.image_width, h = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return fail(std::move(*run.refusal));
  Decoded out{.source_width = w, .source_height = h, .alpha = false};
  if (run.cmyk && !fit.reduce) {
    cmyk_to_rgba(run.picture.as<std::uint8_t>().data(), run.picture.pixel_count(), run.inverted);
    run.picture.layout = Layout::Rgba8;
    if (!fit.rgba8) drop_alpha(run.picture);
  }
  out.picture = std::move(run.picture);
  return out;
}

// --- GIF (the first picture, placed on the logical screen) -----------------------------------

namespace {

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

Result<Decoded> gif_first_picture(GifFileType* gif, const DecodeOptions& options) {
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
    if (auto refusal = refuse_size(side_of(desc.Width), side_of(desc.Height), options))
      return fail(std::move(*refusal));
    const std::uint32_t sw =
        side_of(std::max<std::int64_t>(gif->SWidth, std::int64_t(desc.Left) + desc.Width));
    const std::uint32_t sh =
        side_of(std::max<std::int64_t>(gif->SHeight, std::int64_t(desc.Top) + desc.Height));
    if (auto refusal = refuse_size(sw, sh, options)) return fail(std::move(*refusal));
    if (desc.Left < 0 || desc.Top < 0) return fail(std::string("GIF decoding failed"));
    const bool covers = desc.Left == 0 && desc.Top == 0 && std::uint32_t(desc.Width) == sw &&
                        std::uint32_t(desc.Height) == sh;
    const Fit fit = fit_for(sw, sh, options);
    const auto lease =
        budget_of(options).acquire(rgba_bytes(sw, sh) + std::uint64_t(desc.Width) +
                                   (std::uint64_t{64} << 10) + reduce_bytes(sw, sh, fit));
    Picture img = Picture::zeroed(sw, sh, Layout::Rgba8);
    std::uint8_t* pixels = img.as<std::uint8_t>().data();

    std::vector<GifPixelType> line(std::size_t(desc.Width));
    auto put_row = [&](int y) {
      std::uint8_t* out = pixels + (std::size_t(desc.Top + y) * sw + std::size_t(desc.Left)) * 4;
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
    return hand_over(std::move(img), transparent >= 0 || !covers, fit);
  }
}

}  // namespace

Result<Decoded> decode_gif(Bytes bytes, const DecodeOptions& options) {
  GifSource src{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &code);
  if (!gif) return fail(gif_error(code));
  auto img = gif_first_picture(gif, options);
  DGifCloseFile(gif, &code);
  return img;
}

// --- WebP (a still picture through the scaled decode; an animation gives its first frame) ---

namespace {

Result<Decoded> decode_webp_animation(Bytes bytes, bool has_alpha, const DecodeOptions& options) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions opts;
  WebPAnimDecoderOptionsInit(&opts);
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) return fail(std::string("WebP 檔損壞"));
  struct Closer {
    WebPAnimDecoder* dec;
    ~Closer() { WebPAnimDecoderDelete(dec); }
  } closer{dec};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec, &info)) return fail(std::string("WebP 檔損壞"));
  const std::uint32_t w = info.canvas_width, h = info.canvas_height;
  if (auto refusal = refuse_size(w, h, options)) return fail(std::move(*refusal));
  // The decoder keeps the canvas twice (this frame and the one before), a lossless frame once
  // more while it decodes, and the picture handed over is a copy.
  const Fit fit = fit_for(w, h, options);
  const auto lease = budget_of(options).acquire(rgba_bytes(w, h) * 4 + reduce_bytes(w, h, fit));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec, &frame, &timestamp)) return fail(std::string("WebP 檔損壞"));
  Picture img = Picture::zeroed(w, h, Layout::Rgba8);
  std::memcpy(img.as<std::uint8_t>().data(), frame, rgba_bytes(w, h));
  return hand_over(std::move(img), has_alpha, fit);
}

}  // namespace

Result<Decoded> decode_webp(Bytes bytes, const DecodeOptions& options) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config) ||
      WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
    return fail(std::string("WebP 檔損壞"));
  const WebPBitstreamFeatures& features = config.input;
  if (features.has_animation) return decode_webp_animation(bytes, features.has_alpha, options);
  const std::uint32_t w = side_of(features.width), h = side_of(features.height);
  if (auto refusal = refuse_size(w, h, options)) return fail(std::move(*refusal));
  const Fit fit = fit_for(w, h, options);
  const bool alpha = features.has_alpha != 0;
  const Layout layout = fit.rgba8 || alpha ? Layout::Rgba8 : Layout::Rgb8;
  // A lossless picture is decoded whole inside the library (its back references reach any
  // earlier pixel), a lossy one by rows, with its alpha plane whole.
  const std::uint64_t library = (features.format == 2 ? rgba_bytes(w, h)
                                 : features.has_alpha ? std::uint64_t(w) * h
                                                      : 0) +
                                std::uint64_t(w) * 64 + (std::uint64_t{256} << 10);
  const auto lease = budget_of(options).acquire(library + std::uint64_t(fit.to.width) *
                                                              fit.to.height * pixel_bytes(layout));

  Decoded out{.source_width = w, .source_height = h, .alpha = alpha};
  out.picture = Picture::zeroed(fit.to.width, fit.to.height, layout);
  auto samples = out.picture.as<std::uint8_t>();
  config.options.use_threads = 0;
  if (fit.reduce) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(fit.to.width);
    config.options.scaled_height = int(fit.to.height);
  }
  config.output.colorspace = layout == Layout::Rgba8 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = samples.data();
  config.output.u.RGBA.stride = int(fit.to.width * pixel_bytes(layout));
  config.output.u.RGBA.size = samples.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(std::string("WebP 檔損壞"));
  return out;
}

// --- TIFF (through an in-memory client; RGBA through the library's general reader) -----------

namespace {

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

}  // namespace

Result<Decoded> decode_tiff(Bytes bytes, const DecodeOptions& options) {
  TiffSource src{bytes};
  std::string text;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &text);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(std::uint64_t{kMaxPixels} * 4));
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return fail(text.empty() ? std::string("TIFF 檔損壞") : text);
  struct Closer {
    TIFF* tif;
    ~Closer() { TIFFClose(tif); }
  } closer{tif};
  std::uint32_t w = 0, h = 0;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  bool alpha = false;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0)
    alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
  if (auto refusal = refuse_size(w, h, options)) return fail(std::move(*refusal));
  // The library's raster and the picture made from it, each whole.
  const Fit fit = fit_for(w, h, options);
  const auto lease = budget_of(options).acquire(rgba_bytes(w, h) * 2 + (std::uint64_t{256} << 10) +
                                                reduce_bytes(w, h, fit));
  Picture img = Picture::zeroed(w, h, Layout::Rgba8);
  {
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
      return fail(text.empty() ? std::string("TIFF 檔損壞") : text);
    std::uint8_t* pixels = img.as<std::uint8_t>().data();
    for (std::size_t i = 0; i < raster.size(); ++i) {
      std::uint8_t* p = pixels + i * 4;
      const std::uint32_t v = raster[i];
      p[0] = TIFFGetR(v), p[1] = TIFFGetG(v), p[2] = TIFFGetB(v), p[3] = TIFFGetA(v);
      // The general reader answers premultiplied colour for both kinds of alpha; a picture holds
      // it straight.
      if (alpha && p[3] > 0 && p[3] < 255)
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255, p[c] * 255 / p[3]));
    }
  }
  return hand_over(std::move(img), alpha, fit);
}

// --- BMP (stb_image) --------------------------------------------------------------------------

Result<Decoded> decode_bmp(Bytes bytes, const DecodeOptions& options) {
  if (bytes.size() > std::size_t(INT32_MAX)) return fail(std::string("BMP decoding failed"));
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp))
    return fail(std::string(stbi_failure_reason()));
  const std::uint32_t uw = side_of(w), uh = side_of(h);
  if (auto refusal = refuse_size(uw, uh, options)) return fail(std::move(*refusal));
  const Fit fit = fit_for(uw, uh, options);
  // Decoded for its own layout, the library answers the file's channels; asked to fit, RGBA.
  const int want = fit.rgba8 ? 4 : 0;
  const std::uint64_t library =
      std::uint64_t(uw) * uh * (fit.rgba8 ? 4 : unsigned(std::max(comp, 1)));
  // The library's picture, then either its reduction or a copy.
  const auto lease =
      budget_of(options).acquire(library + (fit.reduce ? reduce_bytes(uw, uh, fit) : library));
  int channels = 0;
  std::uint8_t* data =
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, want);
  if (!data) return fail(std::string(stbi_failure_reason()));
  struct Freer {
    std::uint8_t* data;
    ~Freer() { stbi_image_free(data); }
  } freer{data};
  if (side_of(w) != uw || side_of(h) != uh || channels < 1 || channels > 4)
    return fail(std::string("BMP decoding failed"));
  const unsigned got = want ? unsigned(want) : unsigned(channels);
  Decoded out{.source_width = uw, .source_height = uh, .alpha = channels == 4 || channels == 2};
  if (fit.reduce) {
    RowScaler scaler(uw, uh, fit.to);
    for (std::uint32_t y = 0; y < uh; ++y) scaler.add_row(data + std::size_t(y) * uw * 4);
    out.picture = scaler.finish();
    return out;
  }
  out.picture = Picture::zeroed(uw, uh, layout_of_8bit(got));
  std::memcpy(out.picture.as<std::uint8_t>().data(), data, std::size_t(uw) * uh * got);
  return out;
}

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
  if (starts("#?RADIANCE") || starts("#?RGBE")) return Format::Hdr;
  if (looks_like_exr(b)) return Format::Exr;
  // An icon directory: reserved 0, type 1, at least one picture.
  if (starts(std::string_view("\0\0\1\0", 4)) && b.size() >= 6 && (b[4] | b[5]) != 0)
    return Format::Ico;
  if (starts("qoif")) return Format::Qoi;
  if (starts("farbfeld")) return Format::Farbfeld;
  if (looks_like_dds(b)) return Format::Dds;
  if (looks_like_avif(b)) return Format::Avif;
  if (looks_like_pnm(b)) return Format::Pnm;
  if (looks_like_pcx(b)) return Format::Pcx;
  if (looks_like_tga(b)) return Format::Tga;
  return Format::Unknown;
}

Result<Decoded> decode_picture(std::span<const std::uint8_t> bytes, DecodeOptions options) {
  switch (sniff_format(bytes)) {
    case Format::Png:
      return decode_png(bytes, options);
    case Format::Jpeg:
      return decode_jpeg(bytes, options);
    case Format::Gif:
      return decode_gif(bytes, options);
    case Format::Webp:
      return decode_webp(bytes, options);
    case Format::Tiff:
      return decode_tiff(bytes, options);
    case Format::Bmp:
      return decode_bmp(bytes, options);
    case Format::Hdr:
      return decode_hdr(bytes, options);
    case Format::Ico:
      return decode_ico(bytes, options);
    case Format::Exr:
      return decode_exr(bytes, options);
    case Format::Pnm:
      return decode_pnm(bytes, options);
    case Format::Tga:
      return decode_tga(bytes, options);
    case Format::Qoi:
      return decode_qoi(bytes, options);
    case Format::Farbfeld:
      return decode_farbfeld(bytes, options);
    case Format::Pcx:
      return decode_pcx(bytes, options);
    case Format::Dds:
      return decode_dds(bytes, options);
    case Format::Avif:
      return decode_avif(bytes, options);
    case Format::Unknown:
      break;
  }
  return fail(std::string(kUnknownFormatText));
}

}  // namespace tw::picture
