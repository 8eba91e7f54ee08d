/*
 * Checks how the viewer settings are read and how they turn into a program with its arguments.
 * Commands are built and compared as text, and no viewer is started. The search path is passed in,
 * so the results do not depend on the caller's PATH, but the program true must exist in both
 * /usr/bin and /bin.
 */
#include "app/cmds/view_external.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using tw::testing::TempDir;

TEST(ViewerSettings, ReadsTheViewerKeysTrimmed) {
  // A value of the wrong type counts as absent, so viewerArgs 5 gives an empty text. Among the
  // rules, 7 is dropped because it is no object, while {"exts":1} stays as a rule with empty
  // texts, hence two rules.
  const auto s = viewer_settings_of(*parse_json(
      R"({"viewerMode":" external ","viewerProgram":" /usr/bin/true ","viewerArgs":5,
          "viewerRules":[{"exts":" pdf ","program":"/bin/true","args":"-x"},7,{"exts":1}]})"));
  EXPECT_TRUE(s.external_mode);
  EXPECT_EQ(s.program, "/usr/bin/true");
  EXPECT_EQ(s.args, "");
  ASSERT_EQ(s.rules.size(), 2u);
  EXPECT_EQ(s.rules[0].exts, "pdf");
  EXPECT_EQ(s.rules[1].program, "");
  EXPECT_FALSE(viewer_settings_of(json::array()).external_mode);
}

TEST(ViewerCommand, ChoosesRulesDefaultsAndTheBuiltInViewer) {
  TempDir dir;
  const std::string plain = dir / "not-a-program";
  tw::testing::write_text(plain, "data");
  const std::string path_value = "/usr/bin:/bin";
  ViewerSettings none;
  ViewerSettings rule_and_default;
  // A bare name is looked up in path_value from the left, so it becomes /usr/bin/true; the rule's
  // absolute /bin/true is kept as written.
  rule_and_default.program = "true";
  rule_and_default.args = "--default %1";
  // The first rule matches pdf too but names no program, so the search goes on to the second.
  rule_and_default.rules = {{"pdf", "", "skipped"}, {"*.PDF; .txt", "/bin/true", "--view"}};
  ViewerSettings external = rule_and_default;
  external.external_mode = true;
  ViewerSettings missing;
  missing.external_mode = true;
  missing.program = "no-such-viewer-program";
  ViewerSettings not_program;
  not_program.external_mode = true;
  // This file exists but cannot be run, which gives a different message from a name that is not
  // found.
  not_program.program = plain;
  ViewerSettings templates;
  templates.rules = {{"a", "/bin/true", "--view %1 --title=%1"}, {"b", "/bin/true", ""}};

  struct Case {
    std::string name;
    const ViewerSettings* settings;
    std::string file;
    bool alt;
    std::string want;  // "program args..." or the error text
  };
  const std::string builtin(kBuiltInViewerText);
  const Case cases[] = {
      {"no settings", &none, "a.png", false, builtin},
      {"no settings, alternate", &none, "a.png", true, std::string(kNoExternalViewerText)},
      {"no rule, not external", &rule_and_default, "a.png", false, builtin},
      {"no rule, alternate: the default", &rule_and_default, "a.png", true,
       "/usr/bin/true --default /f/a.png"},
      {"a rule, the empty one skipped", &rule_and_default, "R.Pdf", false,
       "/bin/true --view /f/R.Pdf"},
      {"a rule, alternate", &rule_and_default, "r.pdf", true, builtin},
      {"external mode", &external, "a.png", false, "/usr/bin/true --default /f/a.png"},
      {"external mode, alternate", &external, "a.png", true, builtin},
      {"not on PATH", &missing, "a.png", false, "無法啟動檢視器:找不到 no-such-viewer-program"},
      {"not a program", &not_program, "a.png", false, "檢視器必須是可執行的一般檔案:" + plain},
      {"the path in every word", &templates, "x.a", false,
       "/bin/true --view /f/x.a --title=/f/x.a"},
      {"the path alone", &templates, "x.b", false, "/bin/true /f/x.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_viewer_command(*c.settings, c.file, c.alt, "/f/" + c.file, path_value);
    std::string text;
    if (got) {
      text = got->program;
      for (const auto& a : got->args) text += " " + a;
    } else {
      text = got.error().message;
    }
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
}  // namespace tw::app
