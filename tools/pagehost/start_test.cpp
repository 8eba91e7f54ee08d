// The page host starts through the programs' set-up: what a cut-off run left in the data folder
// is dealt with before the first request, while the session's single-instance channel stays the
// user's own program's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/host_process.h"

namespace {

namespace stdfs = std::filesystem;
using tw::testing::HostProcess;
using tw::testing::TempDir;

TEST(PageHostStart, RunsTheProgramsSetUpWithoutTheSessionChannel) {
  TempDir root;
  const stdfs::path config = root / "config", run = root / "run", items = root / "items";
  const stdfs::path data = config / "tarnwright";
  stdfs::create_directories(data);
  stdfs::create_directories(run);
  stdfs::create_directories(items);
  stdfs::permissions(data, stdfs::perms(0755));
  stdfs::permissions(run, stdfs::perms::owner_all);

  // A write of the data folder cut off long ago.
  std::ofstream(data / ".tmpAbc123") << "{}";
  stdfs::last_write_time(data / ".tmpAbc123",
                         stdfs::file_time_type::clock::now() - std::chrono::hours(2));
  // A rename batch cut off after its first step: the item waits under its temporary name.
  std::ofstream(items / ".tw-tmp-7-0") << "the item";
  struct stat id{};
  ASSERT_EQ(::stat((items / ".tw-tmp-7-0").c_str(), &id), 0);
  std::ofstream(data / "rename-batch-1-7.json")
      << R"({"items":[{"from":")" << (items / "a.txt").string() << R"(","temp":")"
      << (items / ".tw-tmp-7-0").string() << R"(","to":")" << (items / "b.txt").string()
      << R"(","dev":)" << id.st_dev << R"(,"ino":)" << id.st_ino << "}]}";

  HostProcess host(TW_PAGEHOST_BIN, {},
                   std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config.string()},
                                                      {"XDG_RUNTIME_DIR", run.string()}});
  ASSERT_TRUE(host.ready()) << host.line();

  EXPECT_EQ(stdfs::status(data).permissions(), stdfs::perms::owner_all);
  EXPECT_FALSE(stdfs::exists(data / ".tmpAbc123"));
  EXPECT_TRUE(stdfs::exists(items / "b.txt"));
  EXPECT_FALSE(stdfs::exists(items / ".tw-tmp-7-0"));
  EXPECT_FALSE(stdfs::exists(data / "rename-batch-1-7.json"));
  // A later start of the user's program must still find the user's program, not this host.
  EXPECT_FALSE(stdfs::exists(run / "tarnwright" / "tarnwright.open-path.v1"));
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
