#pragma once
// The image editor's edits as an ordered list of operations, read from the page's JSON and applied
// to a decoded picture: turns, mirrors, crops, resizes, the straightening of a photographed
// document, hidden areas (mosaic, blur or fill in rectangles, ellipses or brush strokes) and the
// drawing layers the page rendered itself. The source file is never touched here; each command
// decodes the source, applies the list and does with the result what it is for.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/picture/picture.h"

namespace tw::imgedit {

// ---- The list as the page sends it ----

struct Point {
  double x = 0;
  double y = 0;
};

struct Mosaic {
  std::uint32_t block = 0;  // cell size in pixels
};
struct Blur {
  float radius = 0;  // pixels; the Gaussian's sigma is half of it
};
struct Fill {
  std::array<std::uint8_t, 4> rgba{};
};
// The style of a hidden area, tagged by "k".
using Kind = std::variant<Mosaic, Blur, Fill>;

enum class RedactShape : std::uint8_t { Rect, Ellipse };

struct Rotate {
  std::uint16_t deg = 0;
};
struct Flip {
  bool horizontal = false;
};
struct Crop {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
struct Resize {
  std::uint32_t w = 0, h = 0;
};
struct Document {
  std::array<Point, 4> points{};  // top left, top right, bottom right, bottom left
  std::uint32_t w = 0, h = 0;
};
struct RedactBrush {
  std::vector<Point> points;
  double width = 0;
  Kind kind;
  std::uint32_t feather = 0;
};
struct Redact {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  RedactShape shape = RedactShape::Rect;
  Kind kind;
  std::uint32_t radius = 0;
  std::uint32_t feather = 0;
};
struct Overlay {
  std::string png;  // base64 of a PNG the size of the picture
};
struct Layer {
  std::string png;
  std::string name;  // used only when the result is saved as a layered document
};

// One operation, tagged by "t"; the alternatives in the order of the tag list.
using Op = std::variant<Rotate, Flip, Crop, Resize, Document, RedactBrush, Redact, Overlay, Layer>;

// The tags in variant order.
inline constexpr std::array<std::string_view, 9> kOpTags = {
    "rotate", "flip", "crop", "resize", "document", "redactBrush", "redact", "overlay", "layer"};

// The list from an already parsed value (the command's "ops" argument). The reader checks the
// JSON types and the readers' ranges only; what an operation may do is checked when it is
// applied. Keys that are no field of the operation are ignored. A parsed value cannot show a key
// given twice: callers that hold the text use parse_edit_ops, or refuse repeated keys themselves.
Result<std::vector<Op>> read_edit_ops(const json& value);

// The list from JSON text, refusing a key repeated in any object.
Result<std::vector<Op>> parse_edit_ops(std::string_view text);

// ---- Applying the list ----

// The operations in order, each to the result of the one before; the first refusal ends it.
Result<picture::Picture> apply_edit_ops(picture::Picture picture, std::span<const Op> ops);

// The single kernels behind the operations, for callers that need one alone.
Result<picture::Picture> rotate_picture(picture::Picture picture, std::uint16_t deg);
picture::Picture flip_picture(picture::Picture picture, bool horizontal);
Result<picture::Picture> crop_picture(const picture::Picture& picture, const Crop& box);
// Three-lobed Lanczos to exactly w × h; the same size returns the picture as it is.
Result<picture::Picture> resize_picture(picture::Picture picture, std::uint32_t w,
                                        std::uint32_t h);

// A hidden area as the redaction filter takes it: the bounding box, and either a shape with its
// corner radius or a brush stroke with its width; the soft edge lies outside the shape.
struct RedactArea {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  RedactShape shape = RedactShape::Rect;
  std::optional<std::vector<Point>> stroke;  // set for a brush stroke
  double stroke_width = 0;
  std::uint32_t radius = 0;
  std::uint32_t feather = 0;
};

// Checks the area and the style and hides the area; the result is RGBA of the picture's depth.
Result<picture::Picture> redact_area(picture::Picture picture, const RedactArea& area,
                                     const Kind& kind);
// Turns a stroke into an area (its points' box grown by half the width, clipped to the picture)
// and hides it.
Result<picture::Picture> redact_brush(picture::Picture picture, std::span<const Point> points,
                                      double width, const Kind& kind, std::uint32_t feather);

// The coverage of one pixel by an area: 1 inside the shape, 0 beyond the soft edge.
double redaction_coverage(const RedactArea& area, std::uint32_t column, std::uint32_t row);
// The pixel work of one redaction on an RGBA picture whose area and style were checked.
picture::Picture apply_redaction(picture::Picture rgba, const RedactArea& area, const Kind& kind);

// The PNG of a drawing layer as RGBA 8-bit of exactly this size.
Result<picture::Picture> decode_base64_image(std::string_view base64, std::uint32_t width,
                                             std::uint32_t height);
// Decodes the layer at the picture's size and draws it over the picture (straight alpha).
Result<picture::Picture> apply_overlay(picture::Picture picture, std::string_view base64);
// Draws an RGBA 8-bit layer of the picture's size over it; the result is RGBA of its depth.
picture::Picture composite_layer(picture::Picture picture, const picture::Picture& layer);

// True when the corners lie within 0..largest and run clockwise on screen at every corner.
bool check_document_quad(const std::array<Point, 4>& corners, double largest_x, double largest_y);
// The quadrilateral straightened onto an upright picture of width × height.
Result<picture::Picture> correct_document(const picture::Picture& picture,
                                          const std::array<Point, 4>& corners,
                                          std::uint32_t width, std::uint32_t height);

// The projective map from the unit square onto a quadrilateral.
struct QuadMap {
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
};
// Bilinear resampling of the picture through the map, in its own layout.
picture::Picture warp_document_quad(const picture::Picture& picture, const QuadMap& map,
                                    std::uint32_t width, std::uint32_t height);

// ---- Texts ----

inline constexpr std::string_view kRotateText = "只能旋轉 90 / 180 / 270 度(收到 {})";
inline constexpr std::string_view kCropText = "裁切範圍超出圖片({}×{})";
inline constexpr std::string_view kRedactAreaText = "打碼範圍超出圖片({}×{})";
inline constexpr std::string_view kMosaicText = "馬賽克格子要在 1 到 {} 像素之間";
inline constexpr std::string_view kBlurText = "模糊程度要在 0 到 {} 像素之間";
inline constexpr std::string_view kRadiusFeatherText =
    "打碼的圓角要在 0 到 {}、柔邊要在 0 到 {} 像素之間";
inline constexpr std::string_view kBrushText =
    "打碼筆刷的資料不正確(最多 {} 點、粗細 1 到 {} 像素)";
inline constexpr std::string_view kLayerDataText = "標註圖層的資料不完整";
inline constexpr std::string_view kLayerSizeText = "標註圖層的大小({}×{})和圖片({}×{})不同";
inline constexpr std::string_view kDocumentCornersText =
    "文件四角必須在圖片內，並依左上、右上、右下、左下排列。";

inline constexpr std::uint32_t kMaxMosaicBlock = 512;
inline constexpr float kMaxBlurRadius = 200;
inline constexpr std::uint32_t kMaxCornerRadius = 4096;
inline constexpr std::uint32_t kMaxFeather = 500;
inline constexpr std::size_t kMaxBrushPoints = 20000;
inline constexpr double kMaxBrushWidth = 2000;
// The most pixel data a drawing layer may decode to.
inline constexpr std::uint64_t kMaxLayerBytes = std::uint64_t{512} << 20;

}  // namespace tw::imgedit
