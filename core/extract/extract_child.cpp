// Runs one extraction in a process of its own, so that a test can kill it half way:
//   tw-extract-child <destination folder> <data folder>
//   tw-extract-child sweep <data folder>      (the next start's sweep; writes what it removed)
// The archive is held in memory; once its first member is written into the staging folder the
// program writes "extracting" and waits, so the staging folder is there when the test kills it.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/extract/fake_source_testing.h"
#include "core/extract/staging.h"
#include "core/fs/local_backend.h"

int main(int argc, char** argv) {
  using namespace tw;
  using namespace tw::extract;
  if (argc != 3) return 2;
  if (std::string(argv[1]) == "sweep") {
    std::printf("removed %zu\n", fs::sweep_killed_local_temps(argv[2]));
    return 0;
  }
  // As at the program's start: the sweep, which also sets up where runs keep their records.
  (void)fs::sweep_killed_local_temps(argv[2]);
  SourceOpener open = [](std::string_view) -> Result<MemberSourcePtr> {
    auto source = std::make_unique<testing::FakeSource>(std::vector<testing::FakeMember>{
        testing::file("first.txt", "one"), testing::file("second.txt", "two")});
    source->before_member = [](const std::string& name) {
      if (name != "second.txt") return;
      std::puts("extracting");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::minutes(2));
    };
    return MemberSourcePtr(std::move(source));
  };
  StagingHooks hooks;
  hooks.recycle = [](std::string_view) -> Result<void> { return {}; };
  ExtractOutcome outcome;
  auto done = extract_via_staging(open, "memory.zip", std::vector<std::string>{""}, argv[1], true,
                                  {}, hooks, {}, outcome);
  std::puts(done ? "done" : done.error().message.c_str());
  return done ? 0 : 1;
}
