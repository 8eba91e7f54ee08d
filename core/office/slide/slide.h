#pragma once
// One slide of a presentation package drawn as one self-contained SVG document, with what the
// viewer shows around it: the size, the speaker notes, whether the slide is hidden in a show, its
// transition, where its audio and video sit and where its editable boxes are.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/package/package.h"

namespace tw::office {

struct SlideTransition {
  std::string kind;
  std::string dir;
  std::uint32_t ms = 0;
};
inline auto record_fields(const SlideTransition*) {
  return record<SlideTransition>("SlideTransition", field("kind", &SlideTransition::kind),
                                 field("dir", &SlideTransition::dir),
                                 field("ms", &SlideTransition::ms));
}

// Audio or video on a slide: its part under ppt/media/ and its frame as fractions of the slide.
struct SlideMedia {
  std::string kind;  // "audio" or "video"
  std::string part;
  double x = 0, y = 0, w = 0, h = 0;
};
inline auto record_fields(const SlideMedia*) {
  return record<SlideMedia>("SlideMedia", field("kind", &SlideMedia::kind),
                            field("part", &SlideMedia::part), field("x", &SlideMedia::x),
                            field("y", &SlideMedia::y), field("w", &SlideMedia::w),
                            field("h", &SlideMedia::h));
}

// An editable box: the shape's id (-1 without one), its frame as fractions of the slide, and for
// a table its column widths and row heights as fractions of the box.
struct SlideBox {
  std::int64_t shape = -1;
  double x = 0, y = 0, w = 0, h = 0;
  std::vector<double> cols;
  std::vector<double> rows;
};
inline auto record_fields(const SlideBox*) {
  return record<SlideBox>("SlideBox", field("shape", &SlideBox::shape),
                          field("x", &SlideBox::x), field("y", &SlideBox::y),
                          field("w", &SlideBox::w), field("h", &SlideBox::h),
                          field("cols", &SlideBox::cols), field("rows", &SlideBox::rows));
}

struct SlideSvg {
  std::string svg;
  double width = 0;   // points
  double height = 0;  // points
  std::string notes;
  bool hidden = false;
  std::optional<SlideTransition> transition;
  std::vector<SlideMedia> media;
  std::vector<SlideBox> boxes;
};
inline auto record_fields(const SlideSvg*) {
  return record<SlideSvg>("SlideSvg", field("svg", &SlideSvg::svg),
                          field("width", &SlideSvg::width), field("height", &SlideSvg::height),
                          field("notes", &SlideSvg::notes), field("hidden", &SlideSvg::hidden),
                          field("transition", &SlideSvg::transition),
                          field("media", &SlideSvg::media), field("boxes", &SlideSvg::boxes));
}

// At most this many slides of a deck can be shown (indices 0 to 149).
inline constexpr std::uint32_t kMaxSlideIndex = 149;
// The output of one slide (body and definitions together).
inline constexpr std::size_t kSlideOutputBytes = 100'663'296;
// Shape-tree children visited per request, over every layer and group.
inline constexpr std::uint32_t kSlideElementLimit = 6000;

// The command body: a .pptx by its extension, through the open gate, slide `index` drawn.
// Errors are "OPEN_FORMAT_REFUSED" and "OFFICE_PREVIEW_LIMIT".
Result<SlideSvg> slide_to_svg(std::string_view path, std::uint64_t index);

// The same over a package opened already (the fuzz target and the tests use it).
Result<SlideSvg> slide_package_to_svg(std::shared_ptr<OoxmlPackage> package, std::uint64_t index);

// One object of a worksheet's drawing (its `sp`, `cxnSp`, `pic`, `grpSp` or `graphicFrame`
// element) as an SVG document for an anchor of `width` × `height` CSS pixels: the object
// stretched over the anchor, a chart frame's chart filling it, 4 pixels of margin on every side.
// The workbook part's theme colours it. None when it draws nothing or its markup is over the
// output limit. The package's caches carry over from object to object.
std::optional<std::string> drawing_object_svg(std::shared_ptr<OoxmlPackage> package,
                                              std::string_view workbook_part,
                                              std::string_view drawing_part,
                                              const xml::XmlNode& element, double width,
                                              double height);

}  // namespace tw::office
