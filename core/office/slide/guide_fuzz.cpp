// Fuzz target: any bytes as a custom geometry element, and as a preset's adjust values, evaluated
// by the guide formulas for a fixed shape size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/office/slide/geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto tree = tw::xml::xml_parse_tree(bytes))
    (void)tw::office::slide::preset_geometry_svg(&(*tree)->root(), 1270000, 635000);
  const std::string preset = "<prstGeom prst=\"wedgeRoundRectCallout\"><avLst>" +
                             std::string(bytes) + "</avLst></prstGeom>";
  if (auto tree = tw::xml::xml_parse_tree(preset))
    (void)tw::office::slide::preset_geometry_svg(&(*tree)->root(), 1270000, 635000);
  return 0;
}
