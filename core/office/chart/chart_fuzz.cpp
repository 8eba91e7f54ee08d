// Fuzz target: any bytes as the chart part of a package (its model, axes, plots, legends and
// labels), and, split at the first NUL, as a chart part and the user-shape drawing it points to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/office/chart/chart.h"
#include "core/package/zip_testing.h"

namespace {

// Relationship targets resolve against the folder of the part that owns them, so from xl/charts
// this one lands on xl/drawings/drawing1.xml, the name `draw` gives the shapes member.
constexpr std::string_view kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/chartUserShapes\" Target=\"../drawings/drawing1.xml\"/></Relationships>";

// Packs both inputs into an in-memory package and draws the chart twice on one canvas, so the
// second pass starts with the output texts, id counter and element count the first left behind.
void draw(std::string_view chart, std::string_view shapes) {
  std::vector<tw::package::testing::Member> members{
      {"xl/charts/chart1.xml", std::string(chart), true},
      {"xl/charts/_rels/chart1.xml.rels", std::string(kRels), true},
      {"xl/drawings/drawing1.xml", std::string(shapes), true}};
  const std::string zip = tw::package::testing::make_zip(members);
  auto package = tw::office::OoxmlPackage::open(
      std::shared_ptr<tw::fs::RandomReader>(tw::fs::bytes_reader(zip)));
  if (!package) return;
  std::string body, defs;
  std::uint32_t ids = 0;
  std::size_t elements = 0;
  const tw::office::OfficeTheme theme = tw::office::read_theme_colors(nullptr);
  const std::map<std::string, std::string, std::less<>> map;
  tw::office::ChartHooks hooks;
  // With no hook set, user shapes are not drawn; this one ignores its argument but keeps that path
  // running.
  hooks.user_shape = [](const tw::office::ChartUserShape&) {};
  tw::office::ChartCanvas canvas{**package, body, defs, ids, "", theme, map, elements, hooks};
  tw::office::chart_frame_svg(canvas, "xl/charts/chart1.xml", {0, 0, 400, 300});
  // A frame 2 points wide and 1 high, away from the origin, leaves the layout almost no room.
  tw::office::chart_frame_svg(canvas, "xl/charts/chart1.xml", {10, 10, 12, 11});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto cut = bytes.find('\0');
  if (cut == bytes.npos)
    draw(bytes, "");
  else
    draw(bytes.substr(0, cut), bytes.substr(cut + 1));
  return 0;
}
