#pragma once
// Layered picture documents (version 1, RGB or grey, 8 or 16 bits) read from memory: the merged
// image, or, for a document this program wrote, its first layer (the picture without the
// annotations) and the re-editable objects stored beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/picture/picture.h"

namespace tw::imgedit {

inline constexpr std::string_view kPsbUnsupportedText = "還不支援大型文件格式(PSB)";
inline constexpr std::string_view kPsdColourModeText =
    "只支援 RGB 或灰階的 PSD(這個檔案是 CMYK、Lab、索引色或其他色彩模式)";
inline constexpr std::string_view kPsdDepthText = "只支援 8 或 16 位元的 PSD";
// A document file larger than this is refused before any of it is read.
inline constexpr std::uint64_t kMaxPsdFileBytes = std::uint64_t{2} << 30;  // 2 GiB
inline constexpr std::string_view kPsdTooLargeText = "圖片尺寸過大或無效";

// The resource that carries our re-editable objects, and the mark its data begins with.
inline constexpr std::uint16_t kPayloadResourceId = 4046;
inline constexpr std::string_view kPayloadMark = "TWIMG1\n";
inline constexpr std::size_t kMaxPayloadBytes = 16777216;

struct PsdImage {
  picture::Picture picture;  // RGBA 8-bit
  std::optional<std::string> payload;
};

// The document's picture: its first layer when `prefer_base_layer` is set and the document is
// one of ours (RGB, 8 bits, with a payload), else its merged image.
Result<PsdImage> read_psd(std::string_view bytes, bool prefer_base_layer);

// Our payload, when the document carries one; none at any inconsistency.
std::optional<std::string> find_psd_payload(std::string_view bytes);

// The first layer as RGBA 8-bit, when it covers the whole document and reads cleanly. `at` is
// the offset of the layer and mask section's data.
std::optional<picture::Picture> read_psd_base_layer(std::string_view bytes, std::size_t at,
                                                    std::uint32_t width, std::uint32_t height);

// PackBits: appends the unpacked bytes to `out`; true only when exactly `expected` bytes came.
bool unpack_bits(std::string_view packed, std::size_t expected, std::vector<std::uint8_t>& out);

}  // namespace tw::imgedit

namespace tw::imgedit {

inline constexpr std::string_view kPsdMaxSizeText = "PSD 的圖片最大 {}×{}";
inline constexpr std::string_view kMergedSizeText = "合併後的圖片大小不對";
inline constexpr std::string_view kPayloadTooLargeText = "可再編輯的資料太大";

struct PsdLayer {
  std::string name;
  picture::Picture picture;  // RGBA 8-bit
  std::int32_t x = 0, y = 0;
};

// A layered document: `base` as the bottom layer, each drawing layer above it cropped to its
// visible pixels (fully transparent ones left out), the merged picture for readers of no layers,
// and the payload in a resource of its own. The pictures are RGBA 8-bit.
Result<std::string> write_psd(const picture::Picture& base, std::string_view base_name,
                              const std::vector<PsdLayer>& layers, const picture::Picture& merged,
                              std::optional<std::string_view> payload);

// PackBits rows of one channel (0 red .. 3 alpha) of an RGBA 8-bit picture.
std::vector<std::string> pack_bits_channel(const picture::Picture& rgba, unsigned channel);

}  // namespace tw::imgedit
