#include "core/pdf/image_object.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/pdf/write.h"
#include "core/picture/decode.h"
#include "core/picture/tone_map.h"

namespace tw::pdf {

namespace {

// The number of colour components the JPEG's frame header declares, or 0 when none is found
// before the picture data.
unsigned jpeg_components(ByteSpan d) {
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) return 0;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = std::size_t(d[at + 2]) << 8 | d[at + 3];
    // Start-of-frame markers C0..CF, except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return at + 9 < d.size() ? d[at + 9] : 0;
    if (marker == 0xDA || length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

}  // namespace

Result<ImageForPdf> decode_image_for_pdf(ByteSpan data) {
  auto decoded = picture::decode_picture(data);
  if (!decoded) return fail(std::string(kPictureUnreadablePrefix) + decoded.error().message);
  ImageForPdf out{std::move(decoded->picture), std::nullopt};
  const auto layout = out.picture.layout;
  // A CMYK file decodes to RGB too, but its own bytes are not RGB: only a file of one or three
  // components goes in as it is.
  const unsigned components =
      picture::sniff_format(data) == picture::Format::Jpeg ? jpeg_components(data) : 0;
  if ((layout == picture::Layout::Gray8 && components == 1) ||
      (layout == picture::Layout::Rgb8 && components == 3))
    out.jpeg.emplace(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

namespace {

QPDFObjectHandle image_dict(std::uint32_t w, std::uint32_t h, const char* colour_space) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colour_space));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return dict;
}

// A stream of `data` under `dict`, compressed where that pays.
QPDFObjectHandle pixel_stream(QPDF& qpdf, QPDFObjectHandle dict, std::string data) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf, std::move(data));
  for (const auto& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
  compress_stream(stream);
  return stream;
}

}  // namespace

QPDFObjGen add_image_object(QPDF& qpdf, const ImageForPdf& image) {
  const picture::Picture& pic = image.picture;
  if (image.jpeg) {
    const bool grey = !picture::has_alpha(pic.layout) && picture::channels_of(pic.layout) == 1;
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf);
    QPDFObjectHandle dict = image_dict(pic.width, pic.height, grey ? "/DeviceGray" : "/DeviceRGB");
    for (const auto& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
    stream.replaceStreamData(*image.jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                             QPDFObjectHandle::newNull());
    return qpdf.makeIndirectObject(stream).getObjGen();
  }
  std::string rgb, alpha;
  bool translucent = false;
  {
    // HDR pictures (linear floats of any range) are tone-mapped to sRGB as the HDR preview shows
    // them; every other picture takes the standard reduction to 8 bits.
    picture::Picture rgba;
    if (picture::depth_of(pic.layout) == picture::Depth::F32) {
      auto mapped = picture::tone_map_rgba8(pic.as<float>(), picture::channels_of(pic.layout), true);
      rgba = picture::Picture{pic.width, pic.height, picture::Layout::Rgba8, std::move(mapped.rgba)};
    } else {
      rgba = picture::to_rgba8(pic);
    }
    const auto samples = rgba.as<std::uint8_t>();
    const std::size_t n = rgba.pixel_count();
    rgb.resize(n * 3);
    alpha.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      rgb[i * 3] = char(samples[i * 4]);
      rgb[i * 3 + 1] = char(samples[i * 4 + 1]);
      rgb[i * 3 + 2] = char(samples[i * 4 + 2]);
      alpha[i] = char(samples[i * 4 + 3]);
      translucent = translucent || samples[i * 4 + 3] != 255;
    }
  }
  QPDFObjectHandle dict = image_dict(pic.width, pic.height, "/DeviceRGB");
  QPDFObjectHandle mask;
  if (translucent)
    mask = qpdf.makeIndirectObject(
        pixel_stream(qpdf, image_dict(pic.width, pic.height, "/DeviceGray"), std::move(alpha)));
  QPDFObjectHandle stream = pixel_stream(qpdf, dict, std::move(rgb));
  if (translucent) stream.getDict().replaceKey("/SMask", mask);
  return qpdf.makeIndirectObject(stream).getObjGen();
}

}  // namespace tw::pdf
