/*
 * Fake archives are extracted through extract_via_staging into a real temporary folder, and each
 * test then compares the folder tree, the ExtractOutcome and, where it matters, the paths handed
 * to the recycle hook. The fixture supplies a destination with two old files, hooks that record
 * their calls, and a helper that builds the opener from a list of members. The rules for links are
 * also tested by calling place_staged_items directly on a folder made by hand. The last test needs
 * real child processes, because it kills one in the middle of an extraction and checks what a
 * later sweep removes.
 */
#include "core/extract/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/extract/fake_source_testing.h"

namespace tw::extract {
namespace {

using namespace tw::extract::testing;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// A destination with a.txt and docs/old.txt, and a recycle bin that records what it took.
struct StagingTest : ::testing::Test {
  // Must stay declared before dest, whose initialiser uses it: members are built in the order of
  // declaration.
  TempDir d;
  std::string dest = d / "dest";
  std::vector<std::string> recycled;
  StagingHooks hooks;
  int placing_reports = 0;

  // ConflictPolicies calls this again between its cases, so it has to work on a destination that
  // already exists; create_directories accepts existing folders.
  void SetUp() override {
    std::filesystem::create_directories(dest + "/docs");
    write_text(dest + "/a.txt", "old a");
    write_text(dest + "/docs/old.txt", "old");
    // The file really leaves dest, as it would for a recycle bin, so its name is free when the
    // staged member is renamed into place. The path is recorded before the move, so the count in
    // the new name starts at 1: trashed-1, trashed-2 and so on.
    hooks.recycle = [this](std::string_view path) -> Result<void> {
      recycled.emplace_back(path);
      std::filesystem::rename(std::string(path),
                              d / ("trashed-" + std::to_string(recycled.size())));
      return {};
    };
    // A count rather than a flag, so that a test can tell one report from several and from none.
    hooks.placing = [this] { ++placing_reports; };
  }

  // Runs one extraction with the fixture's hooks and default limits; without `where` it goes into
  // dest.
  Result<void> extract(std::vector<FakeMember> members, std::vector<std::string> inner, bool rename,
                       std::vector<std::string> replace, ExtractOutcome& out,
                       std::string where = {}) {
    return extract_via_staging(fake_opener(std::move(members)), "/x.zip", inner,
                               where.empty() ? dest : where, rename, replace, hooks, {}, out);
  }
};

// Neither new nor new/deeper exists, so the staging folder belongs in the temporary folder itself.
// The outcome names a.txt and f: g.txt is covered by f, and the destination folders made on the
// way are not listed as created items.
TEST_F(StagingTest, IntoAMissingFolderThroughItsNearestParent) {
  ExtractOutcome out;
  std::string missing = d / "new/deeper";
  ASSERT_TRUE(extract({file("a.txt", "A"), folder("f/"), file("f/g.txt", "G")}, {""}, true, {}, out,
                      missing));
  EXPECT_EQ(tree(d / "new"),
            (std::vector<std::string>{"deeper/", "deeper/a.txt", "deeper/f/", "deeper/f/g.txt"}));
  std::sort(out.created.begin(), out.created.end());
  EXPECT_EQ(out.created, (std::vector<std::string>{missing + "/a.txt", missing + "/f"}));
  EXPECT_EQ(placing_reports, 1);
  // No staging folder is left anywhere.
  for (auto& e : std::filesystem::recursive_directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename().string().find(kStagingPrefix), std::string::npos) << e.path();
}

// The nearest existing folder of dest/a.txt is dest, so a staging folder left behind would appear
// there as a fourth entry of the tree.
TEST_F(StagingTest, ADestinationThatIsAFileIsRefusedBeforeAnyStaging) {
  ExtractOutcome out;
  auto r = extract({file("x", "x")}, {""}, true, {}, out, dest + "/a.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "不是資料夾: " + dest + "/a.txt");
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"a.txt", "docs/", "docs/old.txt"}));
}

// docs exists already, so it merges and is not listed itself, while its new file n1.txt and its
// new subfolder sub are. fresh is new from the top, so it stands for fresh/x and fresh/x/y.txt as
// well.
TEST_F(StagingTest, FoldersMergeAndOnlyTheTopOfANewTreeIsListed) {
  ExtractOutcome out;
  ASSERT_TRUE(
      extract({file("docs/n1.txt", "1"), file("docs/sub/n2.txt", "2"), file("fresh/x/y.txt", "y")},
              {""}, false, {}, out));
  std::sort(out.created.begin(), out.created.end());
  EXPECT_EQ(out.created,
            (std::vector<std::string>{dest + "/docs/n1.txt", dest + "/docs/sub", dest + "/fresh"}));
  EXPECT_EQ(read_text(dest + "/docs/old.txt"), "old");
  EXPECT_EQ(read_text(dest + "/fresh/x/y.txt"), "y");
}

// Three conflicts meet each policy: a file on a file, a folder on a file, and a file on a file
// inside a folder that merges.
TEST_F(StagingTest, ConflictPolicies) {
  const std::vector<FakeMember> members = {file("a.txt", "new a"), folder("a.txt.d/"),
                                           file("docs/old.txt", "new old")};
  // A member folder meets an existing file of its name.
  write_text(dest + "/a.txt.d", "file in the way");

  // The paths in created and replaced are relative to dest and begin with a slash; the loop puts
  // dest in front of them.
  struct Case {
    const char* policy;
    bool rename;
    std::vector<std::string> replace;
    std::vector<std::string> created;
    std::vector<std::string> replaced;
    std::uint64_t skipped;
    std::string a_text;
  };
  // Under rename the number goes before the last extension, for folders too: a.txt.d becomes
  // "a.txt (2).d". Under overwrite the folder a.txt.d is still skipped although the replace list
  // names it, because replacing is for files; hence two files replaced and one item skipped.
  const Case cases[] = {
      {"skip", false, {}, {}, {}, 3, "old a"},
      {"rename", true, {}, {"/a (2).txt", "/a.txt (2).d", "/docs/old (2).txt"}, {}, 0, "old a"},
      {"overwrite",
       false,
       {"a.txt", "a.txt.d", "docs/old.txt"},
       {"/a.txt", "/docs/old.txt"},
       {"/a.txt", "/docs/old.txt"},
       1,
       "new a"},
  };
  for (const auto& c : cases) {
    SetUp();  // the same destination for every policy
    // SetUp writes the two old files again but does not remove the numbered names that the rename
    // case made. The file a.txt.d needs no restoring, since each policy has to leave it alone.
    std::filesystem::remove_all(dest + "/a (2).txt");
    std::filesystem::remove_all(dest + "/a.txt (2).d");
    std::filesystem::remove_all(dest + "/docs/old (2).txt");
    recycled.clear();
    ExtractOutcome out;
    ASSERT_TRUE(extract(members, {""}, c.rename, c.replace, out)) << c.policy;
    std::vector<std::string> created, replaced;
    for (const auto& p : c.created) created.push_back(dest + p);
    for (const auto& p : c.replaced) replaced.push_back(dest + p);
    // The staging folder is read in the file system's order.
    for (auto* v : {&out.created, &out.replaced, &recycled, &created, &replaced})
      std::sort(v->begin(), v->end());
    EXPECT_EQ(out.created, created) << c.policy;
    EXPECT_EQ(out.replaced, replaced) << c.policy;
    // What the hook was asked to recycle and what the outcome reports must be the same paths, or
    // an undo would look for the wrong files.
    EXPECT_EQ(recycled, replaced) << c.policy;
    EXPECT_EQ(out.skipped, c.skipped) << c.policy;
    EXPECT_EQ(read_text(dest + "/a.txt"), c.a_text) << c.policy;
    EXPECT_EQ(read_text(dest + "/a.txt.d"), "file in the way") << c.policy;
  }
}

// The old file must be gone before the staged one takes its name, so a refusal stops there. The
// hook's message reaches the caller unchanged, and a.txt is not in replaced because it never went
// to the bin.
TEST_F(StagingTest, ARecycleBinThatRefusesEndsThePlacingAndKeepsTheFile) {
  hooks.recycle = [](std::string_view) -> Result<void> { return fail("no recycle bin"); };
  ExtractOutcome out;
  auto r = extract({file("a.txt", "new")}, {""}, false, {"a.txt"}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no recycle bin");
  EXPECT_EQ(read_text(dest + "/a.txt"), "old a");
  EXPECT_TRUE(out.replaced.empty());
}

// Nothing may be placed until the whole extraction has succeeded. The bad member is listed after a
// good one, and n.txt must not reach dest either.
TEST_F(StagingTest, FailuresAndCancellationLeaveTheDestinationUntouched) {
  const auto before = tree(dest);
  auto bad = file("z.txt", "zzz");
  bad.fail_after = 1;
  ExtractOutcome out;
  ASSERT_FALSE(extract({file("n.txt", "n"), bad}, {""}, true, {}, out));
  EXPECT_EQ(tree(dest), before);

  CancelSource cancel;
  hooks.extract.cancel = cancel.token();
  // The helper builds its own opener, so this run calls extract_via_staging itself to hook into
  // the source and cancel just before m.txt.
  auto opener = fake_opener({file("n.txt", "n"), file("m.txt", "m")}, [&](FakeSource& s) {
    s.before_member = [&](const std::string& name) {
      if (name == "m.txt") cancel.cancel();
    };
  });
  ExtractOutcome cancelled;
  // A cancelled extraction returns success, so a caller has to look at the outcome or its own
  // token to see that nothing was placed.
  ASSERT_TRUE(extract_via_staging(opener, "/x.zip", std::vector<std::string>{""}, dest, true, {},
                                  hooks, {}, cancelled));
  EXPECT_EQ(tree(dest), before);
  EXPECT_TRUE(cancelled.created.empty());
  // Covers both runs above: neither the failed nor the cancelled one got as far as placing.
  EXPECT_EQ(placing_reports, 0);
}

TEST_F(StagingTest, UnsafeMembersAndStagedLinksAreSkipped) {
  ExtractOutcome out;
  ASSERT_TRUE(
      extract({file("../up.txt", "x"), link("ln"), file("ok.txt", "ok")}, {""}, true, {}, out));
  // The parent path and the link are unsafe members, and those are counted in skipped as well, so
  // both counts are 2 and not 2 and 0.
  EXPECT_EQ(out.unsafe, 2u);
  EXPECT_EQ(out.skipped, 2u);
  EXPECT_FALSE(std::filesystem::exists(d / "up.txt"));

  // A link that appears in a staging folder is never moved.
  std::filesystem::create_directories(d / "stage");
  ASSERT_EQ(::symlink("/etc/passwd", (d / "stage/pw").c_str()), 0);
  ExtractOutcome placed;
  ASSERT_TRUE(place_staged_items(d / "stage", dest, true, {}, hooks, placed));
  EXPECT_EQ(placed.skipped, 1u);
  // exists on the plain path would follow a link and answer for its target; symlink_status looks
  // at the entry itself.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest + "/pw")));
}

// A process killed while it extracts leaves its staging folder behind; the next start removes
// it, but not the staging folder of an extraction that is still running, nor a folder of the
// same pattern that no record names.
TEST(StagingSweep, TheNextStartRemovesAKilledExtractionsStagingFolder) {
  TempDir d;
  const std::string data = d / "data", out = d / "out";
  // It fits the staging name pattern, the prefix and six characters, but no record names it, so a
  // sweep that went by name alone would delete it.
  std::filesystem::create_directories(out + "/.twextract-keep00");
  auto env = tw::testing::environment_with({});
  auto staging_folders = [&] {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(out))
      if (e.path().filename().string().starts_with(".twextract-"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Returns once the child reports that it is extracting, so its staging folder is there to be
  // counted. out/new does not exist, which puts the staging folder into out, where staging_folders
  // looks. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  auto start = [&] {
    auto child = std::make_unique<tw::testing::Child>(
        TW_EXTRACT_CHILD, std::vector<std::string>{out + "/new", data}, env);
    EXPECT_TRUE(child->started());
    EXPECT_TRUE(child->read_until(
        [](const std::string& o) { return o.find("extracting") != std::string::npos; },
        std::chrono::seconds(30)))
        << child->output();
    return child;
  };
  // Runs the child in its sweep mode on the same data folder and waits for a whole line, so the
  // output can be compared exactly.
  auto sweep = [&] {
    tw::testing::Child child(TW_EXTRACT_CHILD, {"sweep", data}, env);
    EXPECT_TRUE(
        child.read_until([](const std::string& o) { return o.find('\n') != std::string::npos; },
                         std::chrono::seconds(30)));
    return child.output();
  };

  // One extraction keeps running; another is killed half way.
  auto running = start();
  const auto before = staging_folders();
  ASSERT_EQ(before.size(), 2u);  // the running one's and the unrecorded one
  auto killed = start();
  killed.reset();  // SIGKILL
  auto left = staging_folders();
  ASSERT_EQ(left.size(), 3u);
  // The name that was not there before the second child started is the killed one's.
  std::string stale;
  for (const auto& n : left)
    if (std::find(before.begin(), before.end(), n) == before.end()) stale = n;
  // The member written before the kill is still in the folder, which shows that the child died
  // with work in it.
  EXPECT_EQ(read_text(out + "/" + stale + "/first.txt"), "one");

  EXPECT_EQ(sweep(), "removed 1\n");
  // Equal to the list from before the kill: the running extraction's folder and the unrecorded one
  // both survived.
  EXPECT_EQ(staging_folders(), before);
  // Killing the remaining child makes its folder stale too, so the next sweep finds one more.
  running.reset();
  EXPECT_EQ(sweep(), "removed 1\n");
  EXPECT_EQ(staging_folders(), std::vector<std::string>{".twextract-keep00"});
  // The records go together with the folders they name, so no later start tries them again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data + "/transfers"), {}), 0);
}

}  // namespace
}  // namespace tw::extract
