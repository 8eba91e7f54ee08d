/*
 * Pins down the behaviour of the shared error, UTF-8 and JSON helpers that callers lean on: how a
 * failure travels through nested calls, which bytes the lossy conversion replaces, and what the
 * JSON readers refuse. The tests share no state, and most run a table of inputs through one loop.
 * The JSON limits are tried on both the plain and the ordered reader, which must agree on every
 * input.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace tw {
namespace {

Result<int> half(int n) {
  if (n % 2) return fail("odd", "parity");
  return n / 2;
}

// Can fail at either step: 8 halves to 4 and then 2, while 6 halves to 3 and only the second call
// reports "odd".
Result<int> quarter(int n) {
  int h = TW_TRY(half(n));
  return TW_TRY(half(h));
}

Result<void> check_even(int n) {
  // Here the macro stands as a statement: the halved value is dropped and only the error matters.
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

// One replacement stands for the longest run that could still have begun a valid character. E4 B8
// is such a beginning and gives one, whereas C0 can begin nothing and ED cannot be followed by A0,
// so there each byte gets its own. The literals are split before a "b" because a hex escape would
// take that letter as another digit.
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
      // Long ASCII runs are passed in blocks: a bad byte just inside, on and past a block edge.
      {std::string(31, 'a') + "\xFF", std::string(31, 'a') + "\xEF\xBF\xBD"},
      {std::string(32, 'a') + "\xFF" + std::string(40, 'b'),
       std::string(32, 'a') + "\xEF\xBF\xBD" + std::string(40, 'b')},
      {std::string(70, 'a') + "\xE4\xB8", std::string(70, 'a') + "\xEF\xBF\xBD"},
      {std::string(64, 'a') + "\xE4\xB8\xAD" + std::string(33, 'c'),
       std::string(64, 'a') + "\xE4\xB8\xAD" + std::string(33, 'c')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Text is valid exactly when the lossy conversion leaves it unchanged, so the one table tests
    // both functions.
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
  }
}

// The two bytes 0x84 and 0xA4 differ by 0x20, just as ASCII upper and lower case do, so folding
// that forgot the A to Z range would wrongly match them.
TEST(Utf8, AsciiCaseLeavesOtherCharactersAlone) {
  EXPECT_EQ(ascii_lowered("Node_Modules.TXT"), "node_modules.txt");
  EXPECT_EQ(ascii_lowered("\xC3\x84Z@["), "\xC3\x84z@[");  // Ä stays, '@' and '[' border A-Z
  EXPECT_TRUE(ascii_iequal("Build-X", "bUILD-x"));
  EXPECT_FALSE(ascii_iequal("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII
  EXPECT_FALSE(ascii_iequal("ab", "abc"));
}

TEST(Json, WritingReplacesInvalidUtf8) {
  json v = {{"name", std::string("bad\xFF")}};
  EXPECT_EQ(to_json_text(v), "{\"name\":\"bad\xEF\xBF\xBD\"}");
  std::string out;
  // The length is given explicitly: six characters, namely q, a quote, a backslash, a line feed,
  // 0x01 and the invalid 0xFF.
  append_json_string(out, std::string("q\"\\\n\x01\xFF", 6));
  EXPECT_EQ(out, "\"q\\\"\\\\\\n\\u0001\xEF\xBF\xBD\"");
}

TEST(Json, StrictParseRefusesDuplicateKeys) {
  // The same key at two different levels is no duplicate; only a repeat within one object is, at
  // whatever depth. The ordinary reader takes repeats and keeps the last value.
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
  auto dup = parse_json_strict(R"({"a":1,"b":{"c":2,"c":3}})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("\"c\""), std::string::npos);
  EXPECT_FALSE(parse_json_strict("{\"a\":"));
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  EXPECT_FALSE(parse_json("nope"));
}

TEST(Json, ReaderLimits) {
  const auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    std::string_view kind;  // empty: read
  };
  // Each `{"a":` is five characters long, so the insert position falls just after the last opening
  // and puts a 1 into the innermost object, which would otherwise lack a value. An object around
  // arrays counts as a level itself, hence the minus one. Numbers too large for a double are
  // refused, but 1e-999 and a very long integer are read.
  const Case cases[] = {
      {nested(kJsonMaxDepth, "[", "]"), ""},
      {nested(kJsonMaxDepth + 1, "[", "]"), kJsonLimitKind},
      {nested(kJsonMaxDepth, "{\"a\":", "}").insert(5 * kJsonMaxDepth, "1"), ""},
      {nested(kJsonMaxDepth + 1, "{\"a\":", "}").insert(5 * (kJsonMaxDepth + 1), "1"),
       kJsonLimitKind},
      {"{\"a\":" + nested(kJsonMaxDepth - 1, "[", "]") + "}", ""},
      {"{\"a\":" + nested(kJsonMaxDepth, "[", "]") + "}", kJsonLimitKind},
      {nested(100000, "[", "]"), kJsonLimitKind},
      {std::string(200000, '['), kJsonLimitKind},
      {"1e999", kJsonLimitKind},
      {R"({"path":"/","x":-1e999})", kJsonLimitKind},
      {"[1.5e308, 1e-999, 123456789012345678901234567890]", ""},
      {"[1,]", kJsonSyntaxKind},
      {"{} x", kJsonSyntaxKind},
      {"\"\xFF\"", kJsonSyntaxKind},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that a failure does not print a text of 200000 brackets.
    const std::string shown = c.text.substr(0, 40);
    auto plain = parse_json(c.text);
    auto ordered = parse_ojson(c.text);
    EXPECT_EQ(plain.has_value(), c.kind.empty()) << shown;
    EXPECT_EQ(ordered.has_value(), c.kind.empty()) << shown;
    if (!plain && !c.kind.empty()) {
      EXPECT_EQ(plain.error().kind, c.kind) << shown << ": " << plain.error().message;
      EXPECT_EQ(ordered.error().kind, c.kind) << shown;
    }
  }
  EXPECT_EQ(parse_json("[1]").value(), json::array({1}));
  EXPECT_EQ(parse_json(nested(300, "[", "]")).error().message, "JSON nested deeper than 256 levels");
  EXPECT_EQ(parse_json(R"({"a":1e999})").error().message, "number out of range at offset 5");
}

TEST(Json, ReaderKeyChecksAndDepth) {
  JsonReadOptions top_once;
  int seen = 0;
  top_once.check_key = [&](std::size_t depth, std::string_view key) -> std::optional<std::string> {
    // The key counts only at depth 1, and the old value of `seen` decides: the first "code" reads
    // 0 and passes, the second reads 1 and is refused.
    if (depth == 1 && key == "code" && seen++) return "code given twice";
    return std::nullopt;
  };
  EXPECT_TRUE(parse_json(R"({"code":1,"x":{"code":2}})", top_once));
  // The callback captured the counter by reference and the first parse left it at 1, so without
  // the reset the next text would fail on its first key.
  seen = 0;
  auto twice = parse_json(R"({"code":1,"code":2})", top_once);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "code given twice");
  // The keys of a large object are checked in linear time.
  std::string wide = "{";
  for (int i = 0; i < 100000; ++i) wide += fmt::format("\"k{}\":{},", i, i);
  // Overwrites the comma after the last member, which would be a syntax error.
  wide.back() = '}';
  EXPECT_TRUE(parse_json_strict(wide));

  // A scalar has depth 0 and an empty container 1; beyond that the deepest branch counts, here
  // object, array, object, array.
  EXPECT_EQ(json_depth(json(1)), 0u);
  EXPECT_EQ(json_depth(json::array()), 1u);
  EXPECT_EQ(json_depth(parse_json(R"({"a":[1,{"b":[]}],"c":{}})").value()), 4u);
  EXPECT_EQ(json_depth(parse_ojson(R"([[],[[[]]]])").value()), 4u);
}

}  // namespace
}  // namespace tw
