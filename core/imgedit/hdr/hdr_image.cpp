/*
 * Turns HDR files, PSDs and gain-map JPEGs into an 8-bit picture to show, a short description with
 * the peak brightness and, where asked for and supported, a raw file of half floats.
 * render_hdr_image checks and opens the file, then picks a route by extension; load_hdr_image runs
 * it and writes the picture as a PNG. Both file writers go through BufferedWriter, whose failures
 * come out only when finish() is called. read_preview_raw works in the other direction and hands
 * back the bytes of a raw file once its place and size have been checked.
 */
#include "core/imgedit/hdr/hdr_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/imgedit/hdr/gain_map.h"
#include "core/imgedit/psd/psd.h"
#include "core/kinds/gate.h"
#include "core/picture/decode.h"
#include "platform/fs.h"

namespace tw::imgedit {

namespace {

// The reading-failure text with the library's detail in place of its trailing "{}".
std::string read_failed(std::string_view detail) {
  std::string out(kHdrReadFailedText.substr(0, kHdrReadFailedText.size() - 2));
  out.append(detail);
  return out;
}

// An 8 KiB buffered writer over a created (or truncated) file; the first failure is kept.
class BufferedWriter {
 public:
  static Result<BufferedWriter> create(std::string_view path) {
    auto file = TW_TRY(platform::File::create_or_truncate(path));
    return BufferedWriter(std::move(file));
  }
  void put(const void* data, std::size_t n) {
    // After a failure further data is dropped without a word, so callers can go on writing and
    // need only look at what finish() returns.
    if (failed_) return;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      // Takes what still fits. With 8000 bytes held and 500 to add, 192 go in, the buffer is
      // flushed, and the other 308 start the next one.
      const std::size_t take = std::min(n, kSize - used_);
      std::memcpy(buf_.data() + used_, p, take);
      used_ += take, p += take, n -= take;
      if (used_ == kSize && !flush_buffer()) return;
    }
  }
  // Has to be called for the file to be complete, as nothing else writes out a partly filled
  // buffer. A write failure is returned ahead of a close failure.
  Result<void> finish() {
    if (!failed_) flush_buffer();
    if (failed_) {
      (void)file_.close();
      return fail(std::move(*failed_));
    }
    TW_TRY(file_.close());
    return {};
  }

 private:
  static constexpr std::size_t kSize = 8192;
  explicit BufferedWriter(platform::File file) : file_(std::move(file)), buf_(kSize, '\0') {}
  bool flush_buffer() {
    if (used_ == 0) return true;
    auto wrote = file_.write_all(std::string_view(buf_.data(), used_));
    used_ = 0;
    if (!wrote) {
      failed_ = std::move(wrote.error());
      return false;
    }
    return true;
  }
  platform::File file_;
  std::string buf_;
  std::size_t used_ = 0;
  std::optional<Error> failed_;
};

// The whole file through its checked descriptor, refused past `limit` bytes.
Result<std::string> read_whole(platform::File& file, std::uint64_t size, std::uint64_t limit,
                               std::string_view too_large) {
  // The reported size is checked before memory is reserved, and the running total is checked again
  // below in case the file grows while it is read.
  if (size > limit) return fail(std::string(too_large));
  std::string bytes;
  bytes.reserve(std::size_t(size));
  char buf[65536];
  for (;;) {
    const std::size_t n = TW_TRY(file.read(std::span<char>(buf, sizeof buf)));
    if (n == 0) break;
    if (bytes.size() + n > limit) return fail(std::string(too_large));
    bytes.append(buf, n);
  }
  return bytes;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

picture::Picture float_rendition(picture::Picture pic, float* peak) {
  if (pic.layout == picture::Layout::Rgba32F) {
    auto v = pic.as<float>();
    const std::size_t n = pic.pixel_count();
    // Alpha is squeezed out in place. Going forward is what makes this work: pixel i is read from
    // i * 4 and written to i * 3, so a write never lands on a value still to be read. Pixel 1
    // moves from 4..6 to 3..5.
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) v[i * 3 + c] = v[i * 4 + c];
    std::get<std::vector<float>>(pic.samples).resize(n * 3);
    pic.layout = picture::Layout::Rgb32F;
  }
  // Any other layout has no float range to map, so it is only converted, and *peak keeps the value
  // the caller gave it.
  if (pic.layout != picture::Layout::Rgb32F) return picture::to_rgba8(std::move(pic));
  ToneMapped mapped = tone_map_rgba8(pic.as<float>(), 3, true);
  if (peak) *peak = mapped.peak;
  picture::Picture out;
  out.width = pic.width;
  out.height = pic.height;
  out.layout = picture::Layout::Rgba8;
  out.samples = std::move(mapped.rgba);
  return out;
}

namespace {

Result<HdrRendition> codec_path(kinds::CheckedFile& checked, std::string_view ext) {
  auto read = read_whole(checked.file, checked.size, kHdrCodecMemoryLimit,
                         read_failed(picture::kUnknownFormatText));
  if (!read) return fail(read_failed(read.error().message));
  // The decoder comes from the leading bytes, and the pictures it may hold from the codec's
  // memory limit: the library's rows beside the float picture.
  const auto bytes = as_bytes(*read);
  const picture::Format format = picture::sniff_format(bytes);
  if (format != picture::Format::Exr && format != picture::Format::Hdr)
    return fail(read_failed(picture::kUnknownFormatText));
  picture::DecodeOptions options;
  options.max_pixels = kHdrCodecMemoryLimit / (format == picture::Format::Exr ? 24 : 12);
  auto decoded = picture::decode_picture(bytes, options);
  if (!decoded) return fail(read_failed(decoded.error().message));
  // The file's bytes are freed before tone mapping adds another picture; clear() alone would keep
  // the capacity. The view in bytes must not be used from here on.
  read->clear();
  read->shrink_to_fit();
  // Holds if the decoded picture turns out not to be float, as float_rendition then leaves it
  // alone.
  float peak = 1.0f;
  picture::Picture shown = float_rendition(std::move(decoded->picture), &peak);
  HdrImageInfo info{ext == "hdr" ? "radiance" : "exr", shown.width, shown.height, peak};
  return HdrRendition{std::move(info), std::move(shown)};
}

Result<HdrRendition> psd_path(kinds::CheckedFile& checked) {
  const std::string bytes = TW_TRY(read_whole(checked.file, checked.size, kMaxPsdFileBytes,
                                              kPsdTooLargeText));
  PsdImage psd = TW_TRY(read_psd(bytes, false));
  HdrImageInfo info{"sdr", psd.picture.width, psd.picture.height, 1.0f};
  return HdrRendition{std::move(info), std::move(psd.picture)};
}

// The most a gain-map photo may hold: its size is refused before anything is read.
constexpr std::uint64_t kGainMapFileLimit = std::uint64_t{512} << 20;

Result<HdrRendition> gain_map_path(kinds::CheckedFile& checked,
                                   std::optional<std::string_view> raw_path) {
  const std::string bytes =
      TW_TRY(read_whole(checked.file, checked.size, kGainMapFileLimit, kHdrSizeInvalidText));
  GainMapHdr hdr = TW_TRY(decode_gain_map_hdr(as_bytes(bytes)));
  // The raw file takes the boosted floats, so it has to be written before they are released below.
  if (raw_path) TW_TRY(write_rgba_f16(hdr.rgba, *raw_path));
  float peak = 0.0f;
  for (std::size_t i = 0; i + 3 < hdr.rgba.size(); i += 4) {
    const float y = luminance(hdr.rgba[i], hdr.rgba[i + 1], hdr.rgba[i + 2]);
    // A NaN pixel is left out of the peak, which starts at 0 and so never goes negative.
    if (!std::isnan(y)) peak = std::max(peak, y);
  }
  // Frees the floats, 16 bytes a pixel, before the base picture is decoded a second time.
  hdr.rgba = {};
  // The PNG shows the base picture as it is, not a tone-mapped rendition.
  auto base = picture::decode_jpeg(as_bytes(bytes), {});
  if (!base) return fail(std::move(base.error().message));
  HdrImageInfo info{"ultrahdr", hdr.width, hdr.height, peak};
  return HdrRendition{std::move(info), picture::to_rgba8(std::move(base->picture))};
}

}  // namespace

// The formats the system's libraries decode (platform_decode.cpp).
Result<HdrRendition> platform_path(kinds::CheckedFile& checked, std::string_view ext,
                                   std::optional<std::string_view> raw_path,
                                   HdrSizeCheck size_check);

std::string hdr_extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot marks a hidden file and not an extension: ".exr" gives nothing, while
  // "a.b/Photo.EXR" gives "exr", as only the last path component is searched.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

// Takes "exr" and ".EXR" alike. JPEG extensions are not listed although render_hdr_image accepts
// them, since the extension alone cannot show whether a photo has a gain map.
bool is_hdr_path_extension(std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  std::string ext(extension);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (std::string_view known : {"heic", "heif", "jxr", "wdp", "hdp", "dng", "hdr", "exr", "psd"})
    if (ext == known) return true;
  return false;
}

std::uint16_t to_half_clamped(float value) {
  // Comes before the clamp, so infinity becomes 0 like NaN and is not turned into 60000.
  if (!std::isfinite(value)) value = 0.0f;
  // 60000 is stored as 0x7B53, so no rounding below can reach 0x7C00, the half's infinity.
  value = std::clamp(value, -60000.0f, 60000.0f);
  std::uint32_t x;
  std::memcpy(&x, &value, 4);
  const std::uint16_t sign = std::uint16_t((x >> 16) & 0x8000);
  const std::uint32_t abs = x & 0x7fffffff;
  if (abs <= 0x33000000) return sign;  // at most half the smallest subnormal: ties to even, 0
  const int exp = int(abs >> 23);
  const std::uint32_t mant = abs & 0x7fffff;
  if (exp < 113) {  // below 2^-14: a subnormal half
    const std::uint32_t full = mant | 0x800000;
    // Subnormal halves count in steps of 2^-24, so the mantissa with its hidden bit is shifted
    // right by 14 to 24 places. For 2^-15 exp is 112 and the shift is 14, giving 512 steps.
    const int shift = 126 - exp;
    std::uint32_t h = full >> shift;
    const std::uint32_t rem = full & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    // Rounds to nearest, ties to even. A carry out of 0x3FF gives 0x400, which is the smallest
    // normal half, so it needs no special case.
    if (rem > halfway || (rem == halfway && (h & 1))) ++h;
    return std::uint16_t(sign | h);
  }
  // The exponent bias goes from 127 to 15, hence the 112, and the mantissa loses 13 bits. For 1.0
  // exp is 127, giving 15 << 10 = 0x3C00.
  std::uint32_t h = (std::uint32_t(exp - 112) << 10) | (mant >> 13);
  const std::uint32_t rem = mant & 0x1fff;
  if (rem > 0x1000 || (rem == 0x1000 && (h & 1))) ++h;
  return std::uint16_t(sign | h);
}

Result<void> write_rgba8_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                             std::uint32_t height, std::string_view path) {
  const std::uint64_t need = std::uint64_t(width) * height;
  // Guards the multiplication by four: 2^31 by 2^31 pixels would wrap to 0 bytes and match an
  // empty span.
  if ((need != 0 && need > std::numeric_limits<std::uint64_t>::max() / 4) ||
      rgba.size() != need * 4)
    return fail(std::string(kPixelDataSizeText));
  auto writer = TW_TRY(BufferedWriter::create(path));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    (void)writer.finish();
    return fail("PNG encoder: out of memory");
  }
  // With no error callback set, libpng reports errors by jumping back here, so this has to stand
  // before the calls that can fail. png and info are not changed after it, so they still hold
  // their values for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    (void)writer.finish();
    return fail("PNG encoder failed");
  }
  // libpng keeps the address of writer, which therefore must not be moved until the encoder is
  // done. Write failures do not reach libpng; the writer keeps them for finish().
  png_set_write_fn(
      png, &writer,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<BufferedWriter*>(png_get_io_ptr(p))->put(data, n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return writer.finish();
}

Result<void> write_rgba_f16(std::span<const float> rgba, std::string_view path) {
  auto writer = TW_TRY(BufferedWriter::create(path));
  // Counted in half floats: 16384 of them are 4096 pixels, or 32768 bytes for each put().
  constexpr std::size_t kSlice = 16384;
  std::uint8_t out[kSlice * 2];
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t first = 0; first < pixels; first += kSlice / 4) {
    const std::size_t n = std::min(kSlice / 4, pixels - first);
    for (std::size_t i = 0; i < n; ++i) {
      const float* p = rgba.data() + (first + i) * 4;
      for (int c = 0; c < 4; ++c) {
        // Alpha is written as 1.0 whatever the input holds. The two bytes are stored low byte
        // first on any machine.
        const std::uint16_t h = c == 3 ? std::uint16_t(0x3C00) : to_half_clamped(p[c]);
        out[(i * 4 + c) * 2] = std::uint8_t(h & 0xff);
        out[(i * 4 + c) * 2 + 1] = std::uint8_t(h >> 8);
      }
    }
    writer.put(out, n * 8);
  }
  return writer.finish();
}

Result<std::string> read_preview_raw(std::string_view root, std::string_view path,
                                     std::uint32_t width, std::uint32_t height) {
  const auto refused = [] { return fail(std::string(kRawRefusedText)); };
  if (root.empty()) return refused();
  auto real_root = platform::canonical_path(root);
  if (!real_root) return refused();
  auto real = platform::canonical_path(path);
  if (!real) return refused();
  std::string prefix = *real_root;
  // The slash keeps a neighbour from passing as a child: with the root "/tmp/prev",
  // "/tmp/preview/x" begins with the same text but not with "/tmp/prev/".
  if (!prefix.ends_with('/')) prefix.push_back('/');
  if (!real->starts_with(prefix)) return refused();
  const std::string_view below = std::string_view(*real).substr(prefix.size());
  const auto slash = below.find('/');
  // The file must lie exactly one directory below the root and carry the fixed name. One directly
  // in the root has no slash left, and one a level deeper leaves "dir/name" behind the first
  // slash.
  if (slash == std::string_view::npos || slash == 0 || below.substr(slash + 1) != kPreviewRawName)
    return refused();
  const std::uint64_t pixels = std::uint64_t(width) * height;
  // The upper bound keeps pixels * 8 within 64 bits: (2^61 - 1) * 8 is 2^64 - 8.
  if (pixels == 0 || pixels > (std::uint64_t{1} << 61) - 1) return refused();
  const std::uint64_t size = pixels * 8;
  auto file = platform::File::open_read(*real);
  if (!file) return refused();
  auto stat = file->stat();
  if (!stat || stat->size != size) return refused();
  std::string bytes(std::size_t(size), '\0');
  std::size_t got = 0;
  // A read may return less than asked for, so it is repeated until the buffer is full. An early
  // end, as when the file shrinks after the size check, is refused below.
  while (got < bytes.size()) {
    auto n = file->read(std::span<char>(bytes.data() + got, bytes.size() - got));
    if (!n) return refused();
    if (*n == 0) break;
    got += *n;
  }
  (void)file->close();
  if (got != bytes.size()) return refused();
  return bytes;
}

Result<HdrRendition> render_hdr_image(std::string_view path,
                                      std::optional<std::string_view> raw_path,
                                      HdrSizeCheck size_check) {
  auto checked = TW_TRY(
      kinds::check_open_format(path, {kinds::ContentKind::Image, kinds::ContentKind::Hdr}));
  const std::string ext = hdr_extension_of(path);
  // Stays the answer when no branch below takes the extension.
  Result<HdrRendition> result = fail(std::string(kNotHdrFormatText));
  if (ext == "jpg" || ext == "jpe" || ext == "jpeg")
    result = gain_map_path(checked, raw_path);
  else if (ext == "psd")
    result = psd_path(checked);
  else if (ext == "hdr" || ext == "exr")
    result = codec_path(checked, ext);
  else if (ext == "jxr" || ext == "wdp" || ext == "hdp" || ext == "dng" || ext == "heic" ||
           ext == "heif")
    result = platform_path(checked, ext, raw_path, size_check);
  (void)checked.file.close();
  return result;
}

Result<HdrImageInfo> load_hdr_image(std::string_view path, std::string_view png_path,
                                    std::optional<std::string_view> raw_path,
                                    HdrSizeCheck size_check) {
  // Rendering is finished before the PNG is created, so a failed render leaves png_path untouched
  // by this function.
  HdrRendition rendition = TW_TRY(render_hdr_image(path, raw_path, size_check));
  const picture::Picture& p = rendition.picture;
  TW_TRY(write_rgba8_png(p.as<std::uint8_t>(), p.width, p.height, png_path));
  // A member of a local is not moved on return by itself, so the move is spelled out.
  return std::move(rendition.info);
}

}  // namespace tw::imgedit
