#include "core/textlist/text_head.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/textlist/decode.h"

namespace tw::textlist {
namespace {

using namespace std::string_literals;
using tw::testing::TempDir;

class TextHeadTest : public ::testing::Test {
 protected:
  std::string file(std::string_view name, std::string_view bytes) {
    const std::string path = dir_ / name;
    tw::testing::write_text(path, bytes);
    return path;
  }
  Result<TextHead> head(const std::string& path, std::uint64_t max) {
    return read_text_head(*backend_, path, max, {});
  }
  TempDir dir_;
  fs::FileBackendPtr backend_ = fs::make_local_backend();
};

TEST_F(TextHeadTest, SizeTruncationAndBinary) {
  struct Case {
    std::string bytes;
    std::uint64_t max;
    std::string text;
    std::string_view encoding;
    bool truncated;
    bool binary;
  };
  const Case cases[] = {
      {"", 10, "", kUtf8Label, false, false},
      {"0123456789", 10, "0123456789", kUtf8Label, false, false},
      {"0123456789", 9, "012345678", kUtf8Label, true, false},
      {"0123456789", 0, "", kUtf8Label, true, false},
      // A limit that cuts a character leaves the text UTF-8 with one replacement.
      {"h\xC3\xA9llo", 2, "h\xEF\xBF\xBD", kUtf8Label, true, false},
      // UTF-16 text is full of zero bytes but not binary; the same without its mark is.
      {"\xFF\xFE" "h\0i\0"s, 100, "hi", kUtf16LeLabel, false, false},
      {"h\0i\0"s, 100, "h\0i\0"s, kUtf8Label, false, true},
      // Past the binary window a zero byte does not count.
      {std::string(8192, 'x') + '\0', 9000, std::string(8192, 'x') + '\0', kUtf8Label, false,
       false},
  };
  for (const auto& c : cases) {
    auto got = head(file("f", c.bytes), c.max);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->text, c.text) << c.bytes.size() << "/" << c.max;
    EXPECT_EQ(got->encoding, c.encoding) << c.bytes.size() << "/" << c.max;
    EXPECT_EQ(got->size, c.bytes.size());
    EXPECT_EQ(got->truncated, c.truncated) << c.bytes.size() << "/" << c.max;
    EXPECT_EQ(got->binary, c.binary) << c.bytes.size() << "/" << c.max;
  }
}

TEST_F(TextHeadTest, ReadsNoMoreThanAskedOfALargeFile) {
  const std::string big(5 * 65536 + 17, 'q');
  auto got = head(file("big", big), 3 * 65536 + 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text.size(), 3u * 65536 + 5);
  EXPECT_EQ(got->size, big.size());
  EXPECT_TRUE(got->truncated);
}

TEST_F(TextHeadTest, FailuresAnswerTheSystemText) {
  auto missing = head(dir_ / "missing.txt", 10);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos)
      << missing.error().message;
  EXPECT_FALSE(head(dir_.path(), 10)) << "a folder has no text";
  if (::geteuid() != 0) {
    const std::string locked = file("locked", "secret");
    ::chmod(locked.c_str(), 0);
    auto refused = head(locked, 10);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("(os error 5)"), std::string::npos);
  }
}

TEST(TextHeadJson, KeysInOrder) {
  TextHead head{"a\"b", kUtf16BeLabel, 7, true, false};
  EXPECT_EQ(to_json_text(text_head_json(head)),
            R"({"text":"a\"b","encoding":"UTF-16 BE","size":7,"truncated":true,"binary":false})");
}

// The quick view and the lister's first look read a short legacy text as the lister does: the
// interface language settles what the detector leaves open.
TEST_F(TextHeadTest, ShortLegacyTextByTheInterfaceLanguage) {
  // 你好 in GBK: everyday characters in Big5 as well.
  const std::string path = file("short.txt", "\xC4\xE3\xBA\xC3");
  auto traditional = read_text_head(*backend_, path, 100, {}, "zh-TW");
  ASSERT_TRUE(traditional);
  EXPECT_EQ(traditional->encoding, "Big5");
  auto english = read_text_head(*backend_, path, 100, {}, "en");
  ASSERT_TRUE(english);
  EXPECT_EQ(english->encoding, "GBK");
  EXPECT_EQ(english->text, "你好");
}

}  // namespace
}  // namespace tw::textlist
