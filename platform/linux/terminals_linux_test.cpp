// Outside programs on the real file system: PATH lookups over scratch folders, a stand-in
// terminal emulator, and real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/linux/stub_terminal.h"
#include "platform/terminals.h"

// Declared by hand, at global scope and with C linkage, so that the corpus test at the end can
// call the fuzz entry point like an ordinary function.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tw::platform {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// The mode is set with chmod because the umask does not apply to it, so 0755 and 0644 arrive
// exactly as given.
void make_program(const std::string& path, mode_t mode = 0755) {
  write_text(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), mode);
}

TEST(PathFolders, KeepsOnlyAbsoluteFolders) {
  // The ".", the "b" and the empty entry between the two colons are dropped, while "/c/" keeps its
  // trailing slash.
  EXPECT_EQ(path_folders("/a:.:b::/c/"), (std::vector<std::string>{"/a", "/c/"}));
  EXPECT_TRUE(path_folders("").empty());
}

TEST(FindInPath, FindsExecutableFilesInOrder) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  for (auto f : {"a", "b", "rel"}) std::filesystem::create_directory(d / f);
  make_program(d / "b/tool");
  make_program(d / "a/plain", 0644);                // not executable
  std::filesystem::create_directory(d / "a/tool");  // a folder of that name
  make_program(d / "b/plain");
  make_program(d / "rel/only");
  const std::string path = d / "a" + ":" + d / "b";
  // The search starts in a/, but "tool" is a folder there, so it goes on to b/. It does the same
  // for "plain", because the 0644 file in a/ has no execute bit.
  EXPECT_EQ(find_in_path("tool", path), d / "b/tool");
  EXPECT_EQ(find_in_path("plain", path), d / "b/plain");
  EXPECT_EQ(find_in_path("missing", path), std::nullopt);
  EXPECT_EQ(find_in_path("tool", std::nullopt), std::nullopt);
  // A name with a slash is not joined to a PATH folder, although b/tool below this one is an
  // executable file.
  EXPECT_EQ(find_in_path("b/tool", d.path()), std::nullopt);
  // A relative PATH entry is never searched, even when it leads to the program.
  const auto before = std::filesystem::current_path();
  // From here "rel" leads to rel/only. The working folder belongs to the whole process, so it is
  // put back before the scratch folder goes.
  std::filesystem::current_path(d.path());
  EXPECT_EQ(find_in_path("only", "rel:."), std::nullopt);
  std::filesystem::current_path(before);
}

TEST(FindProgram, TakesPathsAndBareNames) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  std::filesystem::create_directory(d / "with space");
  make_program(d / "with space/ed");
  make_program(d / "ed2");
  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  // Each text is looked up with the scratch folder as the whole PATH. Blanks around the text and a
  // pair of quotes come off, but the space inside the quoted path stays.
  const Case cases[] = {
      {"\"" + (d / "with space/ed") + "\"", d / "with space/ed"},
      {"  " + (d / "ed2") + "\t", d / "ed2"},
      {"ed2", d / "ed2"},
      {" \"ed2\" ", d / "ed2"},
      {"with space/ed", std::nullopt},  // relative paths are never found
      {d / "missing", std::nullopt},
      {d.path(), std::nullopt},  // a folder
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_program(c.text, d.path()), c.found) << c.text;
}

TEST(Shells, ListedShellsAreAbsolutePathsOneALine) {
  // Indentation, a trailing comment and the carriage return are stripped. "sh" is dropped as not
  // absolute, and the last line counts without a newline.
  EXPECT_EQ(parse_shells("# comment\n/bin/sh\n  /bin/bash  # the usual\r\n\nsh\n/usr/bin/fish"),
            (std::vector<std::string>{"/bin/sh", "/bin/bash", "/usr/bin/fish"}));
  // This machine lists at least one shell that exists.
  EXPECT_FALSE(listed_shells().empty());
}

TEST(Shells, LoginShellIsAnExecutableAbsolutePath) {
  {
    ScopedEnv shell("SHELL", "/bin/sh");
    EXPECT_EQ(login_shell(), "/bin/sh");
  }
  // A relative SHELL is not accepted. What replaces it depends on the machine, so only its form
  // and execute permission are checked.
  ScopedEnv shell("SHELL", "sh");
  const auto chosen = login_shell();
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(chosen.front(), '/');
  EXPECT_EQ(::access(chosen.c_str(), X_OK), 0);
}

TEST(Emulator, RunArgumentsByName) {
  // A known name decides by itself: gnome-terminal gets "--" despite the "-x" passed in, and kitty
  // gets nothing. An unknown name gets the argument passed in, or "-e" when that is empty.
  EXPECT_EQ(emulator_run_args("gnome-terminal", "-x"), (std::vector<std::string>{"--"}));
  EXPECT_EQ(emulator_run_args("kitty", ""), (std::vector<std::string>{}));
  EXPECT_EQ(emulator_run_args("my-term", "--exec"), (std::vector<std::string>{"--exec"}));
  EXPECT_EQ(emulator_run_args("my-term", ""), (std::vector<std::string>{"-e"}));
}

TEST(Emulator, TheDebianAlternativeComesFirst) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  const auto stub = testing::write_stub_terminal(d.path(), d / "log");
  make_program(d / "xterm");
  ScopedEnv path("PATH", d.path().c_str());
  auto found = find_terminal_emulator();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, stub);
  EXPECT_EQ(found->run_args, (std::vector<std::string>{"-e"}));
  std::filesystem::remove(stub);
  ScopedEnv terminal("TERMINAL", nullptr);
  found = find_terminal_emulator();
  ASSERT_TRUE(found);
  // Without the alternative: the desktop's setting when this machine has one, else the first
  // known emulator on PATH.
  if (found->path == d / "xterm") {
    EXPECT_EQ(found->run_args, (std::vector<std::string>{"-e"}));
  }
}

TEST(RootProtected, OnlyRootOwnedPathsNobodyElseMayWrite) {
  EXPECT_TRUE(root_protected("/bin/sh"));
  TempDir d;
  ASSERT_TRUE(d.ok());
  make_program(d / "tool");
  // The temporary folder is writable by everyone.
  EXPECT_FALSE(root_protected(d / "tool"));
  EXPECT_FALSE(root_protected(d / "missing"));
}

TEST(RunningElevated, MatchesTheEffectiveUser) { EXPECT_EQ(running_elevated(), ::geteuid() == 0); }

TEST(ShellsFuzzCorpus, EveryInputRuns) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TW_SHELLS_CORPUS)) {
    const std::string data = read_text(entry.path().string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++seen;
  }
  // An empty corpus folder would otherwise pass without running anything.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tw::platform
