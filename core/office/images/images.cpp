/*
 * Turns a picture part into a data URI with its size, trying the cheap header check first and the
 * metafile conversion only when that finds nothing. Results go into the package's cache under the
 * part name, including null, so a part that can't be shown is not read or charged again. PNG files
 * pass through the chunk filter before they are encoded.
 */
#include "core/office/images/images.h"

#include <cstdint>

#include "base/base64.h"
#include "core/office/metafile/metafile.h"
#include "core/office/sniff/sniff.h"

namespace tw::office {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

std::uint64_t be32(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Takes the bytes by value because a PNG is replaced by its filtered copy before encoding.
std::shared_ptr<const ImageDataUri> image_of(std::string bytes) {
  if (const auto type = sniff_image(bytes)) {
    if (type->mime == "image/png" && bytes.starts_with(kPngSignature))
      bytes = png_without_color_chunks(bytes);
    return std::make_shared<const ImageDataUri>(
        ImageDataUri{"data:" + std::string(type->mime) + ";base64," + base64_encode(bytes),
                     type->width, type->height});
  }
  if (auto svg = emf_to_svg(bytes))
    return std::make_shared<const ImageDataUri>(ImageDataUri{
        "data:image/svg+xml;base64," + base64_encode(svg->svg), svg->width, svg->height});
  return nullptr;
}

}  // namespace

// Needs at least the 8 signature bytes, which image_of checks before the call; without them the
// size subtraction below would wrap around.
std::string png_without_color_chunks(std::string_view png) {
  std::string out(png.substr(0, kPngSignature.size()));
  std::size_t at = kPngSignature.size();
  // The first chunk needs its 12 bytes of frame; after it, a chunk is looked at while its length
  // and type (the 4 bytes read first) are there at all.
  for (bool first = true; first ? png.size() - at >= 12 : png.size() - at >= 4; first = false) {
    const std::uint64_t end = at + be32(png, at) + 12;  // 64 bits: no length wraps around
    // A chunk that runs past the end stops the walk, and the rest is copied unchanged after the
    // loop.
    if (end > png.size()) break;
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IDAT") break;
    if (type != "gAMA" && type != "cHRM") out += png.substr(at, end - at);
    at = end;
  }
  out += png.substr(at);
  return out;
}

std::shared_ptr<const ImageDataUri> package_image_uri(OoxmlPackage& package,
                                                      std::string_view part_name) {
  auto& cache = package.image_cache();
  const std::string key(part_name);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::shared_ptr<const ImageDataUri> image;
  if (auto bytes = package.zip_read_budgeted(part_name, kPartEntryBytes))
    image = image_of(std::move(*bytes));
  cache.emplace(key, image);
  return image;
}

}  // namespace tw::office
