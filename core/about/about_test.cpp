/*
 * Checks the folder list and the folder comparison with tables of plain texts, which need no
 * files, and the notice lookup with real files in a temporary folder. The lookup test reuses its
 * three folders from step to step, so the files written early decide the later expectations.
 */
#include "core/about/about.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::about {
namespace {

using Folders = std::vector<std::string>;
using testing::TempDir;

TEST(AboutTextFolders, ListsEachFolderOnce) {
  using O = std::optional<std::string>;
  struct Case {
    O program, resource;
    Folders want;
  } cases[] = {
      {R"(C:\Apps\Tool)", R"(C:\Apps\Tool\)", {R"(C:\Apps\Tool)", R"(C:\Apps\Tool/resources)"}},
      {R"(C:\Apps\Tool)",
       "C:/Apps/Tool/resources",
       {R"(C:\Apps\Tool)", R"(C:\Apps\Tool/resources)"}},
      {R"(C:\Apps\Tool)",
       R"(C:\Apps\tool)",
       {R"(C:\Apps\Tool)", R"(C:\Apps\Tool/resources)", R"(C:\Apps\tool)"}},
      {std::nullopt, "/usr/share/tarnwright", {"/usr/share/tarnwright"}},
      {std::nullopt, std::nullopt, {}},
      {"/usr/bin",
       "/usr/share/tarnwright",
       {"/usr/bin", "/usr/bin/resources", "/usr/share/tarnwright"}},
      {"/opt/tw/", "/opt//tw/./resources/", {"/opt/tw/", "/opt/tw/resources"}},
  };
  // Compares the exact texts, so it also pins which spelling survives: for /opt/tw/ and
  // /opt//tw/./resources/ the kept entry is /opt/tw/resources, made from the program folder.
  for (const auto& c : cases)
    EXPECT_EQ(about_text_folders(c.program, c.resource), c.want)
        << c.program.value_or("-") << " | " << c.resource.value_or("-");
}

// Near misses sit beside matches: C:App has no root while C:\App has one, and the first dot of ./a
// is kept as a component, so neither pair is equal.
TEST(AboutTextFolders, ComparesFoldersByComponents) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {R"(c:\App)", R"(C:\App)", true},
      {R"(C:\App)", R"(C:\app)", false},
      {R"(C:\App)", R"(\\?\C:\App)", false},
      {R"(\\srv\share\x)", "//srv/share/x/", true},
      {R"(\\srv\share\x)", R"(\\SRV\share\x)", false},
      {"/a/./b", "/a/b", true},
      {"./a", "a", false},
      {"/a/../b", "/b", false},
      {"/a//b/", "/a/b", true},
      {"/a", "a", false},
      {R"(C:App)", R"(C:\App)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(NoticeFile, TakesTheFirstUsableFileAndReportsTheFirstProblem) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b", c = dir / "c";
  for (const auto& f : {a, b, c}) std::filesystem::create_directory(f);
  // A folder of that name is skipped; a file over the limit is reported and skipped.
  std::filesystem::create_directory(a + "/LICENSE");
  {
    std::FILE* big = std::fopen((b + "/LICENSE").c_str(), "wb");
    ASSERT_TRUE(big);
    // Writing one byte at offset 8388608 gives a file of 8388609 bytes, one over the limit and the
    // size quoted in the message expected below.
    std::fseek(big, long(kNoticeLimit), SEEK_SET);
    std::fputc('x', big);
    std::fclose(big);
  }
  testing::write_text(c + "/LICENSE", "ok \xff text");
  auto found = find_notice_file("LICENSE", {a, b, c}, "builtin");
  // The oversized file in b was met first, yet the problem is empty, since success clears it.
  EXPECT_EQ(found, (NoticeLookup{"LICENSE", true, c + "/LICENSE", "ok \uFFFD text", std::nullopt}));

  // Nothing usable: the built-in text and the first problem.
  auto large = find_notice_file("LICENSE", {a, b}, "builtin");
  EXPECT_EQ(large, (NoticeLookup{"LICENSE", false, std::nullopt, "builtin",
                                 b + "/LICENSE 太大(8388609 位元組),不載入"}));

  // Root can read a file whatever its mode bits, so the refusal could not be provoked.
  if (geteuid() != 0) {
    testing::write_text(a + "/locked.txt", "x");
    ::chmod((a + "/locked.txt").c_str(), 0);
    auto unreadable = find_notice_file("locked.txt", {a}, "");
    EXPECT_FALSE(unreadable.found);
    EXPECT_EQ(unreadable.text, "找不到 locked.txt。");
    ASSERT_TRUE(unreadable.problem);
    EXPECT_TRUE(unreadable.problem->starts_with("無法讀取 " + a + "/locked.txt:"))
        << *unreadable.problem;
  }

  auto none = find_notice_file("THIRD-PARTY-LICENSES.txt", {a, c}, "");
  // Neither folder holds the file, so no problem was recorded on the way and the searched list is
  // reported.
  EXPECT_EQ(none.problem, "找不到 THIRD-PARTY-LICENSES.txt(已搜尋:" + a + ";" + c + ")");
  EXPECT_EQ(find_notice_file("LICENSE", {}, "").problem, "找不到 LICENSE(已搜尋:(無))");
}

}  // namespace
}  // namespace tw::about
