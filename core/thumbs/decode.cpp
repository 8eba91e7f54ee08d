// The decoders behind decode_image: libpng, libjpeg-turbo, giflib, libwebp, libtiff and
// stb_image (BMP). Each checks the claimed size against kMaxPixels, then takes its estimated
// peak memory from the decode budget, before it allocates. Asked to fit a box, PNG reduces row by
// row, JPEG and WebP decode at a reduced size, and the others reduce the whole picture while they
// still hold the budget.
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
#include <memory>

#include "core/thumbs/image.h"
#include "core/thumbs/jpeg_error.h"

namespace tw::thumbs {

namespace {

using Bytes = std::span<const std::uint8_t>;

// A zero side is refused along with an oversized picture. The 64-bit parameters keep the product
// of two 32-bit sides from wrapping: 8192 x 8192 is exactly 1 << 26 and passes, 8192 x 8193 does
// not.
bool too_many_pixels(std::uint64_t w, std::uint64_t h) {
  return w == 0 || h == 0 || w * h > kMaxPixels;
}

// The zero fill is transparent black, which the GIF decoder relies on for pixels its frame leaves
// out; the other callers overwrite the whole buffer. The source size starts equal to the picture's
// own, and resize carries it over.
Result<Image> blank(std::uint32_t w, std::uint32_t h, bool alpha) {
  if (too_many_pixels(w, h)) return fail(std::string(kTooManyPixelsText));
  Image img;
  img.width = img.source_width = w;
  img.height = img.source_height = h;
  img.alpha = alpha;
  img.rgba.assign(std::size_t(w) * h * 4, 0);
  return img;
}

DecodeBudget& budget_of(const DecodeOptions& options) {
  return options.budget ? *options.budget : shared_decode_budget();
}

// The size a decode hands over: the fitted box when the picture is larger, else its own size.
struct Fit {
  // When false, `to` is the picture's own size, so decode_webp can size its output from `to` in
  // both cases.
  bool reduce = false;
  Size to;
};

// An edge of 0 asks for no fitting. Otherwise a picture is reduced when the fitted box is shorter
// on at least one side, and it is not enlarged: 4000 x 2000 fitted to 256 x 128 sets reduce, while
// 100 x 50 with an edge of 256 keeps its own size.
Fit fit_for(std::uint32_t w, std::uint32_t h, const DecodeOptions& options) {
  if (options.fit_edge == 0) return {false, {w, h}};
  const Size to = fit_box(w, h, options.fit_edge);
  if (to.width < w || to.height < h) return {true, to};
  return {false, {w, h}};
}

// What reducing a whole decoded picture adds to its decode.
std::uint64_t reduce_bytes(std::uint32_t w, std::uint32_t h, const Fit& fit) {
  return fit.reduce ? RowScaler::memory_bytes(w, h, fit.to) : 0;
}

std::uint64_t rgba_bytes(std::uint64_t w, std::uint64_t h) { return w * h * 4; }

// A picture decoded whole, reduced to the box (while the caller still holds the budget).
Image reduced(Image img, const Fit& fit) {
  // The whole picture stays allocated until resize has built the small one, which is why the cost
  // counts both.
  if (!fit.reduce) return img;
  return resize(img, fit.to);
}

// --- PNG (expanded to 8-bit RGBA by libpng's transformations; rows streamed when reducing) -----

struct PngSource {
  Bytes bytes;
  std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, std::size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // `at` does not pass the end, so the subtraction cannot wrap, whereas `at + n` could overflow.
  // png_error does not return, so the copy below is reached with all n bytes available.
  if (n > src->bytes.size() - src->at) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
}

// libpng requires its error handler not to return, so control jumps to the setjmp in decode_png.
// The first message is kept in PngRun::text, which lies outside the abandoned frames and can still
// be read after the jump.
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
  // Tells a size refusal from a library error: both leave decode_png with ok false, but the
  // refusal has its own text.
  bool refused = false;
  // Declared before the buffers: members are destroyed in reverse order, so the lease outlasts the
  // memory it accounts for.
  DecodeBudget::Lease lease;
  std::unique_ptr<RowScaler> scaler;
  std::vector<std::uint8_t> row;
  // One pointer per row into img.rgba, for png_read_image; resizing the pixels once these are set
  // would leave them dangling.
  std::vector<png_bytep> rows;
  Image img;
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
  // False with `refused` set reports the size; a library error does not return from here but jumps
  // out through png_fail.
  if (too_many_pixels(w, h)) {
    run.refused = true;
    return false;
  }
  // Read before the transformations below, because they give every picture an alpha channel and
  // the updated info would then show one for an opaque file too.
  const bool alpha =
      (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Together these bring every PNG layout to four 8-bit channels: palettes and grey below 8 bits
  // are expanded and tRNS becomes alpha, 16-bit samples are cut to 8, grey becomes RGB, and rows
  // still without alpha get an opaque 0xff after the colour.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // Colour as sRGB, straight alpha; a file without a gamma is taken as sRGB.
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  // libpng answers the number of passes, 1 for a picture that is not interlaced and 7 for one that
  // is.
  const bool interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  // The buffers below are sized for four bytes a pixel. A longer row would be written past their
  // end, so any other row size stops the decode here.
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_error(png, "unexpected PNG row size");

  const Fit fit = fit_for(w, h, run.options);
  // libpng holds the current and the previous row in the file's own form (at most 8 bytes a
  // pixel) and zlib its window.
  const std::uint64_t library = std::uint64_t(w) * 8 * 2 + (std::uint64_t{64} << 10);
  // An interlaced picture is complete only after its last pass, so it is decoded whole.
  const bool stream = fit.reduce && !interlaced;
  // For 4000 x 3000 the library share is 4000 * 16 + 65536 = 129536 bytes. Streaming adds one row
  // of 16000 bytes and the scaler's memory; decoding whole adds 48000000 bytes of pixels, 3000 row
  // pointers and, when reducing, the reduction.
  const std::uint64_t cost =
      library +
      (stream ? std::uint64_t(w) * 4 + RowScaler::memory_bytes(w, h, fit.to)
              : rgba_bytes(w, h) + std::uint64_t(h) * sizeof(png_bytep) + reduce_bytes(w, h, fit));
  run.lease = budget_of(run.options).acquire(cost);

  if (stream) {
    // Kept in `run` rather than in a local, since a jump out of png_read_row would skip a local's
    // destructor.
    run.scaler = std::make_unique<RowScaler>(w, h, fit.to);
    run.row.resize(std::size_t(w) * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, run.row.data(), nullptr);
      run.scaler->add_row(run.row.data());
    }
    run.img = run.scaler->finish();
  } else {
    run.img.width = w;
    run.img.height = h;
    run.img.rgba.resize(rgba_bytes(w, h));
    run.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) run.rows[y] = run.img.rgba.data() + std::size_t(y) * w * 4;
    png_read_image(png, run.rows.data());
    // The pointers aim into the full-size pixels, which the next line may give up, so they go
    // first.
    run.rows = {};
    run.img = reduced(std::move(run.img), fit);
  }
  // Set after the reduction: resize copies the source size from its input, and that input was
  // filled by hand above with both fields still 0.
  run.img.source_width = w;
  run.img.source_height = h;
  run.img.alpha = alpha;
  return true;
}

Result<Image> decode_png(Bytes bytes, DecodeOptions options) {
  PngRun run;
  run.src.bytes = bytes;
  run.options = options;
  run.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run.text, png_fail, png_warn);
  if (!run.png) return fail(std::string("PNG decoding failed"));
  run.info = png_create_info_struct(run.png);
  bool ok = false;
  if (run.info) {
    // png_fail comes back here with a nonzero value. `run` was built before this point, so its
    // buffers are released normally when decode_png ends, however far png_read got.
    if (setjmp(png_jmpbuf(run.png)))
      ok = false;
    else
      ok = png_read(run);
  }
  png_destroy_read_struct(&run.png, &run.info, nullptr);
  if (run.refused) return fail(std::string(kTooManyPixelsText));
  if (!ok) return fail(run.text.empty() ? std::string("PNG decoding failed") : run.text);
  return std::move(run.img);
}

// --- JPEG ------------------------------------------------------------------------------------

// Warnings (a truncated file, a corrupt marker) leave what was decoded in place.
void jpeg_quiet(j_common_ptr, int) {}

// The smallest DCT scale M/8 at which the decoded picture still covers the fitted box.
unsigned jpeg_scale_num(std::uint32_t w, std::uint32_t h, Size to) {
  // Rounds up as the library does for its output size. For 1000 x 800 and a box of 256 x 200, m =
  // 1 gives 125 x 100 and m = 2 gives 250 x 200, still too narrow, so m = 3 is chosen (375 x 300)
  // and RowScaler does the rest.
  for (unsigned m = 1; m < 8; ++m)
    if ((std::uint64_t(w) * m + 7) / 8 >= to.width && (std::uint64_t(h) * m + 7) / 8 >= to.height)
      return m;
  return 8;
}

// Adobe writes CMYK inverted; the plain product gives the nearest RGB without a profile.
void cmyk_to_rgba(std::uint8_t* p, std::size_t pixels, bool inverted) {
  // Works in place, as CMYK and RGBA both take four bytes a pixel. The product needs inverted
  // values, where 255 means no ink: inverted c = 200 and k = 128 give red 200 * 128 / 255 = 100,
  // and plain c = 55 and k = 127 are first turned into the same pair.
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
  // Filled for a refused size; library errors leave their text in JpegError instead.
  std::string refusal;
  DecodeBudget::Lease lease;
  std::unique_ptr<RowScaler> scaler;
  std::vector<std::uint8_t> row;
  Image img;
};

// The whole-picture buffer of DCT coefficients a progressive file needs, whatever the scale.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode) return 0;
  // Blocks are counted per component, since subsampled ones have fewer, with one spare row and
  // column each. A component of 100 x 100 blocks counts 101 * 101 * 64 coefficients of two bytes,
  // 1305728 bytes.
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks += std::uint64_t(cinfo.comp_info[c].width_in_blocks + 1) *
              (cinfo.comp_info[c].height_in_blocks + 1);
  return blocks * DCTSIZE2 * sizeof(JCOEF);
}

// Runs inside the setjmp frame of decode_jpeg: no objects with destructors live here.
bool jpeg_read(jpeg_decompress_struct& cinfo, Bytes bytes, JpegRun& run) {
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  const std::uint32_t w = cinfo.image_width, h = cinfo.image_height;
  if (too_many_pixels(w, h)) {
    run.refusal = kTooManyPixelsText;
    return false;
  }
  // The library converts YCCK to CMYK but not to RGB, so both kinds are taken as CMYK and finished
  // by cmyk_to_rgba. Other files come out as RGBA directly, with alpha at 255.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  const Fit fit = fit_for(w, h, run.options);
  // The scale must be set before jpeg_calc_output_dimensions, which derives from it the output
  // size that the cost and the buffers rest on.
  cinfo.scale_num = fit.reduce ? jpeg_scale_num(w, h, fit.to) : 8;
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint32_t ow = cinfo.output_width, oh = cinfo.output_height;
  // The library's sample rows (a few block rows of the output width) and its tables.
  const std::uint64_t library = std::uint64_t(ow) * 4 * 64 + (std::uint64_t{256} << 10);
  const std::uint64_t cost =
      library + jpeg_coefficient_bytes(cinfo) +
      (fit.reduce ? std::uint64_t(ow) * 4 + RowScaler::memory_bytes(ow, oh, fit.to)
                  : rgba_bytes(ow, oh));
  // Taken before jpeg_start_decompress, because that call is where the library allocates its
  // working buffers, coefficients included.
  run.lease = budget_of(run.options).acquire(cost);

  jpeg_start_decompress(&cinfo);
  const bool inverted = cinfo.saw_Adobe_marker;
  if (fit.reduce) {
    run.scaler = std::make_unique<RowScaler>(ow, oh, fit.to);
    // Every row passes through this one buffer: the library fills it, the ink conversion rewrites
    // it if needed, the scaler takes it, and the next read overwrites it.
    run.row.assign(std::size_t(ow) * 4, 255);
    while (cinfo.output_scanline < oh) {
      JSAMPROW row = run.row.data();
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
      if (cmyk) cmyk_to_rgba(run.row.data(), ow, inverted);
      run.scaler->add_row(run.row.data());
    }
    jpeg_finish_decompress(&cinfo);
    run.img = run.scaler->finish();
  } else {
    run.img.width = ow;
    run.img.height = oh;
    run.img.rgba.assign(rgba_bytes(ow, oh), 255);
    // output_scanline advances with each row read, so it gives both the end of the loop and the
    // place of the next row in the picture.
    while (cinfo.output_scanline < oh) {
      JSAMPROW row = run.img.rgba.data() + std::size_t(cinfo.output_scanline) * ow * 4;
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    jpeg_finish_decompress(&cinfo);
    if (cmyk) cmyk_to_rgba(run.img.rgba.data(), std::size_t(ow) * oh, inverted);
  }
  // The size in the file, not ow x oh, which a reduced DCT scale has already made smaller.
  run.img.source_width = w;
  run.img.source_height = h;
  run.img.alpha = false;
  return true;
}

Result<Image> decode_jpeg(Bytes bytes, DecodeOptions options) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  // The library's default error_exit ends the process, so it is replaced; an error leads to the
  // setjmp below instead.
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  JpegRun run;
  run.options = options;
  jpeg_create_decompress(&cinfo);
  // After an error the library state is destroyed here, while `run`, built before the setjmp,
  // releases its own buffers when the function ends.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(std::string(err.text));
  }
  const bool ok = jpeg_read(cinfo, bytes, run);
  jpeg_destroy_decompress(&cinfo);
  // jpeg_read answers false in one case, the refused size, so `refusal` holds a text here.
  if (!ok) return fail(std::move(run.refusal));
  return std::move(run.img);
}

// --- GIF (the first picture, placed on the logical screen) -----------------------------------

struct GifSource {
  Bytes bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Near the end of the data fewer than n bytes are handed over; giflib takes the short count as a
  // read error.
  const std::size_t take = std::min<std::size_t>(std::size_t(n), src->bytes.size() - src->at);
  std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return int(take);
}

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error(text ? text : "GIF decoding failed");
}

Result<Image> gif_first_picture(GifFileType* gif, const DecodeOptions& options) {
  int transparent = -1;
  // Walks the records up to the first image, which leaves the loop by a return. Extensions before
  // it can set the transparent index; a file that reaches its terminator first has no picture.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return fail(std::string("GIF 檔沒有圖片"));
    if (record == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      while (ext) {
        // ext[0] is the length of the sub-block and its data starts at ext[1]; a graphics control
        // block needs four bytes. If several precede the image, the last one's transparent index
        // counts, and -1 stands for none.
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
    // The frame's own colour map takes precedence over the one shared by the file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return fail(std::string("GIF 檔沒有色盤"));
    if (desc.Width <= 0 || desc.Height <= 0) return fail(std::string(kTooManyPixelsText));
    // The canvas grows to hold a frame that reaches past the declared screen. A 100 x 80 screen
    // with a 60 x 40 frame at left 50, top 10 gives 110 x 80, so put_row stays inside the pixels.
    const std::uint32_t sw = std::max(gif->SWidth, desc.Left + desc.Width);
    const std::uint32_t sh = std::max(gif->SHeight, desc.Top + desc.Height);
    if (too_many_pixels(std::uint64_t(desc.Width), std::uint64_t(desc.Height)))
      return fail(std::string(kTooManyPixelsText));
    // A frame that leaves part of the canvas bare makes the picture transparent there, so alpha is
    // reported even without a transparent index.
    const bool covers = desc.Left == 0 && desc.Top == 0 && std::uint32_t(desc.Width) == sw &&
                        std::uint32_t(desc.Height) == sh;
    if (too_many_pixels(sw, sh)) return fail(std::string(kTooManyPixelsText));
    const Fit fit = fit_for(sw, sh, options);
    const auto lease =
        budget_of(options).acquire(rgba_bytes(sw, sh) + std::uint64_t(desc.Width) +
                                   (std::uint64_t{64} << 10) + reduce_bytes(sw, sh, fit));
    Image img = TW_TRY(blank(sw, sh, transparent >= 0 || !covers));

    std::vector<GifPixelType> line(std::size_t(desc.Width));
    // Places frame row y on the canvas: with the 110-wide example above, row 0 starts at byte (10
    // * 110 + 50) * 4 = 4600. A transparent index, or one beyond the colour map, leaves blank's
    // zeros in place.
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
      // Interlaced rows arrive in four passes. With ten rows the order is 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9; each is read in file order and stored at its own y.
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
    return reduced(std::move(img), fit);
  }
}

Result<Image> decode_gif(Bytes bytes, const DecodeOptions& options) {
  GifSource src{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &code);
  if (!gif) return fail(gif_error(code));
  auto img = gif_first_picture(gif, options);
  // The image owns its pixels, so the file is closed before the result is returned, whether the
  // decode succeeded or failed.
  DGifCloseFile(gif, &code);
  return img;
}

// --- WebP (a still picture through the scaled decode; an animation gives its first frame) ---

Result<Image> decode_webp_animation(Bytes bytes, bool has_alpha, const DecodeOptions& options) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions opts;
  WebPAnimDecoderOptionsInit(&opts);
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) return fail(std::string("WebP 檔損壞"));
  // Deletes the decoder on every way out from here on, the early returns and TW_TRY included.
  struct Closer {
    WebPAnimDecoder* dec;
    ~Closer() { WebPAnimDecoderDelete(dec); }
  } closer{dec};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec, &info)) return fail(std::string("WebP 檔損壞"));
  const std::uint32_t w = info.canvas_width, h = info.canvas_height;
  if (too_many_pixels(w, h)) return fail(std::string(kTooManyPixelsText));
  // The decoder keeps the canvas twice (this frame and the one before), a lossless frame once
  // more while it decodes, and the picture handed over is a copy.
  const Fit fit = fit_for(w, h, options);
  const auto lease = budget_of(options).acquire(rgba_bytes(w, h) * 4 + reduce_bytes(w, h, fit));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec, &frame, &timestamp)) return fail(std::string("WebP 檔損壞"));
  Image img = TW_TRY(blank(w, h, has_alpha));
  // `frame` points into the decoder's memory and goes with it, so the pixels are copied out. The
  // canvas takes w * h * 4 bytes, the size blank has allocated.
  std::memcpy(img.rgba.data(), frame, img.rgba.size());
  return reduced(std::move(img), fit);
}

Result<Image> decode_webp(Bytes bytes, const DecodeOptions& options) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config) ||
      WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
    return fail(std::string("WebP 檔損壞"));
  const WebPBitstreamFeatures& features = config.input;
  // WebPDecode does not handle animations, so they go through the animation decoder.
  if (features.has_animation) return decode_webp_animation(bytes, features.has_alpha, options);
  if (features.width <= 0 || features.height <= 0) return fail(std::string("WebP 檔損壞"));
  const auto w = std::uint32_t(features.width), h = std::uint32_t(features.height);
  if (too_many_pixels(w, h)) return fail(std::string(kTooManyPixelsText));
  const Fit fit = fit_for(w, h, options);
  // A lossless picture is decoded whole inside the library (its back references reach any
  // earlier pixel), a lossy one by rows, with its alpha plane whole.
  const std::uint64_t library = (features.format == 2 ? rgba_bytes(w, h)
                                 : features.has_alpha ? std::uint64_t(w) * h
                                                      : 0) +
                                std::uint64_t(w) * 64 + (std::uint64_t{256} << 10);
  // No reduce_bytes here: the library scales while it decodes, so the output is counted at its
  // fitted size. For 1000 x 1000 the library share is 4000000 bytes when lossless, 1000000 when
  // lossy with alpha and 0 when lossy without, plus 64000 and 262144.
  const auto lease = budget_of(options).acquire(library + rgba_bytes(fit.to.width, fit.to.height));

  Image img;
  img.width = fit.to.width;
  img.height = fit.to.height;
  img.source_width = w;
  img.source_height = h;
  img.alpha = features.has_alpha != 0;
  img.rgba.resize(rgba_bytes(img.width, img.height));
  config.options.use_threads = 0;
  if (fit.reduce) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(fit.to.width);
    config.options.scaled_height = int(fit.to.height);
  }
  config.output.colorspace = MODE_RGBA;
  // The library writes straight into img.rgba, so the vector must not be resized before WebPDecode
  // is done. WebPFreeDecBuffer leaves memory marked as external alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.rgba.data();
  config.output.u.RGBA.stride = int(img.width * 4);
  config.output.u.RGBA.size = img.rgba.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(std::string("WebP 檔損壞"));
  return img;
}

// --- TIFF (through an in-memory client; RGBA through the library's general reader) -----------

struct TiffSource {
  Bytes bytes;
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  // A seek may have put `at` past the end; testing that first keeps the subtraction below from
  // wrapping.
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
// Answering 0 says that no mapping is available, so the library reads through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list ap) {
  auto* text = static_cast<std::string*>(user);
  // The first message is kept, cut to 511 characters. The nonzero answer tells the library that
  // the error is handled and its global handler need not run.
  if (text->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    *text = buf;
  }
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result<Image> decode_tiff(Bytes bytes, const DecodeOptions& options) {
  TiffSource src{bytes};
  std::string text;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  // `text` must outlive `tif`, since the handler may write to it until TIFFClose.
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &text);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxPixels * 4));
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return fail(text.empty() ? std::string("TIFF 檔損壞") : text);
  // A missing size tag leaves its 0 in place, and too_many_pixels then refuses the picture.
  std::uint32_t w = 0, h = 0;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  bool alpha = false;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0)
    alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
  if (too_many_pixels(w, h)) {
    TIFFClose(tif);
    return fail(std::string(kTooManyPixelsText));
  }
  // The library's raster and the picture made from it, each whole.
  const Fit fit = fit_for(w, h, options);
  const auto lease = budget_of(options).acquire(rgba_bytes(w, h) * 2 + (std::uint64_t{256} << 10) +
                                                reduce_bytes(w, h, fit));
  // Tested by hand rather than through TW_TRY, which would return before TIFFClose.
  auto img = blank(w, h, alpha);
  if (img) {
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    // The last argument, 0, tells the library not to stop at the first decoding error. Rows are
    // asked for top down, as Image keeps them.
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      for (std::size_t i = 0; i < raster.size(); ++i) {
        std::uint8_t* p = &img->rgba[i * 4];
        const std::uint32_t v = raster[i];
        // At alpha 128 a premultiplied 64 becomes 64 * 255 / 128 = 127, while 200 would give 398
        // and is held at 255. Alpha 0 would divide by zero and alpha 255 changes nothing, so both
        // are skipped below.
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
  // The raster went with its block, and the lease is still held for the reduction.
  if (img) return reduced(std::move(*img), fit);
  return img;
}

// --- BMP (stb_image) --------------------------------------------------------------------------

Result<Image> decode_bmp(Bytes bytes, const DecodeOptions& options) {
  // stb_image takes the length as an int, so a longer input cannot be passed to it.
  if (bytes.size() > std::size_t(INT32_MAX)) return fail(std::string(kTooManyPixelsText));
  int w = 0, h = 0, comp = 0;
  // Finds the size without decoding the pixels, so it can be checked and budgeted before
  // stbi_load_from_memory allocates.
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp))
    return fail(std::string(stbi_failure_reason()));
  if (w <= 0 || h <= 0 || too_many_pixels(std::uint64_t(w), std::uint64_t(h)))
    return fail(std::string(kTooManyPixelsText));
  // The library's picture, then either its reduction or a copy.
  const auto uw = std::uint32_t(w), uh = std::uint32_t(h);
  const Fit fit = fit_for(uw, uh, options);
  const auto lease = budget_of(options).acquire(
      rgba_bytes(uw, uh) + (fit.reduce ? reduce_bytes(uw, uh, fit) : rgba_bytes(uw, uh)));
  std::uint8_t* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
  if (!data) return fail(std::string(stbi_failure_reason()));
  struct Freer {
    std::uint8_t* data;
    ~Freer() { stbi_image_free(data); }
  } freer{data};
  // Four channels were asked for, yet comp still reports those in the file: 2 is grey with alpha,
  // 4 is colour with alpha.
  const bool alpha = comp == 4 || comp == 2;
  if (fit.reduce) {
    // Rows go from the library's buffer straight to the scaler, without the second whole copy that
    // reduced would need.
    RowScaler scaler(uw, uh, fit.to);
    for (int y = 0; y < h; ++y) scaler.add_row(data + std::size_t(y) * std::size_t(w) * 4);
    Image img = scaler.finish();
    img.alpha = alpha;
    return img;
  }
  auto img = blank(uw, uh, alpha);
  if (img) std::memcpy(img->rgba.data(), data, img->rgba.size());
  return img;
}

}  // namespace

Format sniff_format(std::span<const std::uint8_t> b) {
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    // The length is tested first, so short or empty input matches nothing instead of being read
    // past its end.
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("\xff\xd8\xff")) return Format::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  // Other formats share the RIFF container, so the name at offset 8 decides; the four bytes
  // between hold a length.
  if (starts("RIFF") && starts("WEBP", 8)) return Format::Webp;
  // The explicit length keeps the zero byte in each signature; without it the views would end
  // after three and two characters.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)))
    return Format::Tiff;
  if (starts("BM")) return Format::Bmp;
  return Format::Unknown;
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeOptions options) {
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
    case Format::Unknown:
      break;
  }
  return fail(std::string(kUnknownFormatText));
}

}  // namespace tw::thumbs
