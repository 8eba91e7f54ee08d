#include "app/editor/frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/cmds/panel_guard.h"
#include "base/testing/temp_dir.h"
#include "core/settings/data_dir.h"

namespace tw::app::editor {
namespace {

TEST(EditorFrame, RemoteTestLooksAtTheSchemeOnly) {
  struct Case {
    std::string text;
    bool remote;
  } cases[] = {
      {"sftp://h/a.txt", true},
      {"  SFTP://h/a.txt", true},
      {"davs://h/x", true},
      {"ftps://h/x", true},
      {"dav://h/x", true},
      {"/home/u/a.txt", false},
      {"/home/u/a.zip>b/c.txt", false},
      {"sftp:/h", false},
      {"smb://h/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_remote_path_text(c.text), c.remote) << c.text;
}

TEST(EditorFrame, LocalPathListsStopAtTheFirstRemoteOne) {
  std::vector<std::string> texts = {"/tmp/a", "sftp://h/b", "/tmp/c"};
  auto checked = require_local_path_texts(texts);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, kRemoteLocationText);
  texts[1] = "/tmp/a.zip>b.txt";
  auto local = require_local_path_texts(texts);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->at(1), "/tmp/a.zip>b.txt");
}

TEST(EditorFrame, OutputsStayOutOfTheSettingsFolder) {
  tw::testing::TempDir config;
  ASSERT_TRUE(config.ok());
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const std::string data = settings::app_data_dir();
  struct Case {
    std::string path;
    OutputKind kind;
    bool refused;
  } cases[] = {
      {data + "/settings.json", OutputKind::File, true},
      {data, OutputKind::File, true},
      // A folder that holds the data folder: a file output naming it would replace it.
      {config.path(), OutputKind::File, true},
      {config.path() + "/beside.txt", OutputKind::File, false},
      {data + "/sub", OutputKind::Folder, true},
      // New files made in a folder that holds the data folder cannot touch it.
      {config.path(), OutputKind::Folder, false},
      // A link beside it that leads into the data folder: a save through it would write there.
      {config.path() + "/into-data.json", OutputKind::File, true},
  };
  std::filesystem::create_directories(data);
  std::filesystem::create_symlink(data + "/settings.json", config.path() + "/into-data.json");
  for (const auto& c : cases) {
    auto checked = check_output_path(c.path, c.kind);
    EXPECT_EQ(!checked, c.refused) << c.path;
    if (!checked) {
      EXPECT_EQ(checked.error().message, kSettingsFolderText);
    }
  }
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tw::app::editor
