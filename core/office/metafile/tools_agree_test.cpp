// Pictures drawn as SVG, exported to EMF and WMF by Inkscape, played by the player and drawn by
// librsvg beside the drawing itself and beside emf2svg's reading of the same EMF. wmf2svg
// places and fades its drawing in its own way, so the WMF is held against the drawing alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/metafile/metafile.h"

namespace tw::office {
namespace {

using tw::testing::read_text;
using tw::testing::write_text;

// The tool's exit code and output.
std::pair<int, std::string> run_tool(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& home) {
  tw::testing::Child child(program, args,
                           tw::testing::environment_with({{"LC_ALL", "C"}, {"HOME", home}}));
  const auto code = child.wait(std::chrono::seconds(120));
  return {code.value_or(-1), child.output()};
}

struct Tools {
  tw::testing::TempDir dir;

  void run(const std::string& program, const std::vector<std::string>& args) {
    const auto [code, output] = run_tool(program, args, dir.path());
    EXPECT_EQ(code, 0) << program << ": " << output;
  }
  std::string png_of(const std::string& svg) {
    const std::string png = svg + ".png";
    run("/usr/bin/rsvg-convert", {"-w", "200", "-h", "120", "-b", "white", "-o", png, svg});
    return png;
  }
  // The normalised root-mean-square difference of two pictures of the same size, 0 to 1.
  double difference(const std::string& a, const std::string& b) {
    const auto [code, output] =
        run_tool("/usr/bin/compare", {"-metric", "RMSE", a, b, "null:"}, dir.path());
    EXPECT_TRUE(code == 0 || code == 1) << output;
    const auto open = output.find('('), close = output.find(')');
    if (open == output.npos || close == output.npos) return 1;
    return std::stod(output.substr(open + 1, close - open - 1));
  }
  // The player's SVG of a metafile file, checked by xmllint.
  std::string played(const std::string& metafile) {
    const auto svg = emf_to_svg(read_text(metafile));
    EXPECT_TRUE(svg) << metafile;
    const std::string out = metafile + ".ours.svg";
    write_text(out, svg ? svg->svg : "");
    run("/usr/bin/xmllint", {"--noout", out});
    return out;
  }
};

TEST(MetafileBesideTools, InkscapeExportsDrawNearTheirDrawing) {
  const struct {
    std::string name, svg;
  } drawings[] = {
      {"shapes",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120" viewBox="0 0 200 120">
  <rect x="10" y="10" width="80" height="50" fill="#3366cc" stroke="#000000" stroke-width="3"/>
  <ellipse cx="140" cy="40" rx="40" ry="25" fill="#ffcc00" stroke="#cc0000" stroke-width="2"/>
  <path d="M10 100 C 50 60, 90 140, 130 100 L 190 110" fill="none" stroke="#009933" stroke-width="4"/>
  <g transform="rotate(-10 150 90)"><rect x="130" y="75" width="50" height="30" fill="#993399"/></g>
  <polygon points="100,70 120,110 80,110" fill="#ff6600"/>
</svg>)~"},
      {"text",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120" viewBox="0 0 200 120">
  <text x="10" y="40" font-family="DejaVu Sans" font-size="24" fill="#000080">Chart 12</text>
  <text x="190" y="100" font-family="DejaVu Serif" font-size="16" font-weight="bold" text-anchor="end" fill="#800000">Q3 total</text>
  <rect x="10" y="60" width="60" height="8" fill="#339933"/>
  <circle cx="150" cy="40" r="20" fill="none" stroke="#0000ff" stroke-width="2"/>
</svg>)~"},
      // An 8 x 4 PNG, which the exports carry as a device-independent bitmap.
      {"picture",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="120" viewBox="0 0 200 120">
  <image x="20" y="20" width="160" height="80" preserveAspectRatio="none" xlink:href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAECAIAAAA8r+mnAAAAHElEQVR4nGNgYPj/n+E/FhK7KAhBCQwSuygDAwDI/R/hbd5isQAAAABJRU5ErkJggg=="/>
</svg>)~"},
  };
  Tools tools;
  ASSERT_TRUE(tools.dir.ok());
  for (const auto& d : drawings) {
    SCOPED_TRACE(d.name);
    const std::string source = tools.dir / (d.name + ".svg");
    write_text(source, d.svg);
    const std::string emf = tools.dir / (d.name + ".emf"), wmf = tools.dir / (d.name + ".wmf");
    tools.run("/usr/bin/inkscape", {source, "--export-filename=" + emf});
    tools.run("/usr/bin/inkscape", {source, "--export-filename=" + wmf});
    const std::string reference = emf + ".ref.svg";
    tools.run("/usr/bin/emf2svg-conv", {"-i", emf, "-o", reference});

    const std::string drawing = tools.png_of(source);
    const std::string ours_emf = tools.png_of(tools.played(emf));
    const std::string ours_wmf = tools.png_of(tools.played(wmf));
    EXPECT_LT(tools.difference(ours_emf, drawing), 0.1);
    EXPECT_LT(tools.difference(ours_emf, tools.png_of(reference)), 0.12);
    EXPECT_LT(tools.difference(ours_wmf, drawing), 0.1);
  }
}

}  // namespace
}  // namespace tw::office
