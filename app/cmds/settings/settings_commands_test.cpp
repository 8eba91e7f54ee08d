/*
 * Checks the settings and language commands end to end through a gated entry, with JSON arguments
 * going in and a status and body coming out. Each test writes files under a temporary
 * configuration folder, calls commands by name and compares the answers. The fixture points
 * XDG_CONFIG_HOME at that folder before the store is registered, so the commands and the test's
 * own helpers meet in the same files.
 */
#include "app/cmds/settings/settings_commands.h"

#include <gtest/gtest.h>

#include "app/entry/gated_entry.h"
#include "app/settings/settings.h"
#include "base/testing/temp_dir.h"
#include "platform/fs.h"
#include "app/testing/entry_harness.h"

namespace tw::app {
namespace {

using testing::call_entry;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // The store takes its path in the body, when xdg_ is already in force; without a managed store
  // load_settings has nothing to read through.
  SettingsCommandsTest() : entry_(*CommandTable::build(settings_command_rows()), host_, {}) {
    entry_.states().manage(std::make_shared<SettingsStore>(settings_path()));
  }
  std::string data_dir() const { return config_ / "tarnwright"; }
  void put(const std::string& name, std::string_view bytes) {
    (void)platform::create_dir_all(data_dir() + "/lang");
    tw::testing::write_text(data_dir() + "/" + name, bytes);
  }

  // Declaration order counts: xdg_ takes its value from config_, and entry_ is built on host_.
  // Destruction runs in reverse, so the folder outlives the variable that names it.
  tw::testing::TempDir config_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  app::testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(SettingsCommandsTest, LoadSettings) {
  EXPECT_EQ(call_entry(entry_, "load_settings").body, "null");
  // A leading UTF-8 byte order mark is skipped, and `remotes` is left out of the answer.
  put("settings.json", "\xEF\xBB\xBF{\"theme\":\"nc\",\"remotes\":[{\"id\":\"a\"}]}");
  EXPECT_EQ(call_entry(entry_, "load_settings").body, R"({"theme":"nc"})");
  // Valid JSON that is no object comes back unchanged.
  put("settings.json", "[1]");
  EXPECT_EQ(call_entry(entry_, "load_settings").body, "[1]");
  // A file beyond the JSON reader's limits is unreadable like any broken file: null, and the
  // program keeps starting.
  for (const std::string& file : {std::string(50000, '[') + std::string(50000, ']'),
                                  std::string(R"({"theme":"nc","size":1e999})")}) {
    put("settings.json", file);
    auto answer = call_entry(entry_, "load_settings");
    EXPECT_EQ(answer.status, 200) << file.substr(0, 20);
    EXPECT_TRUE(answer.body == "null") << answer.body.substr(0, 40);
  }
}

TEST_F(SettingsCommandsTest, LanguageCommands) {
  put("lang/fr.json",
      R"({"code":"fr","name":"Français","aiName":"French","ui":{"b":"B","a":"A"}})");
  EXPECT_EQ(call_entry(entry_, "lang_packs").body, R"([{"code":"fr","name":"Français"}])");
  EXPECT_EQ(
      call_entry(entry_, "lang_pack", R"({"code":"fr"})").body,
      R"({"code":"fr","name":"Français","aiName":"French","ui":{"a":"A","b":"B"},"backend":{}})");
  EXPECT_EQ(call_entry(entry_, "lang_pack", R"({"code":"FR"})").body, "null");

  // The language in force is process-wide: this is its only test in this program.
  EXPECT_EQ(call_entry(entry_, "ed_lang").body, "null") << "no lang.txt yet";
  // No pack exists for de, so the call answers null like a success while the language in force
  // stays unset.
  EXPECT_EQ(call_entry(entry_, "set_lang", R"({"lang":"de"})").body, "null");
  EXPECT_EQ(call_entry(entry_, "ed_lang").body, "null");
  EXPECT_EQ(call_entry(entry_, "set_lang", R"({"lang":"fr"})").body, "null");
  EXPECT_EQ(call_entry(entry_, "ed_lang").body, R"("fr")");
  EXPECT_EQ(tw::testing::read_text(data_dir() + "/lang.txt"), "fr");

  EXPECT_EQ(call_entry(entry_, "set_lang_pref", R"({"pref":"auto"})").body, "null");
  EXPECT_EQ(tw::testing::read_text(data_dir() + "/lang-pref.txt"), "auto");

  auto bad = call_entry(entry_, "set_lang", R"({"lang":3})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body,
            "invalid args `lang` for command `set_lang`: invalid type: integer `3`, expected a "
            "string");
  EXPECT_EQ(call_entry(entry_, "set_lang_pref", "{}").status, 400);
}

}  // namespace
}  // namespace tw::app
