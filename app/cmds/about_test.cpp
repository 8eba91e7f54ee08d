// The About commands through the command entry, over scratch data folders.
#include "app/cmds/about.h"

#include <gtest/gtest.h>

#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "platform/desktop/open_with.h"

namespace tw::app {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using Folders = std::vector<std::string>;

// The first case shows the XDG default and the removal of a duplicate. The second has a trailing
// slash, which must not double, and a relative entry, which is dropped. The third has no program
// folder, so only the XDG part remains.
TEST(AboutSearchFolders, ProgramFolderThenInstallationDataThenXdgDataFolders) {
  struct Case {
    std::optional<std::string> program;
    std::string xdg;
    Folders want;
  } cases[] = {
      {"/usr/bin",
       "",
       {"/usr/bin", "/usr/bin/resources", "/usr/share/tarnwright", "/usr/local/share/tarnwright"}},
      {"/home/u/src/build/bin",
       "/usr/share/:rel/x:/opt/s",
       {"/home/u/src/build/bin", "/home/u/src/build/bin/resources",
        "/home/u/src/build/share/tarnwright", "/usr/share/tarnwright", "/opt/s/tarnwright"}},
      {std::nullopt, "/usr/share", {"/usr/share/tarnwright"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(about_search_folders(c.program, c.xdg), c.want) << c.program.value_or("-");
}

TEST(AboutCommands, AnswerNoticesVersionAndUpdateStatus) {
  // Declared before the environment overrides that point at them, so the folders outlast those.
  TempDir data, config;
  ScopedEnv data_dirs("XDG_DATA_DIRS", data.path().c_str());
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  std::filesystem::create_directory(data / "tarnwright");
  // Only the licence is written, so whether the third-party file is found depends on the build's
  // own folders.
  tw::testing::write_text(data / "tarnwright/LICENSE", "the licence");
  testing::RecordingHost host;
  GatedEntry entry(*CommandTable::build(about_command_rows()), host, {});

  auto license =
      parse_json(testing::call_entry(entry, "about_license", R"({"which":"license"})").body);
  ASSERT_TRUE(license);
  // A development build's own share folder may hold the file too: whichever comes first wins.
  EXPECT_EQ((*license)["found"], true);
  EXPECT_EQ((*license)["problem"], nullptr);
  EXPECT_EQ((*license)["file"], "LICENSE");

  auto third =
      parse_json(testing::call_entry(entry, "about_license", R"({"which":"third-party"})").body);
  ASSERT_TRUE(third);
  // Both outcomes are accepted; when the file is missing, the fallback text must appear and the
  // problem must name the scratch folder among those searched.
  if ((*third)["found"] == false) {
    EXPECT_TRUE(
        (*third)["text"].get<std::string>().starts_with("找不到 THIRD-PARTY-LICENSES.txt。"));
    EXPECT_NE((*third)["problem"].get<std::string>().find(data / "tarnwright"), std::string::npos);
  }

  // A failed command's body is the plain message, not JSON.
  EXPECT_EQ(testing::call_entry(entry, "about_license", R"({"which":"LICENSE"})").body,
            kUnknownLicenseText);
  EXPECT_EQ(testing::call_entry(entry, "update_status").body,
            R"({"state":"disabled","message":null,"host":null})");

  // Parsed with the key order kept, because the next check compares the order of the fields as
  // well as their names.
  auto info = parse_ojson(testing::call_entry(entry, "about_info").body);
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (const auto& [key, _] : info->items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "architecture", "homepage", "shellVersion",
                                      "webviewVersion", "portable", "unrarNotice", "licenseFound",
                                      "thirdPartyFound", "thirdPartyPath", "thirdPartyProblem"}));
  EXPECT_EQ((*info)["version"], "1.0.114");
  EXPECT_EQ((*info)["homepage"], kHomepage);
  EXPECT_EQ((*info)["portable"], false);
  // Both commands must agree, whichever way the lookup went.
  EXPECT_EQ((*info)["thirdPartyFound"], (*third)["found"]);
  EXPECT_EQ((*info)["thirdPartyProblem"], (*third)["problem"]);
  // Counts UTF-8 bytes, about three for each Chinese character, so this only rules out an empty or
  // cut-off notice.
  EXPECT_GT((*info)["unrarNotice"].get<std::string>().size(), 200u);
}

}  // namespace
}  // namespace tw::app
