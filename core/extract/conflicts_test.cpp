#include "core/extract/conflicts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/extract/fake_source_testing.h"

namespace tw::extract {
namespace {

using namespace tw::extract::testing;
using tw::testing::TempDir;
using tw::testing::write_text;

TEST(ExtractConflicts, WhatMeetsTheDestination) {
  TempDir d;
  std::filesystem::create_directories(d / "b");
  write_text(d / "b/x.txt", "x");
  write_text(d / "docs", "a file where the archive has a folder");
  std::filesystem::create_directories(d / "a.txt");
  std::filesystem::create_directories(d / "target");
  ASSERT_EQ(::symlink((d / "target").c_str(), (d / "ln").c_str()), 0);
  write_text(d / "readme.txt", "r");

  const std::vector<FakeMember> members = {
      folder("a/"),    folder("a/b/"),         file("a/b/x.txt", "1"),      file("a/b/y.txt", "2"),
      folder("docs/"), file("docs/1.txt", ""), file("docs/2/3.txt", ""),    file("a.txt", ""),
      folder("ln/"),   file("ln/f", ""),       file("docs/readme.txt", ""), file("../x.txt", ""),
  };
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> conflicts;
  };
  const Case cases[] = {
      // A folder meets a real folder and merges; the files inside that exist collide.
      {{"a/b"}, {"b/x.txt"}},
      // A file in a folder's way is reported once, however many members lie below it.
      {{"docs"}, {"docs"}},
      // A folder where the archive has a file collides; so does a link where it has a folder.
      {{"a.txt", "ln"}, {"a.txt", "ln"}},
      {{"docs/readme.txt"}, {"readme.txt"}},
      {{""}, {"a.txt", "docs", "ln"}},
  };
  for (const auto& c : cases) {
    FakeSource src(members);
    auto r = archive_extract_conflicts(src, c.selection, d.path(), {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.conflicts) << c.selection.front();
  }
}

TEST(ExtractConflicts, AMissingDestinationAnswersEmptyWithoutReadingTheArchive) {
  TempDir d;
  auto opener =
      fake_opener({}, [](FakeSource& s) { s.list_error = "需要密碼:這個壓縮檔有密碼保護"; });
  auto missing =
      archive_extract_conflicts(opener, "/a.7z", std::vector<std::string>{""}, d / "nope", {});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto present =
      archive_extract_conflicts(opener, "/a.7z", std::vector<std::string>{""}, d.path(), {});
  ASSERT_FALSE(present);
  EXPECT_EQ(present.error().message, "需要密碼:這個壓縮檔有密碼保護");
}

}  // namespace
}  // namespace tw::extract
