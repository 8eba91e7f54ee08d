#pragma once
// Windows metafile pictures (EMF, and WMF with or without its placeable header) played into one
// self-contained SVG document, for previews: browsers cannot show metafiles. The player keeps
// the part of a GDI device context that a picture needs (pens, brushes, fonts, the coordinate
// mapping, the save stack), writes shapes as paths, text as text elements and bitmaps as
// embedded BMP, PNG or JPEG images, and leaves out clipping, most raster operations, palettes,
// regions and EMF+ comments. A malformed record ends the picture with what was drawn by then.

#include <optional>
#include <string>
#include <string_view>

namespace tw::office {

struct MetafileSvg {
  std::string svg;   // the whole document, root element first
  double width = 0;  // CSS pixels, as computed (not clamped)
  double height = 0;
};

// None for bytes that are no metafile, and for a picture that draws nothing or has no usable
// size. Uses nothing but its argument, so calls may run on any number of threads.
std::optional<MetafileSvg> emf_to_svg(std::string_view bytes);

// A number with at most six decimals (the viewBox and transform matrices), written as
// `fmt_num` writes two.
std::string fmt_num6(double value);

}  // namespace tw::office
