// Starting outside programs, on real processes: stub programs started from an argument vector,
// watched until they end, and the options the callers use (folder, added variables, descriptors).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/process.h"

namespace tw::platform {
namespace {

using testing::TempDir;

using tw::testing::write_program;

std::string wait_for(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return testing::read_text(path);
}

TEST(StartProgram, PassesTheArgumentsAndTellsWhenTheProgramEnds) {
  TempDir dir;
  // Several watched children at once, each told about its own end; each writes a record of its
  // own, so their writes cannot interleave.
  std::vector<std::promise<bool>> ended(3);
  std::vector<std::string> records;
  for (int i = 0; i < 3; ++i) {
    const std::string program = dir / ("stub" + std::to_string(i));
    const std::string record = dir / ("argv" + std::to_string(i) + ".txt");
    records.push_back(record);
    write_program(program, "sleep 0.2\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               record + "'\necho end >> '" + record + "'\nexit 3\n");
    auto pid = start_program(program, {"a b", "$HOME", ""}, [&ended, i](bool ok, const Error&) {
      ended[std::size_t(i)].set_value(ok);
    });
    ASSERT_TRUE(pid) << pid.error().message;
  }
  for (auto& e : ended) {
    auto f = e.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  for (const auto& record : records) EXPECT_EQ(testing::read_text(record), "a b\n$HOME\n\nend\n");

  // A child nobody waits for is still reaped: no zombie is left behind.
  auto quiet = start_program("/bin/true", {});
  ASSERT_TRUE(quiet);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(*quiet));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);

  auto absent = start_program(dir / "no-such-program", {});
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("(os error 2)"), std::string::npos)
      << absent.error().message;
}

TEST(StartProgram, RunsInTheFolderWithTheAddedVariablesAndNoStrayDescriptors) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  // No close-on-exec, and far above the low numbers the shell itself takes
  // for the descriptors it saves around a redirection (10 and up).
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int stray = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(stray, 200);
  StartOptions options;
  options.folder = d.path();
  options.env = {{"ADDED", "a 'b' $c"}, {"HOME", "/elsewhere"}};
  options.own_group = true;
  options.close_other_descriptors = true;
  auto started = start_program({"/bin/sh", "-c",
                                "{ pwd; echo \"$ADDED|$HOME\"; ls /proc/$$/fd | tr '\\n' ' '; echo;"
                                " cut -d' ' -f5 /proc/$$/stat; } > out.part && mv out.part out"},
                               options);
  ::close(stray);
  ASSERT_TRUE(started) << started.error().message;
  const auto out = wait_for(d / "out");
  EXPECT_EQ(out.substr(0, out.find('\n')), std::filesystem::canonical(d.path()).string());
  EXPECT_NE(out.find("a 'b' $c|/elsewhere\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" " + std::to_string(stray) + " "), std::string::npos) << out;
  // A process group of its own: its group number is its own process number.
  EXPECT_TRUE(out.ends_with("\n" + std::to_string(*started) + "\n")) << out;
}

TEST(StartProgram, ReportsWhatCannotStart) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  StartOptions missing_folder;
  missing_folder.folder = d / "missing";
  auto r = start_program({"/bin/true"}, missing_folder);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error 2)"), std::string::npos) << r.error().message;
  StartOptions on_path;
  on_path.search_path = true;
  r = start_program({d / "no-such-program"}, on_path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error 2)"), std::string::npos) << r.error().message;
  r = start_program(std::vector<std::string>{}, StartOptions{});
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tw::platform
