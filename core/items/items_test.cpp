#include "core/items/items.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/listing/testing_backend.h"
#include "platform/linux/test_dirs.h"

namespace tw::items {
namespace {

using listing::testing::MemoryBackend;

TEST(Items, PathNames) {
  const struct {
    std::string path;
    std::optional<std::string> last, renamed;
  } cases[] = {
      {"/a/b", "b", "/a/x"},
      {"/a/b/", "b", "/a/x"},
      {"/", {}, {}},
      {"", {}, {}},
      {"C:\\", {}, {}},
      {"C:\\Temp", "Temp", "C:\\x"},
      {"/x.zip>/d/e", "e", "/x.zip>/d/x"},
      {"name", "name", "x"},
  };
  for (const auto& c : cases) {
    auto last = last_component(c.path);
    EXPECT_EQ(last ? std::optional<std::string>(*last) : std::nullopt, c.last) << c.path;
    EXPECT_EQ(with_last_component(c.path, "x"), c.renamed) << c.path;
  }
}

TEST(Items, StatPathEntryFollowsLinks) {
  MemoryBackend b;
  b.put("/d", MemoryBackend::folder());
  b.put("/d/to-dir", MemoryBackend::link(), MemoryBackend::folder());
  b.put("/d/dead.txt", MemoryBackend::link());
  b.put("/", MemoryBackend::folder());

  auto to_dir = stat_path_entry(b, "/d/to-dir");
  ASSERT_TRUE(to_dir);
  EXPECT_TRUE(to_dir->is_dir && to_dir->is_symlink);
  auto dead = stat_path_entry(b, "/d/dead.txt");
  ASSERT_TRUE(dead);
  EXPECT_TRUE(dead->is_symlink);
  EXPECT_FALSE(dead->is_dir);
  EXPECT_EQ(dead->ext, "txt");
  EXPECT_EQ(stat_path_entry(b, "/")->name, "/");
  EXPECT_EQ(stat_path_entry(b, "/none").error().message, "not found");
}

TEST(Items, WhichFailuresCountAsNamesakes) {
  MemoryBackend b;
  b.put("/dst/here", MemoryBackend::file(1));
  b.stat_fails("/dst/denied", Error("denied", "permission-denied"));
  b.stat_fails("/dst/lost", Error("connection lost", "other"));
  b.stat_fails("/dst/bad", Error::os(123, "bad name"));
  b.stat_fails("/dst/long", Error::os(206, "too long"));
  b.stat_fails("/dst/notdir", Error::os(267, "not a folder"));
  const std::vector<std::string> sources = {"/s/here",   "/s/denied", "/s/lost",
                                            "/s/bad",    "/s/long",   "/s/notdir",
                                            "/s/absent", "/",         "/t/here"};
  EXPECT_EQ(existing_target_names(b, sources, "/dst"),
            (std::vector<std::string>{"here", "denied", "lost", "here"}));
}

class LocalItems : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string p(const std::string& name) const { return dir_ / name; }
  tw::testing::TempDir dir_;
};

TEST_F(LocalItems, MakeDirAnswersTheHighestMissingFolder) {
  EXPECT_EQ(make_dir_local(p("a/b/c")), p("a"));
  EXPECT_EQ(make_dir_local(p("a/b/d")), p("a/b/d"));
  auto again = make_dir_local(p("a/b"));
  EXPECT_EQ(again.error().message, kExistsText);
  EXPECT_TRUE(again.error().is(kRefusedKind));
  // Relative and Windows forms would land in the working folder: refused.
  EXPECT_FALSE(make_dir_local("rel/x"));
  EXPECT_FALSE(make_dir_local("C:\\x"));
  EXPECT_FALSE(std::filesystem::exists("rel"));
}

TEST_F(LocalItems, CaseOnlyRenameOfTheSameItem) {
  tw::testing::write_text(p("Note.md"), "x");
  ASSERT_TRUE(rename_local(p("Note.md"), p("note.md")));
  EXPECT_EQ(tw::testing::read_text(p("note.md")), "x");
  // The very same name passes through the temporary name and back.
  ASSERT_TRUE(rename_local(p("note.md"), p("note.md")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(LocalItems, CaseOnlyRenameOnAFoldingFileSystem) {
  tw::testing::FatMount fat;
  if (!fat.ok()) GTEST_SKIP() << fat.reason();
  const std::string from = fat.path() + "/readme.txt", to = fat.path() + "/README.TXT";
  tw::testing::write_text(from, "x");
  ASSERT_TRUE(rename_local(from, to));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(fat.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"README.TXT"});
}

TEST_F(LocalItems, PathsOverlapByWholeNames) {
  std::filesystem::create_directories(p("cfg/app"));
  std::filesystem::create_directory_symlink(p("cfg"), p("alias"));
  const struct {
    std::string a, b;
    bool overlap, within;
  } cases[] = {
      {p("cfg/app"), p("cfg/app"), true, true},
      {p("cfg/app/x/y"), p("cfg/app"), true, true},
      {p("cfg"), p("cfg/app"), true, false},
      {p("cfg/application"), p("cfg/app"), false, false},
      {p("cfg/other/../app/z"), p("cfg/app"), true, true},
      {p("alias/app/new"), p("cfg/app"), true, true},
      {p("alias"), p("cfg/app"), false, false},  // the link itself is not followed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a;
    EXPECT_EQ(path_within(c.a, c.b), c.within) << c.a;
  }
}

}  // namespace
}  // namespace tw::items
