/*
 * Runs short JSON lists through parse_edit_ops and checks either the outcome as text or the
 * decoded operations. A table covers accepted lists and the wording of refusals, with the helper
 * turning each result into one string to compare. A second test looks inside the operations for
 * stored values and for the zeros given to absent optional fields. Since the messages are compared
 * literally, a change of wording in the reader has to be made here too.
 */
#include <gtest/gtest.h>

#include "core/imgedit/ops/ops.h"

namespace tw::imgedit {
namespace {

// Folds success and failure into one string, so a table row needs a single expected text. A list
// that parses gives "ok" whatever it holds.
std::string outcome(std::string_view text) {
  auto got = parse_edit_ops(text);
  return got ? "ok" : got.error().message;
}

// Each row has one deviation from a good list, or none, so the message can be traced to a single
// rule. Some rows that look wrong expect "ok" on purpose: 450 degrees and a crop of width 0 fit
// their integer types, and the extra field `note` is ignored.
TEST(ReadEditOps, TableOfLists) {
  struct Case {
    const char* json;
    // Being only a start, it may leave out the tail of a message, as the last row does with the
    // list of known tags.
    std::string want;  // "ok" or the start of the message
  };
  const Case cases[] = {
      {R"([])", "ok"},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([{"t":"rotate","deg":450}])", "ok"},
      {R"([{"t":"rotate","deg":65536}])", "invalid value: integer `65536`, expected u16"},
      {R"([{"t":"rotate","deg":-90}])", "invalid value: integer `-90`, expected u16"},
      {R"([{"deg":90}])", "missing field `t`"},
      {R"([{"t":"Crop","x":0,"y":0,"w":1,"h":1}])",
       "unknown variant `Crop`, expected one of `rotate`, `flip`, `crop`, `resize`, `document`, "
       "`redactBrush`, `redact`, `overlay`, `layer`"},
      {R"([{"t":"crop","x":0,"y":0,"w":1,"h":1,"note":"extra"}])", "ok"},
      {R"([{"t":"crop","x":1.5,"y":0,"w":1,"h":1}])", "invalid type: floating point `1.5`, expected u32"},
      {R"([{"t":"crop","x":1e2,"y":0,"w":1,"h":1}])", "invalid type: floating point `100`, expected u32"},
      {R"([{"t":"crop","x":0,"y":0,"w":0,"h":1}])", "ok"},
      {R"([{"t":"crop","x":0,"y":0,"w":1}])", "missing field `h`"},
      {R"([{"t":"crop","x":0,"x":1,"y":0,"w":1,"h":1}])", "duplicate key \"x\""},
      {R"([{"t":"flip","horizontal":1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"blur","radius":3}}])", "ok"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"blur","radius":3.5}}])", "ok"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"kind":{"k":"blur","radius":3}}])", "missing field `shape`"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"circle","kind":{"k":"blur","radius":3}}])",
       "unknown variant `circle`, expected one of `rect`, `ellipse`"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"radius":3}}])", "missing field `k`"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"pixel"}}])",
       "unknown variant `pixel`, expected one of `mosaic`, `blur`, `fill`"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"fill","rgba":[1,2,3]}}])",
       "invalid length 3, expected 4 elements"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"fill","rgba":[1,2,3,4,5]}}])",
       "invalid length 5, expected 4 elements"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"fill","rgba":[1,2,3,256]}}])",
       "invalid value: integer `256`, expected u8"},
      {R"([{"t":"redact","x":0,"y":0,"w":1,"h":1,"shape":"rect","kind":{"k":"mosaic","block":4,"block":5}}])",
       "duplicate key \"block\""},
      {R"([{"t":"document","points":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1}],"w":2,"h":2}])",
       "invalid length 3, expected 4 elements"},
      {R"([{"t":"document","points":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0,"y":1},{"x":0,"y":0}],"w":2,"h":2}])",
       "invalid length 5, expected 4 elements"},
      {R"([{"t":"document","points":[{"x":0.5,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0,"y":1}],"w":2,"h":2}])", "ok"},
      {R"([{"t":"redactBrush","points":[[1,2],[3.5,4]],"width":4,"kind":{"k":"mosaic","block":8}}])", "ok"},
      {R"([{"t":"redactBrush","points":[[1,2,3]],"width":4,"kind":{"k":"mosaic","block":8}}])",
       "invalid length 3, expected 2 elements"},
      {R"([{"t":"overlay","png":7}])", "invalid type: integer `7`, expected a string"},
      {R"([{"t":"layer","png":""}])", "missing field `name`"},
      {R"([{"t":"rotate","deg":90},{"t":"nope"}])", "unknown variant `nope`"},
  };
  for (const auto& c : cases) {
    // Puts the JSON of the row into any failure report; without it all rows would fail at the same
    // source line.
    SCOPED_TRACE(c.json);
    EXPECT_TRUE(outcome(c.json).starts_with(c.want)) << outcome(c.json);
  }
}

// Covers what the table cannot see: that values land in the right fields and that the items keep
// their order.
TEST(ReadEditOps, DefaultsAndValues) {
  auto got = parse_edit_ops(
      R"([{"t":"redact","x":1,"y":2,"w":3,"h":4,"shape":"ellipse","kind":{"k":"fill","rgba":[1,2,3,4]}},
          {"t":"document","points":[{"x":0,"y":0},{"x":9,"y":0},{"x":9,"y":9},{"x":0,"y":9.5}],"w":7,"h":8}])");
  // Must be fatal, because the lines below dereference the result; the size check after it guards
  // the indexing in the same way.
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  const auto& r = std::get<Redact>((*got)[0]);
  // Neither radius nor feather is in the JSON above, so these zeros come from the reader.
  EXPECT_EQ(r.radius, 0u);
  EXPECT_EQ(r.feather, 0u);
  EXPECT_EQ(r.shape, RedactShape::Ellipse);
  // The last entry is checked because it differs from the others, which would show a shifted or
  // partly filled array.
  EXPECT_EQ(std::get<Fill>(r.kind).rgba[3], 4);
  const auto& d = std::get<Document>((*got)[1]);
  // The only fractional coordinate in the list, so rounding to whole numbers would show here.
  EXPECT_EQ(d.points[3].y, 9.5);
  EXPECT_EQ(d.h, 8u);
}

}  // namespace
}  // namespace tw::imgedit
