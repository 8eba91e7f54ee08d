// Holders of open files, found among real child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "platform/process_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tw::platform {
namespace {

using testing::TempDir;

// A file is identified by its device and inode pair, so two paths to the same file give equal ids.
FileId id_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

TEST(FileHolders, AChildHoldingTheFileIsListedWithItsPidAndName) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  testing::write_text(d / "held", "x");
  testing::write_text(d / "free", "y");
  // The path is the script's $0, opened on descriptors 3 and 4 before "ready" is printed. exec
  // keeps the process number and both descriptors, so sleep becomes the holder under child.pid().
  testing::Child child("/bin/sh",
                       {"-c", "exec 3<\"$0\" 4<\"$0\"; echo ready; exec sleep 30", d / "held"},
                       testing::environment_with({}));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_until([](const std::string& o) { return o.find("ready") != o.npos; },
                               std::chrono::seconds(5)));
  // The shell replaces itself with sleep; wait until it has.
  std::vector<FileHolder> holders;
  // Until the exec has happened the holder may still carry the shell's name, so the list is asked
  // for up to 200 times, 10 ms apart.
  for (int i = 0; i < 200; ++i) {
    auto r = file_holders({id_of(d / "held"), id_of(d / "free")});
    ASSERT_TRUE(r) << r.error().message;
    holders = *r;
    if (!holders.empty() && holders.front().name == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, std::uint32_t(child.pid()));
  EXPECT_EQ(holders[0].name, "sleep");
  ASSERT_TRUE(holders[0].exe);
  EXPECT_EQ(std::filesystem::path(*holders[0].exe).filename(), "sleep");
  // Two descriptors on one file count it once.
  EXPECT_EQ(holders[0].files, 1u);

  auto none = file_holders({id_of(d / "free")});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ProcLocks, ReadsHeldLocksAndSkipsWaitersAndBrokenLines) {
  // Six lines yield three locks: the "->" line is a waiter, the fourth lacks the inode part and
  // the fifth has no numeric pid. The last line counts although no newline ends it.
  const auto locks = parse_proc_locks(
      "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF\n"
      "1: -> POSIX  ADVISORY  WRITE 99 08:01:5678 0 EOF\n"
      "2: OFDLCK ADVISORY  READ  -1 fd:2b:12 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 77 08:01 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE x 08:01:3 0 EOF\n"
      "5: LEASE  ACTIVE    READ  55 103:02:4 0 EOF");
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[0].pid, 1234u);
  EXPECT_EQ(locks[0].major, 8u);
  EXPECT_EQ(locks[0].minor, 1u);
  EXPECT_EQ(locks[0].ino, 5678u);
  // A pid of -1 leaves the lock in the list without an owner.
  EXPECT_EQ(locks[1].pid, std::nullopt);
  // Device numbers are read as hexadecimal, so fd:2b is 253:43 and 103 is 259, while the inode
  // stays decimal.
  EXPECT_EQ(locks[1].major, 0xfdu);
  EXPECT_EQ(locks[1].minor, 0x2bu);
  EXPECT_EQ(locks[2].major, 0x103u);
  EXPECT_EQ(locks[2].pid, 55u);
}

TEST(ServiceUnit, TheInnermostServiceUnitOfTheGroup) {
  struct Case {
    std::string_view text;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"0::/system.slice/ssh.service\n", "ssh"},
      {"0::/system.slice/getty@tty1.service", "getty@tty1"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-x-1.scope\n", {}},
      {"0::/user.slice/user-1000.slice/user@1000.service\n", {}},
      {"0::/user.slice/user-1000.slice/user@1000.service/session.slice/pipewire.service\n",
       "pipewire"},
      {"12:name=systemd:/system.slice/cron.service\n1:cpu:/\n", "cron"},
      {"0::/\n", {}},
      {"0::/.service\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(service_unit_of_cgroup(c.text), c.unit) << c.text;
}

TEST(ProcTextFuzzCorpus, EveryInputRuns) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TW_PROC_TEXT_CORPUS)) {
    const std::string data = testing::read_text(entry.path().string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++seen;
  }
  // An input passes by returning without a crash; the count keeps an empty corpus folder from
  // passing unnoticed.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tw::platform
