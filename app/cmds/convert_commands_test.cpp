// The batch-conversion commands through the command entry: the settings reader, the path
// checks before anything is read, and the answers over an empty data folder.
#include "app/cmds/convert_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/cmds/panel_guard.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "core/media/convert/queue.h"

namespace tw::app {
namespace {

using testing::call_entry;

// Each case pairs the sent JSON with the full settings or the start of a refusal. Missing keys
// take their defaults, an array fills the keys in order (90 lands in imageQuality), and an unknown
// key such as "other" is ignored. A sixth array value, an unlisted goal, a quality of 256, a
// number sent as text and a bare string are all refused.
TEST(ConvertSettingsArg, ReadsAnObjectOrAnArrayWithDefaults) {
  const struct {
    const char* sent;
    const char* want;  // the settings as JSON, or the start of the refusal
  } cases[] = {
      {R"({"goal":"compat"})",
       R"({"goal":"compat","imageQuality":85,"audioFmt":"m4a","audioKbps":192,"videoFactor":0.6})"},
      {R"(["save",90])",
       R"({"goal":"save","imageQuality":90,"audioFmt":"m4a","audioKbps":192,"videoFactor":0.6})"},
      {R"({"audioFmt":"mp3","audioKbps":4294967295,"videoFactor":2,"other":1})",
       R"({"goal":"save","imageQuality":85,"audioFmt":"mp3","audioKbps":4294967295,"videoFactor":2.0})"},
      {R"(["save",90,"m4a",192,0.6,1])", "invalid args `settings` for command `convert_plan`"},
      {R"({"goal":"small"})", "invalid args `settings` for command `convert_plan`"},
      {R"({"imageQuality":256})", "invalid args `settings` for command `convert_plan`"},
      {R"({"imageQuality":"85"})", "invalid args `settings` for command `convert_plan`"},
      {R"("save")", "invalid args `settings` for command `convert_plan`"},
  };
  for (const auto& c : cases) {
    auto read = convert_settings_arg("convert_plan", json::parse(c.sent));
    // Success and refusal are folded into one string, so a single prefix check serves both. For a
    // refusal only the beginning is pinned, which leaves the detail after the command name free to
    // change.
    const std::string got =
        read ? to_json_text(media::convert_settings_json(*read)) : read.error().message;
    EXPECT_TRUE(got.starts_with(c.want)) << c.sent << " -> " << got;
  }
}

// Builds the command table over a temporary data folder. Members are constructed in the order they
// are declared, so the environment variable, the data folder's path and the host exist before the
// entry that comes last; moving entry_ up would hand it an unconstructed host.
class ConvertCommands : public ::testing::Test {
 protected:
  ConvertCommands() : entry_(*CommandTable::build(convert_command_rows()), host_, {}) {
    // The folder must really exist, because a later test makes a symbolic link to it and expects
    // paths through that link to be recognised.
    std::filesystem::create_directories(data_dir_);
    (*entry_.states().get<AppState>())->data_dir = data_dir_;
  }
  shell::WireResponse call(const std::string& command, const json& body) {
    return call_entry(entry_, command, to_json_text(body));
  }
  // The row itself, without the panel gate (whose refusal of a remote path comes first for the
  // page; the command's own check holds for every other caller).
  std::string direct(std::string_view command, const json& body) {
    // The context borrows the entry's own states, so a handler run this way sees the same AppState
    // and data folder as one run through call().
    AppContext context{host_, entry_.states(), options_};
    for (const auto& row : convert_command_rows()) {
      if (row.name != command) continue;
      Call c;
      c.window = "main";
      c.command = std::string(command);
      c.body = body;
      c.context = &context;
      return shell::to_wire(row.handler(c)).body;
    }
    // A mistyped command name gives this text, which fails the comparison instead of passing
    // unnoticed.
    return "no row";
  }

  tw::testing::TempDir dir_, config_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  std::string data_dir_ = config_ / "tarnwright";
  testing::RecordingHost host_;
  EntryOptions options_;
  GatedEntry entry_;
};

TEST_F(ConvertCommands, RefusesRemoteAndSettingsPathsBeforeReadingAny) {
  const json settings = json::object();
  // Only the third path is remote: the whole list is refused.
  for (const char* command : {"convert_plan", "convert_start"}) {
    // The remote path comes last and starts with a blank, so the test also shows that paths are
    // trimmed before the check and that two local ones ahead of it don't let the list through.
    json body{{"paths", {dir_.path(), dir_ / "a.png", " sftp://host/x.png"}},
              {"settings", settings}};
    if (std::string_view(command) == "convert_start") body["mode"] = "review";
    EXPECT_EQ(direct(command, body), items::kRemoteUnsupportedText) << command;
  }
  // The data folder, named or reached through a link, is never converted.
  ASSERT_EQ(::symlink(data_dir_.c_str(), (dir_ / "link").c_str()), 0);
  // The last path names a file that doesn't exist below the link, so the refusal has to come from
  // resolving the folder part, not from finding the file.
  for (const std::string& path : {data_dir_, dir_ / "link", dir_ / "link/x.png"}) {
    const auto answer =
        call("convert_start", {{"paths", {path}}, {"settings", settings}, {"mode", "review"}});
    EXPECT_EQ(answer.body, kSettingsFolderText) << path;
  }
  // The path list is empty, yet the answer names `mode`: an unknown mode is reported ahead of
  // there being nothing to convert.
  const auto mode =
      call("convert_start", {{"paths", json::array()}, {"settings", settings}, {"mode", "later"}});
  EXPECT_NE(mode.body.find("`mode`"), std::string::npos) << mode.body;
  // Sent as raw text because a json object holds one value per key; building it with json would
  // lose the repeated goal before the command saw it.
  const auto twice = call_entry(entry_, "convert_plan",
                                R"({"paths":[],"settings":{"goal":"save","goal":"compat"}})");
  EXPECT_NE(twice.body.find("invalid args `settings`"), std::string::npos) << twice.body;
}

TEST_F(ConvertCommands, AnswersOverAnEmptyDataFolder) {
  const json settings = json::object();
  // With no paths a plan is an ordinary empty answer, while a start is refused, since it would
  // have no item to run.
  EXPECT_EQ(call("convert_plan", {{"paths", json::array()}, {"settings", settings}}).body,
            R"({"items":[],"leftOut":[]})");
  EXPECT_EQ(call("convert_start",
                 {{"paths", json::array()}, {"settings", settings}, {"mode", "immediate"}})
                .body,
            media::kNothingToConvertText);
  EXPECT_EQ(call("convert_state", json::object()).body, "null");
  // Stop, skip and clear answer null when there is no batch, so a page may send them without
  // asking for the state first.
  for (const char* command : {"convert_stop", "convert_skip", "convert_clear"})
    EXPECT_EQ(call(command, {{"session", nullptr}}).body, "null") << command;
  // Keep is as lenient about an id that no batch holds, whereas resume, apply and retry below need
  // a batch and say that there is none.
  EXPECT_EQ(call("convert_keep", {{"id", 1}, {"keep", false}}).body, "null");
  for (const char* command : {"convert_resume", "convert_apply"})
    EXPECT_EQ(call(command, json::object()).body, media::kNoQueueText) << command;
  EXPECT_EQ(call("convert_retry", {{"id", 3}, {"session", "x"}}).body, media::kNoQueueText);
}

}  // namespace
}  // namespace tw::app
