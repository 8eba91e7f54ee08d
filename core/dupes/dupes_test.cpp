#include "core/dupes/dupes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/blake3.h"
#include "base/testing/temp_dir.h"

namespace tw::dupes {
namespace {

using ::testing::ElementsAre;
using tw::testing::TempDir;
using tw::testing::write_text;

std::vector<std::vector<std::string>> paths_of(const std::vector<DupGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& f : g.files) out.back().push_back(f.path);
  }
  return out;
}

TEST(FindDuplicates, GroupsOnlyIdenticalFilesOnce) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  const std::string body(100 * 1024, 'x');
  // Three copies, and one of the same length and first 64 KiB with another tail.
  write_text(dir / "b.bin", body);
  write_text(dir / "A.bin", body);
  write_text(dir / "sub/c.bin", body);
  write_text(dir / "tail.bin", body.substr(0, body.size() - 1) + "y");
  // Empty files never take part; a hard link is the same file.
  write_text(dir / "e1", "");
  write_text(dir / "e2", "");
  write_text(dir / "solo", "one");
  ASSERT_EQ(::link((dir / "solo").c_str(), (dir / "solo-link").c_str()), 0);
  std::filesystem::create_symlink(dir / "b.bin", dir / "symlink.bin");

  std::vector<std::string> phases;
  // The folder given twice, and a root inside another: each file once.
  const auto groups = find_duplicates({dir.path(), dir / "sub", dir.path()}, 0, {},
                                      [&](std::string_view p) { phases.emplace_back(p); });
  EXPECT_THAT(paths_of(groups),
              ElementsAre(ElementsAre(dir / "A.bin", dir / "b.bin", dir / "sub/c.bin")));
  EXPECT_EQ(groups[0].size, body.size());
  ASSERT_TRUE(groups[0].files[0].modified);
  EXPECT_GT(*groups[0].files[0].modified, 1600000000000);
  EXPECT_THAT(phases, ElementsAre(kScanningPhase, kComparingPhase));

  const json data = record_json<json>(DuplicateList{groups});
  EXPECT_EQ(data["wasted"], 2 * body.size());
  EXPECT_EQ(data["groups"][0]["files"][1]["path"], dir / "b.bin");

  // Below the minimum nothing groups; a raised token gives nothing.
  EXPECT_TRUE(find_duplicates({dir.path()}, body.size() + 1, {}).empty());
  CancelSource cancel;
  cancel.cancel();
  EXPECT_TRUE(find_duplicates({dir.path()}, 0, cancel.token()).empty());
}

TEST(FindDuplicates, OrderedByWastedBytes) {
  TempDir dir;
  const std::string ten(10000, 'a'), four(4000, 'b');
  for (const char* n : {"t1", "t2"}) write_text(dir / n, ten);
  for (const char* n : {"f1", "f2", "f3"}) write_text(dir / n, four);
  const auto groups = find_duplicates({dir.path()}, 1, {});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size, 10000u);
  EXPECT_EQ(groups[1].files.size(), 3u);
}

TEST(HashBlake3File, PrefixAndWhole) {
  TempDir dir;
  std::string body(70000, 'q');
  write_text(dir / "f", body);
  EXPECT_EQ(hash_blake3_file(dir / "f", true), tw::blake3(std::string_view(body).substr(0, 65536)));
  EXPECT_EQ(hash_blake3_file(dir / "f", false), tw::blake3(body));
  EXPECT_EQ(hash_blake3_file(dir / "missing", false), std::nullopt);
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(hash_blake3_file(dir / "link", false), std::nullopt);
}

TEST(DupRecheck, EveryReason) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  for (const char* n : {"keep", "same", "edited", "same2"}) write_text(dir / n, "content");
  write_text(dir / "edited", "CONTENT");  // same length, other bytes
  ASSERT_EQ(::link((dir / "keep").c_str(), (dir / "hardlink").c_str()), 0);
  struct Case {
    std::vector<std::string> keep, remove;
    std::vector<std::string> confirmed, refused;
  };
  const Case cases[] = {
      {{dir / "keep"}, {dir / "same", dir / "edited"},
       {dir / "same"}, {dir / "edited" + ":內容和保留的檔案不同了"}},
      {{dir / "gone"}, {dir / "same"}, {}, {dir / "same" + ":同組保留的檔案已不存在"}},
      {{}, {dir / "same", dir / "gone"}, {},
       {dir / "same" + ":同組保留的檔案已不存在", dir / "gone" + ":已不存在"}},
      {{dir / "keep"}, {dir / "folder"}, {}, {dir / "folder" + ":已不存在"}},
      // A kept file that is gone is passed over for one that is there.
      {{dir / "gone", dir / "edited", dir / "keep"}, {dir / "same2"}, {dir / "same2"}, {}},
      // The same file under another name, or the kept path itself, is no second copy.
      {{dir / "keep"}, {dir / "hardlink"}, {}, {dir / "hardlink" + ":同組保留的檔案已不存在"}},
      {{dir / "keep"}, {dir / "keep"}, {}, {dir / "keep" + ":同組保留的檔案已不存在"}},
  };
  for (const auto& c : cases) {
    const auto r = dup_recheck_groups({RecheckGroup{c.keep, c.remove}}, {});
    EXPECT_EQ(r.confirmed, c.confirmed);
    EXPECT_EQ(r.refused, c.refused);
  }
  // A file judged only against the kept files of its own group.
  const auto two = dup_recheck_groups(
      {RecheckGroup{{dir / "edited"}, {dir / "same"}}, RecheckGroup{{dir / "keep"}, {}}}, {});
  EXPECT_EQ(two.refused, std::vector<std::string>{dir / "same" + ":內容和保留的檔案不同了"});
  CancelSource cancel;
  cancel.cancel();
  EXPECT_EQ(dup_recheck_groups({RecheckGroup{{dir / "keep"}, {dir / "same"}}}, cancel.token())
                .refused,
            std::vector<std::string>{dir / "same" + ":已取消"});
}

}  // namespace
}  // namespace tw::dupes
