// The native preview's slot through the command entry, and the launcher's wait over helper
// programs that behave in each of the ways a helper can.
#include "app/cmds/native_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using tw::testing::TempDir;

// A launcher that records what it was asked and waits until its flag is raised (or answers at
// once with `outcome`).
struct FakeLauncher {
  // Guards titles, because two launches can overlap when a new preview arrives while the one
  // before it is still waiting.
  std::mutex lock;
  std::vector<std::string> titles;
  // How many launches are inside the launcher now. NativePreviews::show fills its slot before it
  // calls the launcher, so a count above zero also tells a test that the slot is taken.
  std::atomic<int> running{0};
  // Set before the first show and left alone afterwards: the launcher reads it without a lock.
  bool wait_for_stop = false;
  PreviewOutcome outcome = PreviewOutcome::Closed;

  // The returned function keeps a bare pointer to this object, so no preview may still run when
  // the test's FakeLauncher goes out of scope.
  NativePreviews::Launcher launcher() {
    return [this](const std::string&, std::uint64_t, const PreviewCancelFlag& stop,
                  const std::string& title) {
      {
        // Held just for the push. Keeping it through the wait below would block the launch of a
        // second preview on the first one.
        std::lock_guard hold(lock);
        titles.push_back(title);
      }
      ++running;
      while (wait_for_stop && !stop->load()) std::this_thread::sleep_for(5ms);
      --running;
      return wait_for_stop ? PreviewOutcome::Stopped : outcome;
    };
  }
};

class NativePreviewCommands : public ::testing::Test {
 protected:
  // Must run before show or stop, since entry_ is empty until then. A test that passes a new
  // NativePreviews starts with an empty slot and no remembered stops.
  void use(std::shared_ptr<NativePreviews> previews) {
    entry_.emplace(*CommandTable::build(native_preview_command_rows(std::move(previews))), host_,
                   EntryOptions{});
    entry_->states().manage(state_);
  }
  // Gives the answer's body as text: a result is JSON, so its quotes are part of it
  // ("\"closed\""), while a refusal is the bare error text.
  std::string show(std::uint32_t request, std::string path, std::string window = "main",
                   std::string title = "Office 預覽") {
    return testing::call_entry(
               *entry_, "office_preview_native",
               to_json_text(json{{"path", path}, {"request", request}, {"title", title}}), window)
        .body;
  }
  void stop(std::uint32_t request) {
    EXPECT_EQ(testing::call_entry(*entry_, "office_preview_stop",
                                  to_json_text(json{{"request", request}}))
                  .body,
              "null");
  }

  TempDir dir_;
  testing::RecordingHost host_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  // Declared last so that it is destroyed first, while the host and state it was given still
  // exist.
  std::optional<GatedEntry> entry_;
};

TEST_F(NativePreviewCommands, RefusalsAnswerUnavailableWithoutALaunch) {
  FakeLauncher fake;
  use(std::make_shared<NativePreviews>(fake.launcher()));
  // The window is refused before the kind of file is looked at; the next two are refused for their
  // kind, as the old binary formats do not count. No file is created, since neither show nor the
  // fake opens the path.
  EXPECT_EQ(show(1, dir_ / "a.docx", "viewer-1"), "\"unavailable\"");
  EXPECT_EQ(show(2, dir_ / "a.doc"), "\"unavailable\"");
  EXPECT_EQ(show(3, dir_ / "a.xls"), "\"unavailable\"");
  EXPECT_TRUE(fake.titles.empty());
  // The row refuses a remote path before it reaches show, so this is an error text and not
  // "unavailable". The leading space does not hide the scheme.
  EXPECT_EQ(show(4, " sftp://u@h/a.docx"), kRemoteRefusalText);
  EXPECT_EQ(show(5, dir_ / "a.DOCX"), "\"closed\"");
}

TEST_F(NativePreviewCommands, StopsBeforeTheirPreviewAreKeptInARingOf32) {
  FakeLauncher fake;
  use(std::make_shared<NativePreviews>(fake.launcher()));
  // Nothing holds the slot, so 7 is remembered; the show that follows finds it, removes it and
  // answers without a launch.
  stop(7);
  EXPECT_EQ(show(7, dir_ / "a.pptx"), "\"cancelled\"");
  EXPECT_TRUE(fake.titles.empty());
  // The id left the ring with its preview: the next one with it runs.
  EXPECT_EQ(show(7, dir_ / "a.pptx"), "\"closed\"");
  // 33 stops: the first is forgotten, the second still counts.
  for (std::uint32_t id = 100; id < 133; ++id) stop(id);
  // The ids run from 100 to 132. The ring is full at 131, so adding 132 drops 100, the oldest, and
  // 101 is the oldest one left.
  EXPECT_EQ(show(100, dir_ / "a.xlsx"), "\"closed\"");
  EXPECT_EQ(show(101, dir_ / "a.xlsx"), "\"cancelled\"");
}

TEST_F(NativePreviewCommands, ANewPreviewWithdrawsTheOneBeforeAndAStopEndsItsOwn) {
  FakeLauncher fake;
  fake.wait_for_stop = true;
  use(std::make_shared<NativePreviews>(fake.launcher()));
  auto first = std::async(std::launch::async, [&] { return show(1, dir_ / "a.docx"); });
  while (fake.running.load() == 0) std::this_thread::sleep_for(1ms);
  // Started once the first is known to be in the launcher; otherwise the two could take the slot
  // in either order.
  auto second = std::async(std::launch::async, [&] { return show(2, dir_ / "b.docx"); });
  // Once the first has answered it has also left the launcher, so a count above zero after this
  // can only be the second. Its end does not clear the slot, because the slot's request is 2 by
  // then.
  EXPECT_EQ(first.get(), "\"cancelled\"");
  while (fake.running.load() == 0) std::this_thread::sleep_for(1ms);
  // The second holds the slot: a stop for the first is remembered, the stop for the second ends it.
  stop(1);
  // Still no answer after 50 ms: the stop for request 1 did not raise the second preview's flag.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  stop(2);
  EXPECT_EQ(second.get(), "\"cancelled\"");
}

TEST_F(NativePreviewCommands, TheTitleReachesTheLauncherWithoutControlsAndCut) {
  FakeLauncher fake;
  use(std::make_shared<NativePreviews>(fake.launcher()));
  show(1, dir_ / "a.docx", "main", "Line\none\ttab\x7f\xc2\x85 end");
  show(2, dir_ / "a.docx", "main", std::string(150, 'x'));
  show(3, dir_ / "a.docx", "main", "預" + std::string(120, 'y'));
  ASSERT_EQ(fake.titles.size(), 3u);
  // The line feed, the tab, U+007F and U+0085 (the bytes C2 85) are dropped, not replaced by
  // spaces, so the words join up.
  EXPECT_EQ(fake.titles[0], "Lineonetab end");
  EXPECT_EQ(fake.titles[1], std::string(100, 'x'));
  // The limit counts characters, not bytes: the first one takes three bytes but counts once, which
  // leaves room for 99 more.
  EXPECT_EQ(fake.titles[2], "預" + std::string(99, 'y'));
}

// The children this process has now, from every thread's list.
std::size_t child_count() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string children = tw::testing::read_text(task.path() / "children");
    // The kernel writes a space after each process id, so two children read as "12 15 " and count
    // as 2.
    n += std::count(children.begin(), children.end(), ' ');
  }
  return n;
}

TEST_F(NativePreviewCommands, ThisBuildAnswersUnavailableAtOnceWithNoChildLeft) {
  // The process-wide slot over the real launcher, which answers Failed before it starts a program
  // because no previewer is installed.
  use(NativePreviews::process());
  const std::size_t before = child_count();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(show(9, dir_ / "a.docx"), "\"unavailable\"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Compared with the count taken before the call, so children that were already there do not
  // matter.
  EXPECT_EQ(child_count(), before);
}

// The launcher's wait over shell scripts standing in for the helper.
TEST(RunPreviewHelper, EachWayAHelperEndsGivesItsOutcome) {
  // In order: 300 ms to become ready, 200 ms of grace after "closed", 30 ms between polls.
  const PreviewTiming quick{300ms, 200ms, 30ms};
  struct Case {
    const char* what;
    const char* script;
    PreviewOutcome expected;
    std::chrono::milliseconds at_most;
  };
  // The limit of 250 ms for "exit 1" lies below the 300 ms allowed for "ready", so it proves that
  // the exit itself was noticed. The "closed" case also sends a carriage return, which must be
  // dropped for "ready" to match; its helper is killed after the grace and still counts as Closed.
  // In the last case the byte 0xFF stops the reader, so the "ready" after it is never seen and the
  // start times out.
  const Case cases[] = {
      {"ready, then exit 0 without closed", "echo ready; sleep 0.1; exit 0", PreviewOutcome::Closed,
       1000ms},
      {"exit 1 at once", "exit 1", PreviewOutcome::Failed, 250ms},
      {"nothing printed, still running", "exec sleep 30", PreviewOutcome::Failed, 1000ms},
      {"closed printed, still running", "printf 'ready\\r\\nclosed\\n'; exec sleep 30",
       PreviewOutcome::Closed, 1000ms},
      {"a line that is not UTF-8 ends the reading", "printf '\\377\\nready\\n'; exec sleep 30",
       PreviewOutcome::Failed, 1000ms},
  };
  std::atomic<bool> stop{false};
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_preview_helper({"/bin/sh", "-c", c.script}, stop, quick), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.at_most) << c.what;
  }
}

TEST(RunPreviewHelper, TheStopFlagEndsTheHelper) {
  TempDir dir;
  const std::string pid_file = dir / "pid";
  std::atomic<bool> stop{true};
  // The flag is already up, yet the helper is started first and then killed and reaped, so even
  // this path must leave no process behind.
  EXPECT_EQ(
      run_preview_helper({"/bin/sh", "-c", "echo $$ > " + pid_file + "; exec sleep 30"}, stop),
      PreviewOutcome::Stopped);
  stop = false;
  auto shown = std::async(std::launch::async, [&] {
    // The shell's own id goes into the file, and exec keeps that id for sleep, so the file names
    // the process the launcher has to end.
    return run_preview_helper(
        {"/bin/sh", "-c", "echo $$ > " + pid_file + "; echo ready; exec sleep 30"}, stop);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shown.wait_for(0ms), std::future_status::timeout);  // shown: no time limit
  const auto raised = std::chrono::steady_clock::now();
  stop = true;
  EXPECT_EQ(shown.get(), PreviewOutcome::Stopped);
  // The flag is read after each 30 ms poll, which leaves most of the 200 ms for the kill and the
  // reaping.
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 200ms);
  // Ended and reaped: nothing left under that id.
  const std::string pid = tw::testing::read_text(pid_file);
  // A process that was killed but not reaped would still have its /proc entry, so this checks both
  // steps.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

TEST(OfficePreviewCommandLine, HoldsTheArgumentsInOrder) {
  const auto argv =
      office_preview_command_line("/usr/bin/tarnwright", "/d/--vpn-cleanup.docx", 42, "T i t l e");
  // The path and the title each stay one argument, whatever spaces or dashes they hold; the fifth
  // is the id of the launching process, here the test itself.
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[1], "--tw-office-preview");
  EXPECT_EQ(argv[2], "/d/--vpn-cleanup.docx");
  EXPECT_EQ(argv[3], "42");
  EXPECT_EQ(argv[4], std::to_string(::getpid()));
  EXPECT_EQ(argv[5], "T i t l e");
}

}  // namespace
}  // namespace tw::app
