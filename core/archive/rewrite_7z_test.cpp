// The 7z branch of the archive rewrite on archives made by 7zz: members dropped, renamed and
// added, each kept member in a block of its own with its old times and attributes, and a damaged
// block that fails the write.
#include "core/archive/rewrite_7z.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::TempDir;

// Each member of a `7zz l -slt` listing by path: its lines from "Size" to "Attributes" but the
// packed size and block, which a rewrite changes.
std::map<std::string, std::string> members_of(const std::string& listing) {
  std::map<std::string, std::string> out;
  std::string path;
  std::size_t at = listing.find("----------\n");
  while (at != std::string::npos && at < listing.size()) {
    const std::size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    at = end == std::string::npos ? end : end + 1;
    if (line.starts_with("Path = ")) {
      path = line.substr(7);
      out[path];
    } else if (!path.empty() && !line.starts_with("Packed Size") && !line.starts_with("Block") &&
               !line.starts_with("Method") && !line.empty()) {
      out[path] += line + "\n";
    }
  }
  return out;
}

class SevenZipRewrite : public ::testing::Test {
 protected:
  void make(const std::string& script) {
    const auto r = run_shell(dir_.path(), script);
    ASSERT_EQ(r.code, 0) << script << "\n" << r.output;
  }
  std::string listing(const std::string& name) {
    const auto r = run_shell(dir_.path(), "TZ=UTC 7zz l -slt " + name);
    EXPECT_EQ(r.code, 0) << r.output;
    return r.output;
  }
  // Rewrites `name` with `plan` into "new.7z".
  Result<void> rewrite(const std::string& name, const ArchiveChangePlan& plan,
                       WrittenNames& written, std::vector<WriteProgress>* reports = nullptr) {
    RewriteInput in;
    in.kind = WriteKind::SevenZip;
    in.archive = dir_ / name;
    in.temp = dir_ / "new.7z";
    in.folder =
        std::make_shared<const platform::File>(*platform::open_folder_without_links(dir_.path()));
    in.plan = &plan;
    WriteHooks hooks{[&](const WriteProgress& p) {
                       if (reports) reports->push_back(p);
                     },
                     {}};
    WriteMeter meter(hooks);
    auto out = TW_TRY(platform::File::create_new(in.temp));
    return rewrite_7z_into(in, out, meter, written);
  }
  TempDir dir_;
};

TEST_F(SevenZipRewrite, DeletingFromASolidArchiveKeepsTheRestInBlocksOfTheirOwn) {
  make(
      "mkdir -p src/d src/empty && cd src && for i in 1 2 3 4 5 6 7 8; do "
      "seq 1 $((i * 1000)) > d/f$i.txt; done && printf gone > gone.txt && : > zero.txt && "
      "chmod 600 d/f2.txt && TZ=UTC touch -d '2020-02-03 04:05:06' d/f1.txt zero.txt && "
      "printf new > ../added.txt && "
      "7zz a -bd -bso0 -ms=on -mtc=on -mta=on ../old.7z d empty gone.txt zero.txt");
  ArchiveChangePlan plan;
  plan.removed_names.insert(member_key("gone.txt"));
  plan.rename = RenamePair{"empty", "renamed"};
  plan.additions.push_back({"made", std::nullopt, 0, true});
  plan.additions.push_back({"d/added.txt", dir_ / "added.txt", 3, false});
  WrittenNames written;
  std::vector<WriteProgress> reports;
  ASSERT_TRUE(rewrite("old.7z", plan, written, &reports));
  EXPECT_EQ(written.names.size(), 13u);  // d, 8 files, empty, zero and 2 additions
  EXPECT_EQ(written.added_files, std::vector<std::string>{"d/added.txt"});
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().files_done, 13u);  // every kept member and both additions

  const auto t = run_shell(dir_.path(),
                           "7zz t new.7z && 7zz x -onew new.7z && "
                           "cmp new/d/f7.txt src/d/f7.txt && "
                           "cmp new/d/added.txt added.txt");
  EXPECT_EQ(t.code, 0) << t.output;

  const std::string old_list = listing("old.7z"), new_list = listing("new.7z");
  EXPECT_NE(new_list.find("Solid = -"), std::string::npos) << new_list;
  EXPECT_NE(new_list.find("Blocks = 9\n"), std::string::npos) << new_list;
  auto old_members = members_of(old_list), new_members = members_of(new_list);
  EXPECT_FALSE(new_members.contains("gone.txt"));
  for (const char* kept : {"d", "d/f1.txt", "d/f2.txt", "d/f8.txt", "zero.txt"}) {
    EXPECT_EQ(new_members[kept], old_members[kept]) << kept;
    EXPECT_NE(old_members[kept].find("Attributes = "), std::string::npos) << old_members[kept];
    EXPECT_NE(old_members[kept].find("Created = 20"), std::string::npos) << old_members[kept];
  }
  EXPECT_NE(new_members["d/f1.txt"].find("Modified = 2020-02-03 04:05:06"), std::string::npos);
  EXPECT_EQ(new_members["renamed"], old_members["empty"]);
  // The empty file stays a member without data; the made folder carries the time of the write.
  EXPECT_NE(new_list.find("Path = zero.txt\nSize = 0\nPacked Size = 0\n"), std::string::npos)
      << new_list;
  EXPECT_NE(new_members["made"].find("Modified = 20"), std::string::npos) << new_members["made"];
  EXPECT_NE(new_members["made"].find("Attributes = D"), std::string::npos) << new_members["made"];
}

TEST_F(SevenZipRewrite, ALargeMemberIsCompressedInPiecesOfOneBlock) {
  // About 7 MiB of lines in a multi-threaded LZMA2 block: the old block is read by the parallel
  // decoder within its share, and the member is written again in several pieces that join
  // into one block of its own.
  make(
      "seq 1 1000000 > big.txt && printf small > small.txt && "
      "7zz a -bd -bso0 -mmt=4 old.7z big.txt small.txt");
  ArchiveChangePlan plan;
  plan.rename = RenamePair{"big.txt", "renamed.txt"};
  WrittenNames written;
  ASSERT_TRUE(rewrite("old.7z", plan, written));
  const auto t =
      run_shell(dir_.path(),
                "7zz t new.7z >/dev/null && 7zz x -so new.7z renamed.txt | cmp - big.txt "
                "&& 7zz x -so new.7z small.txt | cmp - small.txt");
  EXPECT_EQ(t.code, 0) << t.output;
  const std::string new_list = listing("new.7z");
  EXPECT_NE(new_list.find("Blocks = 2\n"), std::string::npos) << new_list;
}

TEST_F(SevenZipRewrite, ADamagedBlockOfADroppedMemberFailsTheWrite) {
  // gone.txt's block comes first, right after the 32-byte signature header.
  make(
      "seq 1 20000 > gone.txt && printf keep > keep.txt && "
      "7zz a -bd -bso0 -ms=off old.7z gone.txt && 7zz a -bd -bso0 -ms=off old.7z keep.txt && "
      "printf 'XXXXXXXX' | dd of=old.7z bs=1 seek=200 conv=notrunc status=none");
  ArchiveChangePlan plan;
  plan.removed_names.insert(member_key("gone.txt"));
  WrittenNames written;
  const auto r = rewrite("old.7z", plan, written);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("7z 錯誤:")) << r.error().message;
}

}  // namespace
}  // namespace tw::archive
