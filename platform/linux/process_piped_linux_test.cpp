// Programs started with pipes: input reaches them, output and exit codes come back, a missing
// program fails to start, the group dies together, and no controlling terminal is left to them.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/this_process.h"

namespace tw::platform {
namespace {

std::string read_all(File& f) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = f.read(buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(PipedProgram, InputReachesItAndOutputAndExitCodeComeBack) {
  auto p = start_piped({"/bin/sh", "-c", "read line; echo \"got $line\"; echo oops >&2; exit 3"},
                       {.input = true});
  ASSERT_TRUE(p) << p.error().message;
  ASSERT_TRUE(p->input.write_all("secret\n"));
  p->input = File();
  std::thread drain(drain_pipe, std::move(p->errors));
  EXPECT_EQ(read_all(p->output), "got secret\n");
  EXPECT_EQ(wait_program(p->pid).value_or(-1), 3);
  drain.join();
}

TEST(PipedProgram, AWaitEndsWithTheProgramTheDeadlineOrTheToken) {
  using namespace std::chrono_literals;
  struct Case {
    std::string_view name;
    std::string script;
    std::chrono::milliseconds limit;
    bool raise;
    std::optional<int> want;
  } cases[] = {
      {"the program ends first", "exit 4", 10s, false, 4},
      {"an ended program is answered though the token is raised", "exit 5", 10s, true, 5},
      {"the deadline comes first", "sleep 30", 50ms, false, std::nullopt},
      {"the token is raised first", "sleep 30", 10s, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = start_piped({"/bin/sh", "-c", c.script}, {});
    ASSERT_TRUE(p) << c.name;
    CancelSource stop;
    if (c.raise) {
      // The program that exits at once has ended before the wait looks.
      if (c.want) std::this_thread::sleep_for(200ms);
      stop.cancel();
    }
    const auto start = std::chrono::steady_clock::now();
    auto got = wait_program_until(p->pid, std::chrono::steady_clock::now() + c.limit, stop.token());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    if (!*got) {
      kill_group(p->pid);
      EXPECT_EQ(wait_program(p->pid).value_or(-1), 128 + SIGKILL) << c.name;
    }
  }
}

TEST(ThisProcess, ItsExecutableIsTheTestProgram) {
  auto path = own_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("/tw_platform_test")) << *path;
}

TEST(PipedProgram, WritingToAProgramThatLeftIsAnErrorNotASignal) {
  auto p = start_piped({"/bin/true"}, {.input = true});
  ASSERT_TRUE(p);
  ASSERT_EQ(wait_program(p->pid).value_or(-1), 0);
  // The reading end is gone with the program: the write fails, and this process lives on.
  auto w = write_program_input(p->input, std::string(1 << 20, 'x'));
  EXPECT_FALSE(w);
}

TEST(PipedProgram, HasNoControllingTerminalAndLeadsItsOwnGroup) {
  auto p = start_piped({"/bin/sh", "-c", "(: < /dev/tty) 2>/dev/null && echo tty; ps -o pgid= -p $$"},
                       {});
  ASSERT_TRUE(p);
  const std::string out = read_all(p->output);
  EXPECT_EQ(out.find("tty"), std::string::npos);
  EXPECT_EQ(std::stoi(out), p->pid);
  EXPECT_EQ(wait_program(p->pid).value_or(-1), 0);
}

TEST(PipedProgram, AMissingProgramFailsToStart) {
  auto p = start_piped({"/no/such/tool"}, {});
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message.find("(os error 2)"), std::string::npos) << p.error().message;
}

TEST(PipedProgram, KillingTheGroupEndsWhatItStarted) {
  // The program starts a grandchild that would outlive it, and reports its id.
  auto p = start_piped({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, {});
  ASSERT_TRUE(p);
  char buf[32];
  auto n = p->output.read(buf);
  ASSERT_TRUE(n && *n > 0);
  const pid_t grandchild = std::stoi(std::string(buf, *n));
  kill_group(p->pid);
  EXPECT_EQ(wait_program(p->pid).value_or(-1), 128 + SIGKILL);
  // The grandchild was killed too (it is reaped by init; give it a moment).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Gone, or a zombie left for whoever reaps orphans here.
    std::string stat;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, f)) stat = line;
      std::fclose(f);
    }
    const auto close = stat.rfind(')');
    gone = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST(PipedProgram, DrainReadsFarMoreThanOnePipeBuffer) {
  // 1 MiB on standard error before a word on standard output: the drain keeps the program going.
  auto p = start_piped({"/bin/sh", "-c", "head -c 1048576 /dev/zero >&2; echo done"}, {});
  ASSERT_TRUE(p);
  std::thread drain(drain_pipe, std::move(p->errors));
  EXPECT_EQ(read_all(p->output), "done\n");
  EXPECT_EQ(wait_program(p->pid).value_or(-1), 0);
  drain.join();
}

}  // namespace
}  // namespace tw::platform
