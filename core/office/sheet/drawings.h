#pragma once
// What a worksheet's drawing lays over its grid: pictures as data URIs, slicers as static HTML
// boxes of their buttons, and shapes, groups, connectors and charts as SVG images, each placed
// at its anchor; what cannot be shown is counted so the sheet can say so.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/office/drawing/colors.h"
#include "core/office/package/package.h"
#include "core/office/sheet/sheet.h"
#include "core/xml/tree.h"

namespace tw::office::sheet {

inline constexpr std::size_t kMaxDrawingAnchors = 200;
inline constexpr std::size_t kMaxSlicerParts = 64;
inline constexpr std::size_t kMaxOverlayHtml = 50'331'648;
inline constexpr std::size_t kMaxSlicerItems = 10'000;
inline constexpr std::size_t kMaxSlicerItemsShown = 500;

// ---- slicers ----

struct SlicerItem {
  std::string text;
  bool selected = false;
  bool no_data = false;
};

struct SlicerModel {
  std::vector<SlicerItem> items;
  std::optional<std::string> caption;
  std::uint32_t columns = 1;
  double item_height = 26;  // CSS pixels
  std::uint32_t accent = 0xFF4472C4;
  bool dark = false;
};

// What a slicer is read with: the workbook's theme, the slicer's name as the drawing gives it,
// and the package with its workbook part (whose slicer caches and pivot caches hold the items).
struct SlicerContext {
  const OfficeTheme& theme;
  std::string_view name;
  OoxmlPackage& package;
  std::string_view workbook_part;
};

// The targets of a part's internal relationships of `type`, by Id in byte order, the first 64.
std::vector<std::string> rels_targets_by_id(const PartRels& rels, std::string_view type);

// The first `slicer` element, among the roots' children of the parts in order, whose name is
// `name` exactly.
const xml::XmlNode* find_slicer(std::span<const std::shared_ptr<const xml::XmlTree>> parts,
                                std::string_view name);

// The slicer element's attributes read with its cache into the caption, layout, colours and
// buttons. Never fails: what is missing shortens the items or takes its default.
SlicerModel render_slicer(const SlicerContext& context, std::span<const xml::XmlAttr> attributes);

// The box of a slicer of `width` × `height` CSS pixels.
std::string slicer_html(const SlicerModel& model, double width, double height);

// ---- anchors ----

// The text of an element as a signed 64-bit decimal, white space around it allowed.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// A `from` or `to` marker; none without a readable, non-negative column and row.
std::optional<SheetMarker> anchor_marker(const xml::XmlNode* marker);

// The anchor's object is marked hidden.
bool anchor_hidden(const xml::XmlNode& anchor);

// The element drawn as SVG for an anchor: a shape, group or connector, or a chart's frame.
const xml::XmlNode* anchor_drawable(const xml::XmlNode& anchor);

// What one kept anchor shows: a picture's data URI, a slicer, or the anchor's number among the
// drawing's anchors for an object drawn as SVG.
using DrawingContent = std::variant<std::string, SlicerModel, std::size_t>;

struct SheetDrawings {
  std::vector<SheetAnchor> anchors;
  std::vector<DrawingContent> contents;
  // Objects of the drawing the preview leaves out.
  std::uint64_t skipped = 0;
};

// The objects of the sheet's drawing (`drawing` parsed from `drawing_part`), with the slicer
// parts of the sheet `sheet_part`.
SheetDrawings collect_sheet_drawings(OoxmlPackage& package, std::string_view workbook_part,
                                     std::string_view sheet_part, std::string_view drawing_part,
                                     const xml::XmlNode& drawing, const OfficeTheme& theme);

// The grid HTML with the objects laid over it at their positions (one per anchor, from the
// grid); objects that do not render add to `drawings.skipped`. Unchanged when nothing is placed.
std::string lay_over_drawings(std::string grid_html, SheetDrawings& drawings,
                              std::span<const AnchorPosition> positions,
                              std::shared_ptr<OoxmlPackage> package,
                              std::string_view workbook_part, std::string_view drawing_part,
                              const xml::XmlNode& drawing);

}  // namespace tw::office::sheet
