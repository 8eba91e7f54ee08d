// Opening and editing files on real processes: stub editors that record their arguments and
// change (or leave) the file before they end, and the command road in front of them.
#include "app/cmds/open_edit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/app.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/items/items.h"

namespace tw::app {
namespace {

using tw::testing::TempDir;

using tw::testing::write_program;

// Puts an item's times an hour back, so a change made now shows whatever the clock's grain.
void age(const std::string& path) {
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second puts the
  // modification time 3600 seconds back.
  timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The byte order mark, the outer spaces and the escaped tab of the first case are gone from the
// answer. Double quotes inside the value stay, because editor_setting just trims;
// find_editor_program drops them later.
TEST(EditorSetting, TakesOnlyANonBlankText) {
  struct Case {
    std::string settings;
    std::optional<std::string> want;
  } cases[] = {
      {"\xEF\xBB\xBF{\"editor\":\"  gedit \\t\"}", "gedit"},
      {R"({"editor":"\"/opt/my ed/ed\""})", "\"/opt/my ed/ed\""},
      {R"({"editor":"   "})", std::nullopt},
      {R"({"editor":5})", std::nullopt},
      {R"({"theme":"dark"})", std::nullopt},
      {R"(["editor"])", std::nullopt},
      {"{broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_setting(c.settings), c.want) << c.settings;
}

TEST(FindEditorProgram, LooksAlongPathOrTakesAnAbsoluteProgram) {
  TempDir dir;
  for (auto sub : {"a", "b", "c", "c/ed"}) std::filesystem::create_directory(dir / sub);
  tw::testing::write_text(dir / "a/ed", "not executable");
  write_program(dir / "b/ed", "");
  write_program(dir / "b/ed.cmd", "");
  write_program(dir / "my ed", "");
  // Searched in order: a relative entry, c, a, an empty entry, then b. The relative and empty
  // entries are passed over, c/ed is a folder and a/ed has no execute bit, so a bare ed resolves
  // to b/ed, the last place looked at.
  const std::string path_variable =
      "relative:" + (dir / "c") + ":" + (dir / "a") + "::" + (dir / "b");
  struct Case {
    std::string setting;
    std::optional<std::string> want;
  } cases[] = {
      {"ed", dir / "b/ed"},
      {"ed.cmd", dir / "b/ed.cmd"},
      {"\"" + (dir / "my ed") + "\"", dir / "my ed"},
      {dir / "my ed", dir / "my ed"},
      {"b/ed", std::nullopt},  // relative paths are not searched
      {dir / "a/ed", std::nullopt},
      {dir / "c", std::nullopt},
      {"missing", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_editor_program(c.setting, path_variable), c.want) << c.setting;
}

// Runs edit_local_file against stub editors. The stub records its arguments in dir_, one level
// above docs, so writing argv does not move the modification time of docs, the folder being
// watched. settings_ starts without a settings.json, which selects the built-in editor.
class EditLocalFile : public ::testing::Test {
 protected:
  EditLocalFile() {
    std::filesystem::create_directory(dir_ / "docs");
    tw::testing::write_text(file_, "text\n");
    age(file_);
    age(dir_ / "docs");
  }
  // A built-in editor that records its arguments, runs `script` and ends.
  void builtin(const std::string& script) {
    write_program(program_ / "twedit", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                           (dir_ / "argv") + "'\n" + script);
  }
  Result<bool> edit(const std::string& path) {
    return edit_local_file(fs::Place::parse(path), settings_.path() + "/settings.json",
                           program_.path());
  }

  TempDir dir_, program_, settings_;
  const std::string file_ = dir_ / "docs/a b.txt";
};

// Each case compares snapshots taken before the start and after the end. Deleting the file turns
// its snapshot into none, which differs from the earlier value; a new neighbour leaves the file
// alone but moves the modification time of docs.
TEST_F(EditLocalFile, BuiltinEditorAnswersWhetherTheFileOrItsFolderChanged) {
  struct Case {
    std::string what, script;
    bool changed;
  } cases[] = {
      {"closed without saving", "sleep 0.1\n", false},
      {"saved just before closing", "sleep 0.3\necho more >> \"$1\"\n", true},
      {"saved through a new file", "printf 'text\\n' > \"$1.new\"\nmv \"$1.new\" \"$1\"\n", true},
      {"deleted the file", "rm \"$1\"\n", true},
      {"saved another file beside it", "echo x > \"$(dirname \"$1\")/other.txt\"\n", true},
  };
  for (const auto& c : cases) {
    tw::testing::write_text(file_, "text\n");
    std::filesystem::remove(dir_ / "docs/other.txt");
    // Ageing has to come after the write and the remove above, since they move the times of the
    // file and of docs back to now.
    age(file_);
    age(dir_ / "docs");
    builtin(c.script);
    // A trailing separator run is normalised away.
    EXPECT_EQ(edit(file_ + "//"), c.changed) << c.what;
    EXPECT_EQ(tw::testing::read_text(dir_ / "argv"), file_ + "\n") << c.what;
  }
}

TEST_F(EditLocalFile, SeveralBuiltinEditorsWaitEachForItsOwn) {
  builtin("sleep \"$(cat \"$1\")\"\n");
  tw::testing::write_text(dir_ / "docs/slow", "0.6");
  tw::testing::write_text(dir_ / "docs/quick", "0.1");
  auto slow = std::async(std::launch::async, [&] { return edit(dir_ / "docs/slow"); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(edit(dir_ / "docs/quick"), false);
  // The slow editor stays open for 600 ms, so a quick call that also waited for it would likely
  // pass the 500 ms limit; its own editor sleeps just 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(slow.get(), false);
}

TEST_F(EditLocalFile, BuiltinEditorMustBeAProgramFile) {
  EXPECT_EQ(edit(file_).error().message, kBuiltinEditorMissingText);
  // A folder usually has its execute bits set, so the access check alone would accept this one;
  // the regular file test in executable_file is what refuses it.
  std::filesystem::create_directory(program_ / "twedit");
  EXPECT_EQ(edit(file_).error().message, kBuiltinEditorMissingText);
  EXPECT_EQ(
      edit_local_file(fs::Place::parse(file_), settings_ / "settings.json", "").error().message,
      kBuiltinEditorMissingText);
}

TEST_F(EditLocalFile, ExternalEditorIsStartedAndNotWaitedFor) {
  const std::string editor = dir_ / "my editor";
  // The stub writes argv.part and then renames it, so the polling loop below finds argv either
  // absent or complete. Its sleep of 500 ms is longer than the 400 ms allowed for the call.
  write_program(editor, "sleep 0.5\nprintf '%s\\n' \"$@\" > '" + (dir_ / "argv.part") + "'\nmv '" +
                            (dir_ / "argv.part") + "' '" + (dir_ / "argv") + "'\n");
  // The stored value is the quoted path with a space on each side. editor_setting trims the spaces
  // and find_editor_program drops the quotes, leaving a path that itself contains a space.
  tw::testing::write_text(settings_ / "settings.json", R"({"editor":" \")" + editor + R"(\" "})");
  builtin("touch never-started\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(edit(file_), false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  for (int i = 0; i < 300 && !std::filesystem::exists(dir_ / "argv"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tw::testing::read_text(dir_ / "argv"), file_ + "\n");

  // The file must pass the open check first; the editor must be found.
  EXPECT_EQ(edit(dir_ / "docs").error().message, kOpenFormatRefusedText);
  std::filesystem::create_symlink(file_, dir_ / "link.txt");
  EXPECT_EQ(edit(dir_ / "link.txt").error().message, kOpenFormatRefusedText);
  // A file that is not what its extension claims never reaches the editor.
  tw::testing::write_text(dir_ / "docs/fake.pdf", "#!/bin/sh\necho not a document\n");
  // The argv of the first run has to go, or the check below would find it. A wrongly started
  // editor would write a new one after about 500 ms, which the 700 ms pause covers.
  std::filesystem::remove(dir_ / "argv");
  EXPECT_EQ(edit(dir_ / "docs/fake.pdf").error().message, kOpenFormatRefusedText);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "argv"));
  tw::testing::write_text(settings_ / "settings.json", R"({"editor":" tools/ed "})");
  EXPECT_EQ(edit(file_).error().message, std::string(kEditorNotFoundText) + "tools/ed");
}

// The handlers themselves (the panel gate in front of them refuses such paths first).
TEST(OpenEditCommands, RefuseRemoteAndRelativePathsAndFolders) {
  TempDir dir;
  testing::RecordingHost host;
  ManagedStates states;
  EntryOptions options;
  AppContext context{host, states, options};
  auto run = [&](std::string_view command, const std::string& body) {
    for (auto& row : open_edit_command_rows()) {
      if (row.name != command) continue;
      Call call;
      call.window = "main";
      call.command = std::string(command);
      call.body = json::parse(body);
      call.context = &context;
      return shell::to_wire(row.handler(call)).body;
    }
    return std::string("no such row");
  };
  const std::string remote(items::kRemoteUnsupportedText);
  tw::testing::write_text(dir / "fake.pdf", "MZ\x90 not a document");
  // The leading space and the capitals in the first path do not hide that it is remote. The zip
  // member on a server gets the general refusal: its place is on a server without being of the
  // Remote kind, so edit_path does not hand it to edit_remote_file.
  struct Case {
    std::string command, body, want;
  } cases[] = {
      {"open_path", R"({"path":" SFTP://host/a.txt"})", remote},
      // A server file is edited in the built-in editor only: none there, no connection made.
      {"edit_path", R"({"path":"davs://host/a.txt"})", std::string(kRemoteEditorMissingText)},
      {"edit_path", R"({"path":"sftp://host/a.zip>/x.txt"})", remote},
      {"open_path", R"({"path":"docs/a.txt"})", fs::bad_local_path_error().message},
      {"edit_path", R"({"path":"docs/a.txt"})", fs::bad_local_path_error().message},
      {"open_path", R"({"path":)" + to_json_text(json(dir.path())) + "}",
       std::string(kOpenFormatRefusedText)},
      {"open_path", R"({"path":)" + to_json_text(json(dir / "missing.txt")) + "}",
       std::string(kOpenFormatRefusedText)},
      // Not what its extension claims: refused before the desktop's opener sees it.
      {"open_path", R"({"path":)" + to_json_text(json(dir / "fake.pdf")) + "}",
       std::string(kOpenFormatRefusedText)},
      {"open_path", R"({"path":5})",
       "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.body), c.want) << c.body;
}

}  // namespace
}  // namespace tw::app
