#include "core/scan/usage_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/scan/scan_testing.h"

namespace tw::scan {
namespace {

using testing::Tree;

// The sum of the logical sizes and the count of the files below `dir`, as find(1) sees them:
// the size the usage list gives a folder (folders and links below it add nothing).
std::pair<std::uint64_t, std::uint64_t> find_file_sizes(const std::string& dir) {
  const std::string cmd = "find '" + dir + "' -type f -printf '%s\\n'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::uint64_t sum = 0, count = 0;
  unsigned long long v = 0;
  while (std::fscanf(p, "%llu", &v) == 1) {
    sum += v;
    ++count;
  }
  ::pclose(p);
  return {sum, count};
}

std::uint64_t command_number(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  unsigned long long v = 0;
  const bool read = std::fscanf(p, "%llu", &v) == 1;
  ::pclose(p);
  return read ? v : UINT64_MAX;
}

// The usage of a folder is the sum of the logical sizes of the files below it. `du -s
// --apparent-size` counts the folders' and links' own sizes as well; without those it agrees.
TEST(UsageScan, EachChildMatchesTheFileSizesBelowIt) {
  Tree t;
  t.file("videos/a.mkv", 300'000'000);  // sparse: the logical size counts
  t.file("videos/more/b.mp4", 12'345);
  t.file("docs/x.txt", 10);
  t.dir("docs/empty");
  t.link("docs/back", "..");
  t.file("top.bin", 777);
  t.link("to-videos", "videos");
  const UsageReport r = usage_scan(t.root(), CancelToken());
  EXPECT_EQ(r.error_count, 0u);
  std::map<std::string, UsageItem> by_name;
  for (const auto& i : r.items) by_name[i.name] = i;
  ASSERT_EQ(by_name.size(), 4u);
  for (const char* dir : {"videos", "docs"}) {
    const auto [bytes, files] = find_file_sizes(t.path(dir));
    EXPECT_EQ(by_name[dir].bytes, bytes) << dir;
    EXPECT_EQ(by_name[dir].files, files) << dir;
    EXPECT_TRUE(by_name[dir].is_dir);
    const std::string quoted = "'" + t.path(dir) + "'";
    const std::uint64_t du = command_number("du -s -b --apparent-size " + quoted);
    const std::uint64_t others = command_number(
        "find " + quoted + " ! -type f -printf '%s\\n' | awk '{s+=$1} END {print s+0}'");
    EXPECT_EQ(by_name[dir].bytes, du - others) << dir;
  }
  EXPECT_EQ(by_name["top.bin"].bytes, 777u);
  // A link is one item of the size its listing gives a link (none), never entered.
  EXPECT_TRUE(by_name["to-videos"].is_link);
  EXPECT_FALSE(by_name["to-videos"].is_dir);
  EXPECT_EQ(by_name["to-videos"].files, 1u);
  EXPECT_EQ(by_name["to-videos"].bytes, 0u);
  EXPECT_EQ(r.items.front().name, "videos");
  EXPECT_EQ(r.total_files, 2u + 1u + 1u + 1u);
}

TEST(UsageScan, EqualSizesByLowerCasedNameAndTheJsonForm) {
  Tree t;
  t.file("b", 5);
  t.file("A", 5);
  const UsageReport r = usage_scan(t.root(), CancelToken());
  EXPECT_EQ(usage_report_json(r).dump(), ojson::parse(R"({"items": [
    {"name": "A", "isDir": false, "isLink": false, "bytes": 5, "files": 1, "errorCount": 0},
    {"name": "b", "isDir": false, "isLink": false, "bytes": 5, "files": 1, "errorCount": 0}],
    "totalBytes": 10, "totalFiles": 2, "errorCount": 0, "errors": [], "cancelled": false})")
                                             .dump());
}

TEST(UsageScan, AMissingFolderIsOneError) {
  Tree t;
  const UsageReport r = usage_scan(t.path("gone"), CancelToken());
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(r.error_count, 1u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].path, t.path("gone"));
  EXPECT_FALSE(r.cancelled);

  const UsageReport empty = usage_scan(t.root(), CancelToken());
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(empty.error_count, 0u);
}

TEST(UsageScan, AMountedFileSystemIsALinkItem) {
  Tree t;
  if (!t.mount("mnt")) GTEST_SKIP() << "this process may not mount a file system";
  const UsageReport r = usage_scan(t.root(), CancelToken());
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_TRUE(r.items[0].is_link);
  EXPECT_FALSE(r.items[0].is_dir);
  EXPECT_EQ(r.total_files, 1u);
}

TEST(UsageScan, TheErrorListIsCutToTwenty) {
  UsageReport r;
  for (int i = 0; i < 25; ++i) {
    r.errors.push_back({"p" + std::to_string(i), "m"});
    ++r.error_count;
  }
  finish_usage_report(r);
  EXPECT_EQ(r.errors.size(), 20u);
  EXPECT_EQ(r.error_count, 25u);
}

}  // namespace
}  // namespace tw::scan
