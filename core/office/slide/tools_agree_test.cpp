// Decks made at test time by pandoc and by LibreOffice: every slide renders to an SVG document
// that xmllint takes and librsvg draws, and holds the slide's texts and shapes. With
// TW_SLIDE_REVIEW_DIR set, librsvg's pictures of the slides and LibreOffice's own picture of the
// deck's first slide are copied there for a reviewer to set side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/slide/slide.h"

namespace tw::office {
namespace {

using tw::testing::write_text;

// Drives external programs over decks kept in a temporary directory and checks the SVG rendered
// from them. Each test first has a converter write a pptx, then passes it with the expected slide
// count to the shared helper, which renders, validates and rasterises each slide. The helper
// returns the slides that rendered, and the test searches their SVG text. Programs run through one
// launcher, which gives them the temporary directory as home; a non-zero exit fails the test.
struct Tools {
  tw::testing::TempDir dir;

  // Copies a picture to the review folder, when one is named.
  static void review(const std::string& picture) {
    // An unset or empty variable turns copying off. The filesystem calls report into ec, which is
    // not looked at, so a folder that cannot be written does not fail a test.
    const char* folder = std::getenv("TW_SLIDE_REVIEW_DIR");
    if (!folder || !*folder) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::copy_file(picture,
                               std::filesystem::path(folder) /
                                   std::filesystem::path(picture).filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }

  // Waits up to 180 seconds. A missing exit code becomes -1, which ok rejects like any other
  // non-zero code. The C locale keeps messages the same on each machine, and the temporary HOME
  // keeps the tools' profiles out of the user's own.
  std::pair<int, std::string> run(const std::string& program,
                                  const std::vector<std::string>& args) {
    tw::testing::Child child(program, args,
                             tw::testing::environment_with({{"LC_ALL", "C"}, {"HOME", dir.path()}}));
    const auto code = child.wait(std::chrono::seconds(180));
    return {code.value_or(-1), child.output()};
  }
  // A fatal assertion needs a void function and leaves only that function. The caller carries on
  // after a failure, so later steps may report failures that follow from the first.
  void ok(const std::string& program, const std::vector<std::string>& args) {
    const auto [code, output] = run(program, args);
    ASSERT_EQ(code, 0) << program << ": " << output;
  }
  // Every slide of the deck, each checked by xmllint and drawn by librsvg.
  std::vector<SlideSvg> slides(const std::string& deck, std::size_t count) {
    // A slide that fails to render is left out, so positions match slide numbers only when none
    // failed. This is why the tests assert the size before indexing.
    std::vector<SlideSvg> out;
    for (std::size_t i = 0; i < count; ++i) {
      auto slide = slide_to_svg(deck, i);
      EXPECT_TRUE(slide) << deck << " slide " << i << ": " << slide.error().message;
      if (!slide) continue;
      // The deck's name stays in the file name, as in deck.pptx.0.svg and deck.pptx.0.svg.png, so
      // pictures from the two tests do not overwrite each other in the review folder.
      const std::string svg = deck + "." + std::to_string(i) + ".svg";
      write_text(svg, slide->svg);
      ok("/usr/bin/xmllint", {"--noout", svg});
      ok("/usr/bin/rsvg-convert", {"-w", "480", "-b", "white", "-o", svg + ".png", svg});
      review(svg + ".png");
      out.push_back(std::move(*slide));
    }
    // Indexes start at 0, so count is one past the last expected slide and has to be refused.
    EXPECT_EQ(slide_to_svg(deck, count).error().message, "OPEN_FORMAT_REFUSED");
    return out;
  }
};

// Four slides are expected: one from the title in the metadata block and one for each of the three
// top-level headings.
TEST(SlideTools, APandocDeckRendersEverySlideWithItsText) {
  Tools tools;
  const std::string md = tools.dir / "deck.md";
  write_text(md,
             "---\ntitle: Deck Title\n---\n\n# First slide\n\n- one bullet\n- two **bold** "
             "bullet\n\n# Numbers\n\n1. alpha\n2. beta\n\n# Table\n\n| a | b |\n|---|---|\n| 1 | 2 "
             "|\n");
  const std::string deck = tools.dir / "deck.pptx";
  tools.ok("/usr/bin/pandoc", {md, "-o", deck});
  const auto slides = tools.slides(deck, 4);
  ASSERT_EQ(slides.size(), 4u);
  // The word "bold" is sought apart from its sentence, because a change of formatting can split
  // the text between elements. "2." checks that the list number itself is written into the slide.
  const std::pair<std::size_t, std::string> texts[] = {
      {0, "Deck Title"}, {1, "First slide"}, {1, "one bullet"}, {1, "bold"},
      {2, "alpha"},      {2, "2."},          {3, "Table"},
  };
  for (const auto& [index, text] : texts)
    EXPECT_NE(slides[index].svg.find(text), std::string::npos) << index << " " << text;
  EXPECT_NE(slides[1].svg.find("font-weight:700"), std::string::npos);
  for (const SlideSvg& s : slides) {
    // 720 by 405 is a 16:9 slide in points, 10 by 5.625 inches.
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 405);
    // text_body_svg records a box for a level 2 shape that has a paragraph, and each of these
    // slides holds text.
    EXPECT_FALSE(s.boxes.empty());
  }
}

// The flat file is converted to pptx, and that pptx is then exported to PNG, so both pictures show
// the same converted deck and not the source.
TEST(SlideTools, ALibreOfficeDeckRendersBesideItsOwnExport) {
  Tools tools;
  // A flat presentation with a title, a filled ellipse and an arrow line.
  const std::string fodp = tools.dir / "shapes.fodp";
  // The red style is used by the ellipse alone, so the fill colour checked below traces back to
  // that shape.
  write_text(
      fodp,
      R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles>
  <style:style style:name="red" style:family="graphic">
   <style:graphic-properties draw:fill="solid" draw:fill-color="#cc2200" draw:stroke="none"/>
  </style:style>
 </office:automatic-styles>
 <office:body><office:presentation>
  <draw:page draw:name="one">
   <draw:frame svg:x="2cm" svg:y="1cm" svg:width="20cm" svg:height="3cm">
    <draw:text-box><text:p>Shapes from LibreOffice</text:p></draw:text-box>
   </draw:frame>
   <draw:ellipse draw:style-name="red" svg:x="3cm" svg:y="6cm" svg:width="8cm" svg:height="5cm"/>
   <draw:line svg:x1="14cm" svg:y1="6cm" svg:x2="22cm" svg:y2="11cm"/>
  </draw:page>
  <draw:page draw:name="two">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="4cm">
    <draw:text-box><text:p>Second page</text:p></draw:text-box>
   </draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)");
  tools.ok("/usr/bin/soffice", {"--headless", "--convert-to", "pptx", "--outdir", tools.dir.path(),
                                fodp});
  // This has to follow the first conversion, which creates shapes.pptx. The output keeps the
  // input's base name, hence shapes.png.
  tools.ok("/usr/bin/soffice", {"--headless", "--convert-to", "png", "--outdir", tools.dir.path(),
                                tools.dir / "shapes.pptx"});
  Tools::review(tools.dir / "shapes.png");
  const auto slides = tools.slides(tools.dir / "shapes.pptx", 2);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_NE(slides[0].svg.find("Shapes from LibreOffice"), std::string::npos);
  // The colour has to survive two steps, the conversion to pptx and the rendering to SVG, and come
  // out in the same lower-case form.
  EXPECT_NE(slides[0].svg.find("fill=\"#cc2200\""), std::string::npos);
  EXPECT_NE(slides[0].svg.find("A"), std::string::npos);  // the ellipse's arcs
  EXPECT_NE(slides[1].svg.find("Second page"), std::string::npos);
}

}  // namespace
}  // namespace tw::office
