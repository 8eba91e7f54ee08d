#include "base/record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw::demo {

enum class Shade { light, dark };

struct Leaf {
  std::string name;
  std::uint64_t bytes = 0;
};

inline auto record_fields(const Leaf*) {
  return record<Leaf>("Leaf", field("name", &Leaf::name), field("bytes", &Leaf::bytes));
}

// Members in another order than the keys, both kinds of absent optionals, a nested record, a
// vector of records, a fixed array, floats and a field written from a function.
struct Branch {
  std::uint32_t depth = 0;
  std::string name;
  std::optional<std::uint64_t> newest;
  std::optional<std::string> note;
  Shade shade = Shade::light;
  std::optional<Leaf> first;
  std::vector<Leaf> leaves;
  std::array<std::uint64_t, 3> kinds{};
  std::vector<float> loads;
};

inline auto record_fields(const Branch*) {
  using B = Branch;
  return record<B>(
      "Branch", field("name", &B::name), field("depth", &B::depth), field("newest", &B::newest),
      field("note", &B::note, Absent::omit),
      computed<B>("shade", [](const B& b) { return b.shade == Shade::dark ? "dark" : "light"; }),
      field("first", &B::first), field("leaves", &B::leaves), field("kinds", &B::kinds),
      field("loads", &B::loads));
}

// Keys left out when empty, pairs, and a record of two shapes told apart by "type".
struct Tally {
  std::uint64_t count = 0;
  bool flagged = false;
  std::string note;
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  std::optional<std::uint64_t> limit;
};

inline auto record_fields(const Tally*) {
  using T = Tally;
  return record<T>("Tally", field("count", &T::count, Absent::omit_empty),
                   field("flagged", &T::flagged, Absent::omit_empty),
                   field("note", &T::note, Absent::omit_empty),
                   field("sizes", &T::sizes, Absent::omit_empty),
                   field("limit", &T::limit, Absent::omit_empty));
}

struct Moved {
  std::string to;
};
inline auto record_fields(const Moved*) { return record<Moved>("Moved", field("to", &Moved::to)); }

inline constexpr std::array<std::string_view, 3> kChangeTypes = {"kept", "moved", "gone"};

struct Change {
  std::variant<TagOnly<0>, Moved, TagOnly<2>> shape;
};
inline auto record_fields(const Change*) {
  return tagged<Change>("Change", "type", &Change::shape, kChangeTypes);
}

}  // namespace tw::demo

namespace tw {
namespace {

using demo::Branch;
using demo::Leaf;

TEST(Record, WritesDeclaredKeysInOrder) {
  Branch full;
  full.depth = 2;
  full.name = "b\xFF";
  full.newest = 1700000000000u;
  full.note = "n";
  full.shade = demo::Shade::dark;
  full.first = Leaf{"x", 1};
  full.leaves = {{"a", 5}, {"b", 0}};
  full.kinds = {1, 0, 18446744073709551615u};
  full.loads = {12.5f, 33.333332f};
  struct Case {
    const char* what;
    Branch in;
    std::string out;
  } cases[] = {
      {"empty optionals: null, or the key left out", Branch{},
       R"({"name":"","depth":0,"newest":null,"shade":"light","first":null,"leaves":[],)"
       R"("kinds":[0,0,0],"loads":[]})"},
      {"every field given", full,
       "{\"name\":\"b\xEF\xBF\xBD\",\"depth\":2,\"newest\":1700000000000,\"note\":\"n\","
       R"("shade":"dark","first":{"name":"x","bytes":1},)"
       R"("leaves":[{"name":"a","bytes":5},{"name":"b","bytes":0}],)"
       R"("kinds":[1,0,18446744073709551615],"loads":[12.5,33.33333206176758]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(record_json(c.in)), c.out) << c.what;
    // The same record in a plain document: the same values, keys sorted by the library.
    EXPECT_EQ(to_json_text(record_json<json>(c.in)), to_json_text(json::parse(c.out))) << c.what;
  }
}

// Absent::omit_empty leaves out zero, false, empty texts, sequences and optionals, and writes
// anything else; an optional holding zero is not empty.
TEST(Record, EmptyValuesLeftOut) {
  using demo::Tally;
  const struct {
    Tally in;
    std::string out;
  } cases[] = {
      {Tally{}, "{}"},
      {Tally{0, false, "", {}, 0}, R"({"limit":0})"},
      {Tally{2, true, "n", {{"a", 1}, {"", 0}}, 5},
       R"({"count":2,"flagged":true,"note":"n","sizes":[["a",1],["",0]],"limit":5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(record_json(c.in)), c.out);
}

// A tagged record is one object, its tag first; the added fields of a built value follow its
// keys, and a key it holds keeps its place with the new value.
TEST(Record, TaggedShapesAndFieldsAddedToABuiltValue) {
  using demo::Change;
  const struct {
    Change in;
    std::string out;
  } cases[] = {
      {Change{TagOnly<0>{}}, R"({"type":"kept"})"},
      {Change{demo::Moved{"/b"}}, R"({"type":"moved","to":"/b"})"},
      {Change{TagOnly<2>{}}, R"({"type":"gone"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(record_json(c.in)), c.out);
  ojson built = {{"to", "/old"}, {"id", 7}};
  record_into(built, Change{demo::Moved{"/new"}});
  EXPECT_EQ(to_json_text(built), R"({"to":"/new","id":7,"type":"moved"})");
}

TEST(Record, VectorsOfRecordsAndOptionalsNest) {
  const std::vector<std::optional<Leaf>> list = {Leaf{"a", 1}, std::nullopt};
  EXPECT_EQ(to_json_text(json_value(list)), R"([{"name":"a","bytes":1},null])");
}

}  // namespace
}  // namespace tw
