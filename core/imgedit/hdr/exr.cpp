// OpenEXR read from memory through the library's stream interface, to RGB floats.
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>

#include "core/imgedit/hdr/hdr_image.h"
#include "core/picture/decode.h"

namespace tw::imgedit {

namespace {

// Calls from the library are served out of a borrowed span, which must outlive the stream. at_
// never passes bytes_.size(), as both read and seekg check before moving it.
class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes)
      : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    // n is tested for being negative first, since the cast would turn -1 into a huge count. The
    // subtraction cannot wrap while at_ stays within the span.
    if (n < 0 || std::uint64_t(n) > bytes_.size() - at_)
      throw std::runtime_error("unexpected end of file");
    std::memcpy(c, bytes_.data() + at_, std::size_t(n));
    at_ += std::uint64_t(n);
    return at_ < bytes_.size();
  }
  std::uint64_t tellg() override { return at_; }
  void seekg(std::uint64_t pos) override {
    if (pos > bytes_.size()) throw std::runtime_error("seek past the end of file");
    at_ = pos;
  }
  void clear() override {}

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

}  // namespace

bool looks_like_exr(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2f && bytes[2] == 0x31 &&
         bytes[3] == 0x01;
}

Result<FloatPicture> decode_exr_rgb(std::span<const std::uint8_t> bytes) {
  if (!looks_like_exr(bytes)) return fail(std::string(picture::kUnknownFormatText));
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i window = file.dataWindow();
    // Worked in 64 bits: a window from -2^31 to 2^31 - 1 is 2^32 wide, which would overflow an int
    // but is refused by the range test below.
    const std::int64_t w64 = std::int64_t(window.max.x) - window.min.x + 1;
    const std::int64_t h64 = std::int64_t(window.max.y) - window.min.y + 1;
    if (w64 <= 0 || h64 <= 0 || w64 > 0xffffffff || h64 > 0xffffffff)
      return fail(std::string(kHdrSizeInvalidText));
    const auto width = std::uint32_t(w64), height = std::uint32_t(h64);
    if (auto refused = picture::check_image_dimensions(width, height)) return fail(*refused);
    // The half RGBA rows the library fills and the float copy, within the codec's budget.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels * (8 + 12) > kHdrCodecMemoryLimit) return fail(std::string(kHdrSizeInvalidText));
    Imf::Array2D<Imf::Rgba> halfs(height, width);
    // The library looks for pixel (x, y) at base + x + y * width in window coordinates, so the
    // base is moved back by the window's corner. With min (10, 5) and width 100 it moves by 510,
    // and pixel (10, 5) lands on halfs[0][0].
    file.setFrameBuffer(&halfs[0][0] - std::ptrdiff_t(window.min.x) -
                            std::ptrdiff_t(window.min.y) * std::ptrdiff_t(width),
                        1, width);
    file.readPixels(window.min.y, window.max.y);
    FloatPicture out{width, height, {}};
    out.rgb.resize(pixels * 3);
    float* o = out.rgb.data();
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const Imf::Rgba& p = halfs[y][x];
        *o++ = float(p.r), *o++ = float(p.g), *o++ = float(p.b);
      }
    return out;
  } catch (const std::exception& e) {
    // Exceptions from the library, from MemoryStream or from a failed allocation end here as an
    // error result.
    return fail(std::string(e.what()));
  }
}

}  // namespace tw::imgedit
