/*
 * Checks the file heads of a judgement request, the walk over a plan's local paths and the parsing
 * of image format names. The head tests read real files in a temporary folder through the local
 * backend, and each request entry starts with old data so that a missed reset shows. The other
 * tests need no files, since they work on text alone.
 */
#include "app/editor/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"

namespace tw::app::editor {
namespace {

class JudgeHeads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string put(const std::string& name, const std::string& bytes) {
    tw::testing::write_text(dir_ / name, bytes);
    return dir_ / name;
  }
  static JudgeFile file(std::string path) {
    // The old head is filled in on purpose: a file that should end without one fails its test if
    // the value is merely left alone.
    return {std::move(path), {"a snippet"}, std::string("a head of an earlier request")};
  }
  tw::testing::TempDir dir_;
  fs::FileBackendPtr local_ = fs::make_local_backend();
};

TEST_F(JudgeHeads, WithoutContentNothingIsSent) {
  // The second path is on a server, yet it needs no connection, because without content the
  // entries are only cleared.
  std::vector<JudgeFile> files = {file(put("a.txt", "text")), file("sftp://h/b.txt")};
  ASSERT_TRUE(attach_file_heads(files, false, *local_));
  for (const auto& f : files) {
    EXPECT_TRUE(f.snippets.empty()) << f.path;
    EXPECT_FALSE(f.head) << f.path;
  }
}

TEST_F(JudgeHeads, TheFileCountStaysBelowTheLimit) {
  const std::string path = put("a.txt", "text");
  // The same path is used 49 times; the limit counts entries, not distinct files.
  std::vector<JudgeFile> files(49, file(path));
  ASSERT_TRUE(attach_file_heads(files, true, *local_));
  for (const auto& f : files) EXPECT_EQ(f.head, "text");

  // The fiftieth entry reaches the limit, and reaching it is already too many.
  files.push_back(file(path));
  auto refused = attach_file_heads(files, true, *local_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "要附上檔案內容,檔案數量必須少於 50(目前 50);請先在結果中再搜、縮小範圍");
  // A refused request is left as it came.
  EXPECT_EQ(files.back().head, "a head of an earlier request");
}

TEST_F(JudgeHeads, WhichFilesGetAHead) {
  std::filesystem::create_directory(dir_ / "folder");
  // Each character takes three bytes in UTF-8, so the text is 6000 bytes, below the 8192 that are
  // read. Only the character limit can cut it.
  std::string han;
  for (int i = 0; i < 2000; ++i) han += "中";
  // Longer than the 8192 bytes read, so both limits come into play.
  std::string long_ascii(9000, 'a');
  // The length 18 is passed for binary.bin because its bytes include zeros, at which a plain C
  // string would end.
  const struct {
    std::string path;
    std::optional<std::string> head;
  } cases[] = {
      {put("plain.txt", "  hello\nworld\n"), "  hello\nworld\n"},
      // Cut by characters: 1200 of them take 3600 bytes.
      {put("han.txt", han), han.substr(0, 3600)},
      // Only the first 8192 bytes are read, then cut to 1200 characters.
      {put("long.txt", long_ascii), std::string(1200, 'a')},
      {put("blank.txt", " \t\r\n\n   "), std::nullopt},
      {put("binary.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0", 18)), std::nullopt},
      {dir_ / "folder", std::nullopt},
      {dir_ / "missing.txt", std::nullopt},
      // A server's file and an archive's member are not read, whatever is there.
      {"sftp://user@host/home/plain.txt", std::nullopt},
      {put("a.zip", "text") + ">/inner.txt", std::nullopt},
  };
  std::vector<JudgeFile> files;
  for (const auto& c : cases) files.push_back(file(c.path));
  ASSERT_TRUE(attach_file_heads(files, true, *local_));
  // Results are matched by index, which also shows that a file without a head keeps its place in
  // the list and does not stop the files after it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].head, cases[i].head) << cases[i].path;
    // The snippets travel as they are when the content is sent.
    EXPECT_EQ(files[i].snippets, std::vector<std::string>{"a snippet"}) << cases[i].path;
  }
}

TEST(PlanLocalPaths, OnlyLocalPathsInStepOrder) {
  auto step = [](std::optional<std::string> source, std::optional<std::string> destination) {
    plans::PlanStep s;
    s.source = std::move(source);
    s.destination = std::move(destination);
    return s;
  };
  const std::vector<plans::PlanStep> steps = {
      // A copy from a server's folder to a local one: only the destination is local.
      step("sftp://user@host/srv/in", "/home/u/out/"),
      step("/home/u/a.txt", "/home/u/b.txt"),
      step(std::nullopt, "/home/u/new"),
      step("/home/u/gone", std::nullopt),
      step("/home/u/x.zip>/d", "DAVS://host/share/"),
  };
  std::vector<std::string> got;
  auto paths = plan_local_paths(steps);
  while (auto p = paths.next()) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"/home/u/out", "/home/u/a.txt", "/home/u/b.txt",
                                           "/home/u/new", "/home/u/gone", "/home/u/x.zip>/d"}));
  // Asking again after the end still gives none, and an empty plan ends at once.
  EXPECT_FALSE(paths.next());
  EXPECT_FALSE(plan_local_paths({}).next());
}

TEST(PageImageFormats, KnownNamesInAnyCase) {
  const struct {
    std::string_view name;
    std::optional<PageImageFormat> want;
  } cases[] = {
      {"png", PageImageFormat::Png},  {"PNG", PageImageFormat::Png},
      {"jpg", PageImageFormat::Jpeg}, {"Jpeg", PageImageFormat::Jpeg},
      {"gif", std::nullopt},          {"", std::nullopt},
      {" png", std::nullopt},         {"jpe", std::nullopt},
  };
  // Only letter case is forgiven: " png" is not trimmed and "jpe" does not pass as a beginning of
  // "jpeg".
  for (const auto& c : cases) {
    auto got = page_image_format(c.name);
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, "不支援的圖片格式") << c.name;
    }
  }
}

}  // namespace
}  // namespace tw::app::editor
