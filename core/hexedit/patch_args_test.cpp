/*
 * Feeds literal JSON to the patch readers and checks the value or the refusal. Accepted records
 * are compared field by field; for refused ones the table asks only that they fail, and one list
 * checks the exact message.
 */
#include "core/hexedit/patch_args.h"

#include <gtest/gtest.h>

namespace tw::hexedit {
namespace {

TEST(PatchArgs, BothFormsAndWhatIsRefused) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t offset = 0;
    std::string bytes = {};
  };
  // The first case gives its length, 3, because its bytes begin with a NUL that would end a plain
  // literal. 18446744073709551615 is the largest offset that fits.
  const Case cases[] = {
      {R"({"offset": 5, "bytes": [0, 65, 255]})", true, 5, std::string("\0A\xff", 3)},
      {R"([18446744073709551615, []])", true, UINT64_MAX, ""},
      {R"({"bytes": [1], "offset": 0, "extra": 1})", true, 0, "\x01"},
      {R"({"offset": 1.5, "bytes": [1]})", false},
      {R"({"offset": -1, "bytes": [1]})", false},
      {R"({"offset": 1, "bytes": [256]})", false},
      {R"({"offset": 1, "bytes": [-1]})", false},
      {R"({"offset": 1, "bytes": [1.0]})", false},
      {R"({"offset": 1, "bytes": "AQ=="})", false},
      {R"({"offset": 1})", false},
      {R"([1, [2], 3])", false},
      {R"("patch")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = patch_from_json(json::parse(c.text));
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p->offset, c.offset);
    EXPECT_EQ(p->bytes, c.bytes);
  }
  // The first record is valid, so index 1 shows that counting starts at 0.
  EXPECT_EQ(patches_from_json(json::parse(R"([[0,[1]], {"offset": 2}])")).error().message,
            "patches[1]: patch: expected the keys offset and bytes");
  EXPECT_FALSE(patches_from_json(json::object()));
}

}  // namespace
}  // namespace tw::hexedit
