// The detection commands through their rows: the edit steps applied before the search, the
// refusals, and the corner answer's shape.
#include "app/cmds/image_detect_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "core/items/items.h"

namespace tw::app {
namespace {

std::string run(std::string_view command, const json& body) {
  tw::app::testing::RecordingHost host;
  ManagedStates states;
  EntryOptions options;
  AppContext context{host, states, options};
  for (const auto& row : image_detect_command_rows()) {
    if (row.name != command) continue;
    Call call;
    call.window = "editor";
    call.command = std::string(command);
    call.body = body;
    call.context = &context;
    return shell::to_wire(row.handler(call)).body;
  }
  return "no row";
}

const std::string kPhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

json detect(const json& ops, bool faces) {
  return {{"src", kPhoto}, {"ops", ops}, {"faces", faces}, {"plates", false}, {"text", false}};
}

TEST(ImageDetectCommands, FacesAreFoundInThePictureAfterItsSteps) {
  const std::string text = run("img_detect", detect(json::array(), true));
  EXPECT_TRUE(text.starts_with(R"([{"kind":"face","x":)")) << text;  // keys in the contract's order
  const json whole = json::parse(text);
  ASSERT_TRUE(whole.is_array() && !whole.empty()) << whole.dump();
  // Cropping 100 pixels off the left and 30 off the top moves every face by about as much (the
  // cascades scan another grid and see another histogram, so not to the pixel).
  // As the page sends it: parsed from text.
  const json crop = json::parse(R"({"t":"crop","x":100,"y":30,"w":448,"h":312})");
  const std::string cropped_text = run("img_detect", detect(json::array({crop}), true));
  ASSERT_TRUE(json::accept(cropped_text)) << cropped_text;
  json cropped = json::parse(cropped_text);
  ASSERT_EQ(cropped.size(), whole.size()) << cropped.dump();
  // The detector's threads may hand faces over in any order: compare them left to right.
  json sorted = whole;
  const auto by_x = [](const json& a, const json& b) { return a["x"] < b["x"]; };
  std::sort(sorted.begin(), sorted.end(), by_x);
  std::sort(cropped.begin(), cropped.end(), by_x);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_NEAR(cropped[i]["x"].get<int>(), sorted[i]["x"].get<int>() - 100, 8);
    EXPECT_NEAR(cropped[i]["y"].get<int>(), sorted[i]["y"].get<int>() - 30, 8);
  }
}

TEST(ImageDetectCommands, RefusalsAndNothingAsked) {
  EXPECT_EQ(run("img_detect", detect(json::array(), false)), "[]");
  EXPECT_EQ(run("img_detect", {{"src", "sftp://host/a.jpg"},
                               {"ops", json::array()},
                               {"faces", true},
                               {"plates", false},
                               {"text", false}}),
            std::string(items::kRemoteUnsupportedText));
  // A step the picture cannot take is the step's own refusal; nothing is searched.
  const std::string refused = run(
      "img_detect", detect(json::parse(R"([{"t":"rotate","deg":45}])"), true));
  EXPECT_NE(refused.find("45"), std::string::npos) << refused;
  EXPECT_NE(run("img_detect", detect(json::array({json::object({{"t", "Crop"}})}), true)).find("Crop"),
            std::string::npos);
}

TEST(ImageDetectCommands, CornersOrNull) {
  const auto square = [](std::uint32_t w, std::uint32_t h) {
    std::vector<int> g(std::size_t(w) * h, 20);
    for (std::uint32_t y = h / 4; y < h * 3 / 4; ++y)
      for (std::uint32_t x = w / 4; x < w * 3 / 4; ++x) g[std::size_t(y) * w + x] = 230;
    return g;
  };
  const std::string text =
      run("img_document_detect", {{"width", 80}, {"height", 60}, {"gray", square(80, 60)}});
  EXPECT_TRUE(text.starts_with(R"([{"x":)")) << text;
  const json found = json::parse(text);
  ASSERT_TRUE(found.is_array() && found.size() == 4) << found.dump();
  EXPECT_NEAR(found[0]["x"].get<double>(), 19.5, 1.5);  // top left first
  EXPECT_NEAR(found[2]["y"].get<double>(), 44.5, 1.5);  // bottom right third
  auto short_gray = square(80, 60);
  short_gray.pop_back();
  EXPECT_EQ(run("img_document_detect", {{"width", 80}, {"height", 60}, {"gray", short_gray}}),
            "null");
  EXPECT_EQ(run("img_document_detect", {{"width", 15}, {"height", 60}, {"gray", square(15, 60)}}),
            "null");
  EXPECT_EQ(run("img_document_detect", {{"width", 641}, {"height", 60}, {"gray", square(641, 60)}}),
            "null");
}

}  // namespace
}  // namespace tw::app
