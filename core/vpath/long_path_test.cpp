/*
 * Checks which local paths are passed on or refused, and compares digests with published values.
 */
#include "core/vpath/long_path.h"

#include <gtest/gtest.h>

namespace tw::vpath {
namespace {

TEST(LongPath, AbsolutePathsPassUnchangedAtAnyLength) {
  EXPECT_EQ(to_wide_long_path("/").value(), "/");
  EXPECT_EQ(to_wide_long_path("/home/a/b c").value(), "/home/a/b c");
  // 602 bytes in all, with each name 300 long; no length limit applies here.
  const std::string long_path = "/" + std::string(300, 'x') + "/" + std::string(300, 'y');
  EXPECT_EQ(to_wide_long_path(long_path).value(), long_path);
}

TEST(LongPath, RefusesWhatCannotNameOneItem) {
  EXPECT_EQ(to_wide_long_path("").error().message, "cannot make an empty path absolute");
  EXPECT_FALSE(to_wide_long_path("docs/a.txt"));
  // A drive path does not start with '/', so it counts as relative.
  EXPECT_FALSE(to_wide_long_path("C:\\a.txt"));
  // The explicit length keeps the NUL inside the view; without it the text would end at "/tmp/a"
  // and be accepted.
  EXPECT_FALSE(to_wide_long_path(std::string_view("/tmp/a\0/b", 9)));
}

TEST(HexDigest, KnownVectors) {
  struct Case {
    bool sha256;
    std::string_view bytes;
    std::string_view hex;
  };
  // The last row also gives its length, so that its leading NUL byte is hashed.
  const Case cases[] = {
      {false, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {false, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {true, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {true, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {false, std::string_view("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_digest(c.sha256, c.bytes), c.hex) << c.bytes;
}

}  // namespace
}  // namespace tw::vpath
