// The RAR tool commands through the command entry, with stub tools in scratch folders.
#include "app/cmds/rar_tool_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/archive/rar_tool.h"

namespace tw::app {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;

// Makes a stub that can be run as a program: the parent folders come first, and mode 0755 sets the
// execute bits.
void script(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  tw::testing::write_text(path, text);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

TEST(RarToolCommands, StatusAndAChosenToolKeptInTheDataFolder) {
  TempDir tools, config;
  // Sends the data folder into scratch space, so the user's own choice is neither read nor
  // overwritten. PATH is cut down to one scratch folder, which hides any installed tool.
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  ScopedEnv path("PATH", (tools / "bin").c_str());
  // The chosen path is state of the whole process; it is cleared here and at the end so that tests
  // do not affect each other.
  archive::set_rar_tool_path(std::nullopt);
  testing::RecordingHost host;
  GatedEntry entry(*CommandTable::build(rar_tool_command_rows()), host, {});
  auto call = [&](std::string name, std::string args) {
    return testing::call_entry(entry, std::move(name), std::move(args));
  };

  // The bin folder does not exist yet, so nothing can be found.
  EXPECT_EQ(call("rar_tool_status", "{}").body, R"({"path":null,"chosen":false})");

  const std::string rar_says = "#!/bin/sh\necho 'RAR 7.00 freeware'\n";
  script(tools / "bin/unrar", rar_says);
  script(tools / "winrar/rar", rar_says);
  script(tools / "notepad", "#!/bin/sh\necho rar\n");
  // Only bin is on PATH, so the stub in winrar stays unseen until it is chosen.
  EXPECT_EQ(call("rar_tool_status", "{}").body,
            R"({"path":")" + tools / "bin/unrar" + R"(","chosen":false})");

  // A folder stands for the tool in it; the choice is checked, kept and reported.
  auto set = call("rar_tool_set", R"({"path":"  \")" + tools / "winrar" + R"(\"  "})");
  // The blanks go first, then the quotes. The folder left over has no unrar, so its rar is taken.
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body, R"({"path":")" + tools / "winrar/rar" + R"(","chosen":true})");
  // The file holds the bare path, with no line end.
  EXPECT_EQ(tw::testing::read_text(config / "tarnwright/rar_tool.txt"), tools / "winrar/rar");

  // In order: a runnable file that is no RAR tool, a folder with tools only in its subfolders, a
  // good path refused because `interactive` is set, and a relative path.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"path":")" + tools / "notepad" + R"("})", std::string(archive::kNotRarToolText)},
      {R"({"path":")" + tools.path() + R"("})", "這個資料夾裡找不到 UnRAR.exe、Rar.exe 或 WinRAR.exe"},
      {R"({"path":")" + tools / "winrar/rar" + R"(","interactive":true})",
       "這個資料夾裡找不到 UnRAR.exe、Rar.exe 或 WinRAR.exe"},
      {R"({"path":"rar"})", std::string(archive::kNotRarToolText)},
  };
  for (const auto& [args, text] : refusals) {
    auto r = call("rar_tool_set", args);
    EXPECT_EQ(r.status, 400) << args;
    EXPECT_NE(r.body.find(text), std::string::npos) << args << ": " << r.body;
  }
  // A refusal keeps the earlier choice.
  EXPECT_EQ(archive::stored_rar_tool(), tools / "winrar/rar");

  // A chosen tool that was deleted gives way to the one found on PATH.
  std::filesystem::remove(tools / "winrar/rar");
  // The stored path is still set; the status skips it because no regular file is there.
  EXPECT_EQ(call("rar_tool_status", "{}").body,
            R"({"path":")" + tools / "bin/unrar" + R"(","chosen":false})");
  archive::set_rar_tool_path(std::nullopt);
}

}  // namespace
}  // namespace tw::app
