#include "base/base64.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Base64, EncodesAndDecodesBack) {
  const struct {
    std::string_view bytes, padded, unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xff\xfe", "//4=", "//4"},
      {std::string_view("\0\0\0\xfb\xef\xbe", 6), "AAAA++++", "AAAA++++"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_encode_unpadded(c.bytes), c.unpadded);
    EXPECT_EQ(base64_decode(c.padded), std::string(c.bytes)) << c.padded;
  }
}

// Every text but the one canonical form of its bytes is refused.
TEST(Base64, RefusesAnythingButTheCanonicalForm) {
  for (std::string_view text : {
           "Zg",        // missing padding
           "Zg=",       // short padding
           "Zm9vY",     // length not a multiple of four
           "Zh==",      // unused bits of the last digit set
           "Zm9=",      // the same with one pad
           "Z===",      // too much padding
           "Zg==Zg==",  // padding inside
           "Zm=v",      // '=' among the digits
           "Zm9v\n",    // a line break
           " Zm9v",     // white space
           "Zm9-",      // the URL-safe alphabet
           "Zm9_",
           "Zm9\x80",  // a byte outside ASCII
       })
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(Base64, DecodesIntoTheCallersBuffer) {
  char room[6] = {};
  EXPECT_EQ(base64_decode_into("Zm9vYg==", room), 4u);
  EXPECT_EQ(std::string_view(room, 4), "foob");
  // Too little room is refused before anything is written.
  char small[2] = {'x', 'x'};
  EXPECT_EQ(base64_decode_into("Zm9v", small), std::nullopt);
  EXPECT_EQ(std::string_view(small, 2), "xx");
}

}  // namespace
}  // namespace tw
