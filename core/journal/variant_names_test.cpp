/*
 * Pins which spellings of a name are accepted, which index they give, and how the error text
 * reads. The cases go through the JSON string reader, the raw-byte mouse button reader and the
 * authentication kind reader, which also returns the content beside the index.
 */
#include "core/journal/variant_names.h"

#include <gtest/gtest.h>

namespace tw::journal {
namespace {

TEST(VariantNames, ExactNames) {
  struct Case {
    std::span<const std::string_view> names;
    std::string value;
    std::optional<std::size_t> index;
  } cases[] = {
      {kServerKinds, "ssh", 0},
      {kServerKinds, "SSH", std::nullopt},
      {kServerEventKinds, "rdp_note", 24},
      {kServerEventKinds, "local_cut", 25},
      {kConversionJobStatuses, "nogain", 7},
      {kConversionJobStatuses, "no_gain", std::nullopt},
      {kUserPermissions, "rdp_control", 5},
      {kMouseButtons, "x2", 4},
      {kAuthKinds, "token", 3},
  };
  for (const auto& c : cases) {
    auto r = variant_from_json(json(c.value), c.names);
    // An empty index stands for a refusal, so accepted and refused cases share one comparison.
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.index) << c.value;
  }
  EXPECT_EQ(variant_from_json(json("no_gain"), kConversionJobStatuses).error().message,
            "unknown variant `no_gain`, expected one of `pending`, `running`, `done`, `applied`, "
            "`failed`, `skipped`, `stalled`, `nogain`, `discarded`");
  // A number is refused even though 1 would be a valid index into the list.
  EXPECT_FALSE(variant_from_json(json(1), kServerKinds));
}

TEST(VariantNames, MouseButtonBytes) {
  EXPECT_EQ(mouse_button_from_bytes("middle").value(), 2u);
  // The t is not a hexadecimal digit, so the escape ends at ff and one bad byte sits in the name.
  auto bad = mouse_button_from_bytes("le\xfft");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("`le\xEF\xBF\xBDt`"), std::string::npos);
}

TEST(VariantNames, AuthKindShapes) {
  auto bare = auth_kind_from_json(json("agent"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->first, 2u);
  auto with_content = auth_kind_from_json(json::parse(R"({"key":{"path":"/k"}})"));
  ASSERT_TRUE(with_content);
  EXPECT_EQ(with_content->first, 1u);
  EXPECT_EQ(with_content->second, json::parse(R"({"path":"/k"})"));
  // Two keys are refused although both are known kinds.
  EXPECT_FALSE(auth_kind_from_json(json::parse(R"({"key":1,"agent":2})")));
  EXPECT_FALSE(auth_kind_from_json(json::parse(R"({"Key":1})")));
  EXPECT_FALSE(auth_kind_from_json(json::parse("[]")));
}

}  // namespace
}  // namespace tw::journal
