// OpenEXR, read from memory through the library's stream interface into RGB or RGBA floats. The
// library is told the largest picture and tile sizes the picture limits allow, so a header that
// claims more is refused while the header is read, before any table or row is allocated; the size
// then passes the same check and decode budget as every other format.
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <stdexcept>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

namespace {

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes)
      : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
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

void bound_library_sizes() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::Header::setMaxImageSize(int(kMaxSide), int(kMaxSide));
    Imf::Header::setMaxTileSize(int(kMaxSide), int(kMaxSide));
  });
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The size the header's data window claims, read from the attribute list of a single-part file
// before the library sees it, so that an oversized claim gets the picture size refusal. None when
// the header cannot be walked: the library then reports it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> claimed_size(
    std::span<const std::uint8_t> b) {
  const auto text_end = [&](std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < b.size() && i < from + 256; ++i)
      if (b[i] == 0) return i;
    return std::nullopt;
  };
  std::size_t at = 8;
  for (int attributes = 0; attributes < 1024; ++attributes) {
    const auto name_end = text_end(at);
    if (!name_end || *name_end == at) return std::nullopt;
    const auto type_end = text_end(*name_end + 1);
    if (!type_end || b.size() - *type_end < 5) return std::nullopt;
    const std::uint64_t size = le32(b, *type_end + 1);
    const std::size_t value = *type_end + 5;
    if (size > b.size() - value) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(b.data() + at), *name_end - at);
    if (name == "dataWindow" && size == 16) {
      const auto s32 = [&](std::size_t o) { return std::int64_t(std::int32_t(le32(b, value + o))); };
      const auto side = [](std::int64_t v) {
        return v <= 0 ? 0u : v > std::int64_t(UINT32_MAX) ? UINT32_MAX : std::uint32_t(v);
      };
      return std::pair{side(s32(8) - s32(0) + 1), side(s32(12) - s32(4) + 1)};
    }
    at = value + std::size_t(size);
  }
  return std::nullopt;
}

}  // namespace

bool looks_like_exr(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2f && bytes[2] == 0x31 &&
         bytes[3] == 0x01;
}

Result<Decoded> decode_exr(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  if (!looks_like_exr(bytes)) return fail(std::string(kUnknownFormatText));
  bound_library_sizes();
  if (auto claimed = claimed_size(bytes))
    if (auto refusal = detail::refuse_claimed_size(claimed->first, claimed->second, options))
      return fail(std::move(*refusal));
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i window = file.dataWindow();
    const std::int64_t w64 = std::int64_t(window.max.x) - window.min.x + 1;
    const std::int64_t h64 = std::int64_t(window.max.y) - window.min.y + 1;
    const auto side = [](std::int64_t v) {
      return v <= 0 ? 0u : v > std::int64_t(UINT32_MAX) ? UINT32_MAX : std::uint32_t(v);
    };
    const std::uint32_t width = side(w64), height = side(h64);
    if (auto refusal = detail::refuse_claimed_size(width, height, options))
      return fail(std::move(*refusal));
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    const Layout layout = alpha ? Layout::Rgba32F : Layout::Rgb32F;
    // The half RGBA rows the library fills beside the float picture made from them.
    const auto lease = detail::budget_for(options).acquire(
        std::uint64_t(width) * height * 8 +
        detail::whole_decode_bytes(width, height, pixel_bytes(layout), options));
    Picture picture = Picture::zeroed(width, height, layout);
    {
      Imf::Array2D<Imf::Rgba> halfs(height, width);
      file.setFrameBuffer(&halfs[0][0] - std::ptrdiff_t(window.min.x) -
                              std::ptrdiff_t(window.min.y) * std::ptrdiff_t(width),
                          1, width);
      file.readPixels(window.min.y, window.max.y);
      float* o = picture.as<float>().data();
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          const Imf::Rgba& p = halfs[y][x];
          *o++ = float(p.r), *o++ = float(p.g), *o++ = float(p.b);
          if (alpha) *o++ = float(p.a);
        }
    }
    return detail::hand_over_whole(std::move(picture), alpha, options);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace tw::picture
