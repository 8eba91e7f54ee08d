/*
 * Shrinks a PDF by storing its pictures again as smaller JPEGs. Each stream object is tested
 * against strict conditions, decoded to 8-bit samples, reduced if its longest side is over the
 * limit, and encoded; the result is kept only if it saves enough. Replacements are collected first
 * and written into the document afterwards. A picture that fails a condition or cannot be read is
 * passed over, and the caller is not told which ones changed.
 */
#include "core/pdf/pictures.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <qpdf/Buffer.hh>
#include <set>

#include "core/pdf/protect.h"
#include "core/picture/jpeg_encode.h"
#include "core/picture/lanczos.h"

namespace tw::pdf {

namespace {

// Applies to the size stated in the PDF dictionary and again to the size in the JPEG header, since
// the two can differ.
constexpr std::uint64_t kMaxPixels = 80'000'000;
// 512 MiB, given to libjpeg's memory manager as its limit.
constexpr long kDecoderMemory = 536'870'912;

// mgr has to stay the first member: libjpeg hands back a pointer to it, and on_jpeg_error casts
// that to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process; the jump
// goes back to decode_into instead.
void on_jpeg_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
// Replaces the default, which prints messages to stderr.
void on_jpeg_message(j_common_ptr) {}

// Decodes into `out` (sized by the caller's checks); false on any failure. Kept free of C++
// objects with destructors, since a decoder error leaves through longjmp.
bool decode_into(const std::string& bytes, std::uint32_t max_w, std::uint32_t max_h, Pixels& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.output_message = on_jpeg_message;
  // Errors raised by the decoder calls below arrive here as a second return with the value 1. The
  // output may be half filled by then; decode_jpeg drops it.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kDecoderMemory;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The size is checked before anything of that size is made.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > max_w ||
      cinfo.image_height > max_h ||
      std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Gray stays at one channel and three-component pictures, YCbCr included, come out as RGB.
  // Anything else, such as four-component CMYK, is refused.
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    out.channels = 1;
  } else if (cinfo.num_components == 3) {
    cinfo.out_color_space = JCS_RGB;
    out.channels = 3;
  } else {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.data.resize(std::size_t{out.width} * out.height * static_cast<std::size_t>(out.channels));
  const std::size_t stride = std::size_t{out.width} * static_cast<std::size_t>(out.channels);
  // The library advances output_scanline as it delivers rows, which moves the target row and ends
  // the loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::uint8_t clamp_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

std::optional<Pixels> decode_jpeg(const std::string& bytes, std::uint32_t max_w,
                                  std::uint32_t max_h) {
  Pixels out;
  if (!decode_into(bytes, max_w, max_h, out)) return std::nullopt;
  return out;
}

std::optional<std::string> encode_jpeg(const Pixels& pixels, int quality) {
  if (pixels.channels != 1 && pixels.channels != 3) return std::nullopt;
  auto jpeg = picture::encode_jpeg(
      pixels.data, pixels.width, pixels.height,
      pixels.channels == 1 ? picture::JpegInput::Gray : picture::JpegInput::Rgb, quality);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

// Resizes in two passes, columns and then rows, which needs far fewer multiplications than a full
// two-dimensional filter. The middle picture stays in float, so rounding and clamping happen once,
// at the end.
Pixels lanczos3_resize(const Pixels& in, std::uint32_t width, std::uint32_t height) {
  const int c = in.channels;
  const auto across = picture::lanczos3_taps(in.width, width),
             down = picture::lanczos3_taps(in.height, height);
  // Across first: `height` stays, so the middle picture is width x in.height.
  std::vector<float> middle(std::size_t{width} * in.height * static_cast<std::size_t>(c));
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = in.data.data() + std::size_t{y} * in.width * c;
    for (std::uint32_t x = 0; x < width; ++x)
      for (int k = 0; k < c; ++k) {
        float sum = 0;
        // The tap for output column x holds the first source column it reads and one weight for
        // each column from there on.
        const picture::LanczosTap& t = across[x];
        for (std::size_t j = 0; j < t.weights.size(); ++j)
          sum += t.weights[j] * row[(t.first + j) * c + k];
        middle[(std::size_t{y} * width + x) * c + k] = sum;
      }
  }
  Pixels out{width, height, c, std::vector<std::uint8_t>(std::size_t{width} * height * c)};
  for (std::uint32_t y = 0; y < height; ++y) {
    // One tap serves the whole output row; the sum now runs down a column of the middle picture,
    // whose rows are already width pixels long.
    const picture::LanczosTap& t = down[y];
    for (std::uint32_t x = 0; x < width; ++x)
      for (int k = 0; k < c; ++k) {
        float sum = 0;
        for (std::size_t j = 0; j < t.weights.size(); ++j)
          sum += t.weights[j] * middle[((t.first + j) * width + x) * c + k];
        out.data[(std::size_t{y} * width + x) * c + k] = clamp_byte(sum);
      }
  }
  return out;
}

// Returns the sample count per pixel for the colour spaces handled here: device RGB and gray, and
// ICC profiles with an /N of 1 or 3. Others, such as Indexed or CMYK, give nothing, and so does an
// object that qpdf throws on.
std::optional<int> image_components(QPDFObjectHandle cs) {
  try {
    if (cs.isNameAndEquals("/DeviceRGB")) return 3;
    if (cs.isNameAndEquals("/DeviceGray")) return 1;
    if (cs.isArray() && cs.getArrayNItems() >= 2 &&
        cs.getArrayItem(0).isNameAndEquals("/ICCBased")) {
      QPDFObjectHandle profile = cs.getArrayItem(1);
      if (!profile.isStream()) return std::nullopt;
      QPDFObjectHandle n = profile.getDict().getKey("/N");
      if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3))
        return static_cast<int>(n.getIntValue());
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {

// A finished replacement waiting to be written: the stream to change, its new data and the size
// that data has after any reduction.
struct Candidate {
  QPDFObjectHandle stream;
  std::string jpeg;
  std::uint32_t width = 0, height = 0;
};

// Returns a replacement for one object, or nothing when it should stay as it is. The dictionary
// checks come first, so stream data is not read for objects they already rule out.
std::optional<Candidate> picture_candidate(QPDFObjectHandle object,
                                           const std::set<QPDFObjGen>& excluded,
                                           const PictureMode& mode) {
  if (excluded.contains(object.getObjGen()) || !object.isStream()) return std::nullopt;
  QPDFObjectHandle dict = object.getDict();
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return std::nullopt;
  // The presence of the key is enough, whatever its value. A colour-key /Mask, for one, compares
  // exact sample values, which lossy coding changes.
  for (const char* key : {"/ImageMask", "/Mask", "/Decode"})
    if (dict.hasKey(key)) return std::nullopt;
  QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
  if (!bpc.isInteger() || bpc.getIntValue() != 8) return std::nullopt;
  // /Matte means the colours were blended with the mask beforehand and both have the same size, so
  // reducing the picture alone would break the pair.
  if (dict.hasKey("/SMask")) {
    QPDFObjectHandle smask = dict.getKey("/SMask");
    if (!smask.isStream() || smask.getDict().hasKey("/Matte")) return std::nullopt;
  }
  const auto channels = image_components(dict.getKey("/ColorSpace"));
  if (!channels) return std::nullopt;
  QPDFObjectHandle wv = dict.getKey("/Width"), hv = dict.getKey("/Height");
  if (!wv.isInteger() || !hv.isInteger()) return std::nullopt;
  const long long w = wv.getIntValue(), h = hv.getIntValue();
  // Both sides fit in 32 bits by the time they are multiplied, so the unsigned 64-bit product
  // cannot overflow.
  if (w < 1 || h < 1 || w > 0xFFFFFFFFLL || h > 0xFFFFFFFFLL ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
    return std::nullopt;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  // An array holding one filter means the same as the bare name. Longer chains and streams without
  // a filter are refused by the next check.
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  if (!filter.isName()) return std::nullopt;
  // The bytes as stored, with the filter still applied: the JPEG decoder's input and the size the
  // new data has to beat.
  auto raw = object.getRawStreamData();
  const std::string stored(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  Pixels pixels;
  if (filter.getName() == "/DCTDecode") {
    auto decoded =
        decode_jpeg(stored, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // The decoder only enforces upper limits, so a smaller JPEG, or one whose channels disagree
    // with the colour space, is turned away here.
    if (!decoded || decoded->channels != *channels || decoded->width != w || decoded->height != h)
      return std::nullopt;
    pixels = std::move(*decoded);
  } else if (filter.getName() == "/FlateDecode") {
    auto data = object.getStreamData(qpdf_dl_generalized);
    // Samples are 8 bits wide and rows have no padding, so the size must match exactly: 100 x 50
    // in RGB is 15000 bytes.
    if (data->getSize() != static_cast<std::size_t>(w * h * *channels)) return std::nullopt;
    pixels = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), *channels,
              std::vector<std::uint8_t>(data->getBuffer(), data->getBuffer() + data->getSize())};
  } else {
    return std::nullopt;
  }
  const double m = mode.longest_side;
  // Pictures within the limit keep their size. With a limit of 2000, 4000 x 3000 gives r = 0.5 and
  // 2000 x 1500; the floor of 1 keeps a very thin picture from rounding to a side of 0.
  if (std::max(w, h) > static_cast<long long>(mode.longest_side)) {
    const double r = std::min(m / w, m / h);
    const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(r * w)));
    const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(r * h)));
    pixels = lanczos3_resize(pixels, nw, nh);
  }
  auto jpeg = encode_jpeg(pixels, mode.quality);
  // The new data must save more than about a tenth: for 1000 stored bytes, 899 is accepted and 900
  // is not.
  if (!jpeg || jpeg->size() + stored.size() / 10 >= stored.size()) return std::nullopt;
  return Candidate{object, std::move(*jpeg), pixels.width, pixels.height};
}

}  // namespace

void recompress_pictures(QPDF& qpdf, const PictureMode& mode) {
  // A soft mask is itself a gray image stream and could pass as a picture. All masks are gathered
  // before any object is tested, because a mask may come earlier in the list than the picture
  // using it.
  std::set<QPDFObjGen> excluded;
  std::vector<QPDFObjectHandle> objects;
  try {
    objects = qpdf.getAllObjects();
    for (auto& o : objects)
      if (o.isStream()) {
        QPDFObjectHandle smask = o.getDict().getKey("/SMask");
        if (smask.isIndirect()) excluded.insert(smask.getObjGen());
      }
  } catch (const std::exception&) {
    // Nothing has been changed yet, so the document stays as it was.
    return;
  }
  std::vector<Candidate> found;
  for (auto& o : objects) {
    try {
      if (auto c = picture_candidate(o, excluded, mode)) found.push_back(std::move(*c));
    } catch (const std::exception&) {
      // An image the reader cannot give stays as it is.
    }
  }
  for (auto& c : found) {
    try {
      if (!c.stream.isStream()) continue;
      QPDFObjectHandle dict = c.stream.getDict();
      // /ColorSpace can stay, since the new JPEG has the channel count it calls for. A soft mask
      // also keeps its own size, as PDF stretches picture and mask over the same area.
      dict.replaceKey("/Width", QPDFObjectHandle::newInteger(c.width));
      dict.replaceKey("/Height", QPDFObjectHandle::newInteger(c.height));
      // These parameters belong to the former filter, such as a Flate predictor, and do not apply
      // to JPEG data.
      dict.removeKey("/DecodeParms");
      c.stream.replaceStreamData(c.jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                                 QPDFObjectHandle::newNull());
    } catch (const std::exception&) {
    }
  }
}

}  // namespace tw::pdf
