#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"
#include "base/utf8.h"

namespace tw {
namespace {

Result<int> half(int n) {
  if (n % 2) return fail("odd", "parity");
  return n / 2;
}

Result<int> quarter(int n) {
  int h = TW_TRY(half(n));
  return TW_TRY(half(h));
}

Result<void> check_even(int n) {
  TW_TRY(half(n));
  return {};
}

TEST(Error, TryUnwrapsOrPassesTheErrorOn) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "odd");
  EXPECT_TRUE(r.error().is("parity"));
  EXPECT_TRUE(check_even(4));
  EXPECT_FALSE(check_even(3));
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                      // 中
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                    // stray byte
      {"\xE4\xB8", "\xEF\xBF\xBD"},                          // truncated sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                      // a real U+FFFD stays valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Json, WritingReplacesInvalidUtf8) {
  json v = {{"name", std::string("bad\xFF")}};
  EXPECT_EQ(to_json_text(v), "{\"name\":\"bad\xEF\xBF\xBD\"}");
  std::string out;
  append_json_string(out, std::string("q\"\\\n\x01\xFF", 6));
  EXPECT_EQ(out, "\"q\\\"\\\\\\n\\u0001\xEF\xBF\xBD\"");
}

TEST(Json, StrictParseRefusesDuplicateKeys) {
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
  auto dup = parse_json_strict(R"({"a":1,"b":{"c":2,"c":3}})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("\"c\""), std::string::npos);
  EXPECT_FALSE(parse_json_strict("{\"a\":"));
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  EXPECT_FALSE(parse_json("nope"));
}

}  // namespace
}  // namespace tw
