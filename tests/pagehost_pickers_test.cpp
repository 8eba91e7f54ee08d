// The file picker commands as a page calls them, through the loopback page host, answered by
// its scripted choosers: what the back end asked the chooser for, and what the page gets back.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/host_process.h"
#include "tools/pagehost/testing/services.h"

namespace {

using tw::pagehost::PickAnswer;
using tw::shell::PickerRequest;
using tw::testing::HostProcess;
using tw::testing::HostServices;
using tw::testing::TempDir;
using Answer = HostProcess::Answer;
using Kind = PickerRequest::Kind;

// Gives the text as a JSON string literal, quotes and escapes included, so it can be spliced into
// a raw request body and also compared with an answer's body.
std::string quoted(const std::string& text) { return tw::to_json_text(tw::json(text)); }

class PickersThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.ready()) << host_.line();
    std::filesystem::create_directory(dir_ / "out");
    tw::testing::write_text(dir_ / "file.txt", "x");
  }
  // A failed fetch is recorded as a test failure and gives an empty list. Without that record, a
  // test that expects no requests would pass on the error.
  std::vector<PickerRequest> asked() {
    auto r = services_.picker_requests();
    if (!r) ADD_FAILURE() << r.error().message;
    return r ? *r : std::vector<PickerRequest>{};
  }

  // The order of these members matters: host_ reads config_'s path while it is built, and
  // services_ is built on host_. Destruction runs the other way, so the config folder outlives the
  // host.
  TempDir config_;
  HostProcess host_{TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config_.path()}}};
  HostServices services_{host_};
  TempDir dir_;
};

TEST_F(PickersThroughPageHost, AnswerTheChosenPathOrNullOnCancel) {
  // One scripted answer for each of the four calls below, taken in order; nullopt is the cancel.
  // Moving a call means moving its answer too.
  ASSERT_TRUE(services_.queue_pick_answers({std::vector<std::string>{"/picked/a é.txt"},
                                            std::nullopt, std::vector<std::string>{dir_ / "out"},
                                            std::vector<std::string>{dir_ / "out/new.pdf"}}));
  const std::string out = dir_ / "out";

  EXPECT_EQ(host_.call("pick_file", R"({"title":"Choose","startDir":)" + quoted(out) +
                                        R"(,"filters":[["Text",["txt","md"]],["All",[]]]})"),
            (Answer{200, quoted("/picked/a é.txt")}));
  // A file given as the start folder is ignored: the chooser opens at its default place.
  EXPECT_EQ(
      host_.call("pick_file", R"({"startDir":)" + quoted(dir_ / "file.txt") + R"(,"filters":[]})"),
      (Answer{200, "null"}));
  EXPECT_EQ(host_.call("pick_folder", R"({"title":null})"), (Answer{200, quoted(out)}));
  // The blanks around the current path are trimmed before it is split into start folder and file
  // name. The scripted answer is new.pdf, not report.pdf, so the proposed name cannot pass for the
  // chosen one.
  EXPECT_EQ(host_.call("pick_save", R"({"current":)" + quoted("  " + out + "/report.pdf ") +
                                        R"(,"filters":[["PDF",["pdf"]]]})"),
            (Answer{200, quoted(out + "/new.pdf")}));

  // A null or absent title and an unusable start folder both reach the chooser as empty strings.
  const std::vector<PickerRequest> want = {
      {Kind::OpenFile, "main", "Choose", out, "", {{"Text", {"txt", "md"}}, {"All", {}}}},
      {Kind::OpenFile, "main", "", "", "", {}},
      {Kind::Folder, "main", "", "", "", {}},
      {Kind::Save, "main", "", out, "report.pdf", {{"PDF", {"pdf"}}}},
  };
  EXPECT_EQ(asked(), want);
}

TEST_F(PickersThroughPageHost, SaveStartsWhereTheCurrentNameAllows) {
  // Nothing queued: every chooser is cancelled, and the page gets null.
  for (const char* current :
       {R"("/no/such/folder/report.pdf")", R"("report.pdf")", R"("   ")", "null"})
    EXPECT_EQ(
        host_.call("pick_save", std::string(R"({"current":)") + current + R"(,"filters":[]})"),
        (Answer{200, "null"}))
        << current;
  // In call order: a missing folder is dropped but its file name kept, a bare name has no folder,
  // and blanks or null leave both empty.
  const std::vector<PickerRequest> want = {
      {Kind::Save, "main", "", "", "report.pdf", {}},
      {Kind::Save, "main", "", "", "report.pdf", {}},
      {Kind::Save, "main", "", "", "", {}},
      {Kind::Save, "main", "", "", "", {}},
  };
  EXPECT_EQ(asked(), want);
}

TEST_F(PickersThroughPageHost, RefuseIllFormedFiltersBeforeAnyChooser) {
  // Each body has one flaw: filters absent, filters as an object, a pair without its extension
  // list, a number as extension, a number as start folder.
  struct Case {
    std::string command, body;
  } cases[] = {
      {"pick_file", R"({"startDir":null})"},      {"pick_file", R"({"filters":{"Text":["txt"]}})"},
      {"pick_save", R"({"filters":[["Text"]]})"}, {"pick_save", R"({"filters":[["Text",[1]]]})"},
      {"pick_folder", R"({"startDir":5})"},
  };
  for (const auto& c : cases) {
    auto answer = host_.call(c.command, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_TRUE(answer.body.starts_with("invalid args `")) << answer.body;
  }
  EXPECT_EQ(asked(), std::vector<PickerRequest>{});
}

}  // namespace
