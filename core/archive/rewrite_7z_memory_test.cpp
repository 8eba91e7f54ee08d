// The memory of a change inside a 7z with a large member: the whole change (the rewrite, the
// read-back test of the new file, the swap) runs in a child process, whose peak resident size
// the system reports when it ends. The member is stored (7zz -mx=0) and incompressible, so its
// pieces come out as large as they go in and nothing of it may stay in memory for long.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/testing/sanitizers.h"
#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/modify.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::TempDir;

// A change inside a 7z stays within 256 MiB, whatever the members' sizes. The member is large
// enough that holding it, or one full-size encoder per piece of it, passes the bound by far.
constexpr long kBoundKib = 256 * 1024;
constexpr int kMemberMib = 96;

struct ChildRun {
  int code = -1;
  long peak_kib = 0;
};

// Renames `from` to `to` inside `archive` in a child process: its exit code (0: done) and peak
// resident size.
ChildRun rename_in_child(const std::string& archive, const std::string& backups,
                         const std::string& from, const std::string& to) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    auto done = archive_modify(archive, RenameRequest{from, to}, backups, {}, nullptr);
    if (!done) std::fprintf(stderr, "rename failed: %s\n", done.error().message.c_str());
    std::fflush(nullptr);
    _exit(done ? 0 : 1);
  }
  ChildRun run;
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

TEST(SevenZipRewriteMemory, RenamingBesideALargeStoredMemberStaysWithinTheBudget) {
  TempDir dir;
  TempDir data;
  const std::string make = "head -c " + std::to_string(kMemberMib) +
                           "M /dev/urandom > big.bin && seq 1 1000 > small.txt && "
                           "7zz a -bd -bso0 -mx=0 old.7z big.bin small.txt";
  const auto made = run_shell(dir.path(), make);
  ASSERT_EQ(made.code, 0) << made.output;

  const ChildRun run =
      rename_in_child(dir / "old.7z", data / "archive-backups", "small.txt", "renamed.txt");
  ASSERT_EQ(run.code, 0);
  std::printf("rename beside a %d MiB stored member: peak resident %.1f MiB\n", kMemberMib,
              run.peak_kib / 1024.0);
  if (tw::testing::kResidentSizeIsMeaningful) {
    EXPECT_LT(run.peak_kib, kBoundKib) << "peak resident " << run.peak_kib / 1024 << " MiB";
  }

  // The new archive passes the standard tool's test, holds the renamed member, and the large
  // member comes out as it went in.
  const auto checked = run_shell(
      dir.path(),
      "7zz t old.7z >/dev/null && 7zz l -slt old.7z | grep -qx 'Path = renamed.txt' && "
      "! 7zz l -slt old.7z | grep -qx 'Path = small.txt' && "
      "7zz x -so old.7z big.bin | cmp - big.bin && 7zz x -so old.7z renamed.txt | cmp - small.txt");
  EXPECT_EQ(checked.code, 0) << checked.output;
}

}  // namespace
}  // namespace tw::archive
