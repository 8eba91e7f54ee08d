#pragma once
// Pictures of an office package are embedded in the generated HTML and SVG, never handed out as
// files: every picture part becomes a data URI, read, recognised, encoded (and a metafile
// converted to SVG) once per request and kept in the package's image cache.

#include <memory>
#include <string>
#include <string_view>

#include "core/office/package/package.h"

namespace tw::office {

// The data URI of the picture part `part_name` (a resolved part name); null when the part is
// missing, over its limit or the request's budget, unreadable, or no picture this knows.
std::shared_ptr<const ImageDataUri> package_image_uri(OoxmlPackage& package,
                                                      std::string_view part_name);

// A PNG file without the gamma and chromaticity chunks before its first image data, which
// browsers apply and Office ignores; every other byte as it was.
std::string png_without_color_chunks(std::string_view png);

}  // namespace tw::office
