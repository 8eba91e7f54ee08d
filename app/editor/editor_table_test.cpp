/*
 * Holds the editor's command table and its path guard to their promises, from the bare rows up to
 * answered calls. One group of tests sends commands by name through an entry built for the editor
 * program and compares the answer text. The others read the rows or call the guard directly,
 * without an entry. Both routes depend on XDG_CONFIG_HOME, which decides where the data folder
 * lies, so it is pointed at a temporary folder before a path is derived from it and unset
 * afterwards.
 */
#include "app/editor/editor_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/app.h"
#include "app/cmds/main_table.h"
#include "app/cmds/panel_guard.h"
#include "app/editor/frame.h"
#include "app/gate/gate.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/settings/data_dir.h"

namespace tw::app::editor {
namespace {

using app::testing::call_entry;

// Gives each test a fresh entry over an empty configuration folder. The temporary folder and the
// host are declared before the entry, so they are destroyed after it.
class EditorEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.ok());
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    EntryOptions options;
    // The argument tests below read these values back: the two names after --compare become the
    // pair, and the text after the equals sign becomes the theme.
    options.args = {"/usr/bin/twedit", "--compare", "a.txt", "b.txt", "--theme=moranti"};
    entry_ = make_command_entry(Program::twedit, host_, std::move(options));
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  shell::WireResponse call(std::string command, std::string body = "{}") {
    return call_entry(*entry_, std::move(command), std::move(body));
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and the
  // next call sees the whole text. A second write replaces the first.
  void write_settings(const std::string& text) {
    const std::string dir = settings::app_data_dir();
    std::filesystem::create_directories(dir);
    std::ofstream(settings::join_path(dir, "settings.json"), std::ios::binary) << text;
  }

  tw::testing::TempDir config_;
  app::testing::RecordingHost host_;
  std::unique_ptr<shell::CommandEntry> entry_;
};

TEST_F(EditorEntry, AnswersOnlyItsOwnNamesExactly) {
  auto table = editor_command_table();
  for (auto name : editor_command_names()) EXPECT_NE(table.find(name), nullptr) << name;
  // Main-program commands, and names that differ from listed ones only in case.
  for (const char* name : {"queue_list", "load_settings", "is_debug_build", "Ed_open", "ED_ARGS"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
    // The lookup alone would not show what a caller gets, so the same name also goes through the
    // entry, which must answer with the not-found text.
    EXPECT_EQ(call(name).body, command_not_found_text(name)) << name;
  }
}

// The page's command lists are checked against this file; it must name the table's rows exactly,
// each with the kind its row runs as.
TEST(EditorCommandList, TheTestdataListIsTheTable) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/app/testdata/editor_commands.tsv");
  ASSERT_TRUE(in);
  std::map<std::string, std::string> listed;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto tab = line.find('\t');
    // A name listed twice makes emplace report false and fails here instead of being dropped
    // silently. A line without a tab gives npos, and npos + 1 wraps to 0, so the whole line
    // becomes both name and kind and the comparison below fails.
    EXPECT_TRUE(listed.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << line;
  }
  std::map<std::string, std::string> rows;
  for (const auto& row : editor_command_rows())
    rows.emplace(std::string(row.name), std::string(handler_kind_name(row.kind)));
  EXPECT_EQ(listed, rows);
}

TEST_F(EditorEntry, ArgumentReadersReadTheProcessCommandLine) {
  EXPECT_EQ(call("ed_compare_args").body, R"(["a.txt","b.txt"])");
  EXPECT_EQ(call("ed_args").body, R"("a.txt")");
  EXPECT_EQ(call("ed_arg_theme").body, R"("moranti")");
  // The command line above carries no remote options, so the answer is the default one: writable
  // and with no other place to save to.
  EXPECT_EQ(call("ed_remote_info").body, R"({"readonly":false,"saveAs":null})");
  EXPECT_EQ(call("ed_remote_title").body, "null");
}

// The entry is built once and the file changes between calls, so an answer remembered from an
// earlier call would fail. A missing file and a theme that is not a string both answer null.
TEST_F(EditorEntry, ThemeFollowsTheSettingsFileOnEveryCall) {
  EXPECT_EQ(call("ed_theme").body, "null");
  write_settings(R"({"theme":"silver"})");
  EXPECT_EQ(call("ed_theme").body, R"("silver")");
  write_settings(R"({"theme":3})");
  EXPECT_EQ(call("ed_theme").body, "null");
}

TEST_F(EditorEntry, UnbuiltCommandsSayTheyAreNotBuilt) {
  EXPECT_EQ(call("list_fonts").body, command_not_built_text("list_fonts"));
}

// Every path and output argument passes the guard before its command runs; the refusals are
// the answers whatever the command would have done.
TEST_F(EditorEntry, PathArgumentsAreGuardedBeforeTheCommandRuns) {
  // The files named below are not created. A command that reached its own work would answer with
  // some other error, so matching the refusal text shows that the guard came first.
  const std::string data = settings::app_data_dir();
  struct Case {
    std::string command;
    std::string body;
    std::string_view want;
  } cases[] = {
      {"ed_diff_text",
       R"({"left":"/tmp/a","right":" DAVS://h/b","ignoreCase":false,"ignoreSpace":false})",
       kRemoteLocationText},
      {"ed_diff_binary", R"({"left":"a.txt","right":"/tmp/b"})", gate::kRefusedText},
      {"bin_find", R"({"path":"sftp://h/a.bin","pattern":"00","from":0,"backward":false})",
       kRemoteLocationText},
      {"ed_open", R"({"path":"ftp://h/a.txt"})", kRemoteLocationText},
      {"ed_save",
       R"({"path":")" + data +
           R"(/settings.json","text":"","encoding":"UTF-8","eol":"lf","expectMtime":0})",
       kSettingsFolderText},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.body).body, c.want) << c.command;
}

// Calls the guard without a table or an entry, so the selectors themselves are under test. A case
// without a refusal must pass.
TEST(EditorPathGuard, ReadsEveryPathOfAnArgument) {
  tw::testing::TempDir config;
  ASSERT_TRUE(config.ok());
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const std::string data = settings::app_data_dir();
  struct Case {
    std::string command;
    json args;
    std::optional<std::string_view> refusal;
  } cases[] = {
      // The second source of a list, past a local first one.
      {"pdf_merge",
       {{"sources", {{{"path", "/tmp/a.pdf"}}, {{"path", "ftp://h/b.pdf"}}}},
        {"out", "/tmp/c.pdf"}},
       kRemoteLocationText},
      {"pdf_merge",
       {{"sources", {{{"path", "/tmp/a.pdf"}}}}, {"out", data + "/c.pdf"}},
       kSettingsFolderText},
      // A folder output: refused inside the data folder, not in the folder that holds it.
      {"pdf_split",
       {{"source", {{"path", "/tmp/a.pdf"}}}, {"dir", data + "/x"}},
       kSettingsFolderText},
      {"pdf_split", {{"source", {{"path", "/tmp/a.pdf"}}}, {"dir", config.path()}}, std::nullopt},
      {"pdf_images",
       {{"images", {"/tmp/1.png", "rel.png"}}, {"out", "/tmp/o.pdf"}},
       gate::kRefusedText},
      // An optional output not given, and a command that names no file.
      {"pdf_save_markdown", {{"markdown", "x"}}, std::nullopt},
      {"ai_status", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto guarded = guard_path_args(c.command, c.args);
    // Turns both sides into an optional text, where none means passed. One comparison then covers
    // a wrong message, a missing refusal and an unexpected one.
    EXPECT_EQ(guarded ? std::nullopt : std::optional<std::string>(guarded.error().message),
              c.refusal ? std::optional<std::string>(*c.refusal) : std::nullopt)
        << c.command << " " << c.args.dump();
  }
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tw::app::editor
