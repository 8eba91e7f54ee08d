// What the KeePass view reads of an opened database, over small models built by hand.
#include "core/kdbx/view.h"

#include <gtest/gtest.h>

namespace tw::kdbx {
namespace {

// The number lands in the id's last byte and value-initialisation leaves the others zero, so
// different numbers always give different ids.
Uuid id_of(std::uint8_t n) {
  Uuid id{};
  id[15] = n;
  return id;
}

Field plain(std::string v) { return Field{SecretString(v), false}; }
Field hidden(std::string v) { return Field{SecretString(v), true}; }

// Root(1) > A(2) > B(3), Root > Bin(4) > C(5); A lists B twice, B lists A (a cycle) and a
// group that does not exist; Bin is the recycle bin.
Database sample() {
  Database db;
  db.major = 4;
  db.minor = 1;
  db.groups.resize(5);
  // Ids run one ahead of indexes: the group at index 3 has id 4. The child lists below hold
  // indexes, so {1, 3} means A(2) and Bin(4).
  for (std::size_t i = 0; i < 5; ++i) db.groups[i].id = id_of(static_cast<std::uint8_t>(i + 1));
  db.groups[0].name = "Root";
  db.groups[0].groups = {1, 3};
  db.groups[1].groups = {2, 2};
  // Index 1 is A, the group that lists B, so a walk that did not remember where it had been would
  // never end.
  db.groups[2].groups = {1};
  db.groups[3].groups = {4};
  db.recycle_bin = id_of(4);
  Entry e;
  e.id = id_of(0xE1);
  // The lower-case "title" and the bare "TimeOtp" sit one detail away from names the view treats
  // specially, so the custom-field test can check that matching is exact. TimeOtp-Secret gives
  // this entry a verification code.
  e.fields = {{"Title", plain("T")},          {"UserName", hidden("u")},
              {"Password", plain("p")},       {"Notes", hidden("")},
              {"b", plain("1")},              {"A", hidden("2")},
              {"c", plain("")},               {"title", plain("lower")},
              {"TimeOtp-Secret", plain("k")}, {"KPEX_PASSKEY_x", plain("x")},
              {"TimeOtp", plain("short")},    {"otp2", plain("o")}};
  Entry v0, v1, v2;
  // The three versions differ on purpose: v0 has a time and a title, v1 a later time but no title,
  // v2 a title but no time.
  v0.modified = 100;
  v1.modified = 300;
  v2.fields = {{"Title", plain("none")}};
  v0.fields = {{"Title", plain("old")}};
  e.history = {v0, v1, v2};
  db.entries = {e};
  db.groups[4].entries = {0};
  return db;
}

TEST(KdbxView, WalksEachGroupOnceWithDepthAndRecycleMark) {
  Database db = sample();
  std::string shown;
  for (const auto& w : kdbx_walk(db))
    shown += std::to_string(w.group + 1) + ":" + std::to_string(w.depth) +
             (w.recycled ? "r " : " ");
  // The first number is the index plus one. C is marked although its own id is not the recycle
  // bin's, because the mark passes down from Bin. B appears once, although A lists it twice.
  EXPECT_EQ(shown, "1:0 2:1 3:2 4:1r 5:2r ");
  // No group has id 99, so a recycle-bin id that matches nothing marks nothing.
  db.recycle_bin = id_of(99);
  for (const auto& w : kdbx_walk(db)) EXPECT_FALSE(w.recycled);
}

TEST(KdbxView, NameAndVersion) {
  Database db = sample();
  EXPECT_EQ(kdbx_name(db), "Root");
  db.name = "";
  EXPECT_EQ(kdbx_name(db), "Root");
  db.name = "Vault";
  EXPECT_EQ(kdbx_name(db), "Vault");
  EXPECT_EQ(kdbx_version_text(db), "KDB4(1)");
  db.major = 3;
  EXPECT_EQ(kdbx_version_text(db), "KDB3(1)");
}

TEST(KdbxView, FieldsOfTheDetail) {
  const Database db = sample();
  const Entry& e = db.entries[0];
  EXPECT_EQ(kdbx_plain_field(e, "UserName"), "");  // protected
  EXPECT_EQ(kdbx_plain_field(e, "Title"), "T");
  // An empty protected field is not listed; an unprotected password is.
  EXPECT_EQ(kdbx_hidden(e), (std::vector<std::string>{"UserName", "Password"}));
  std::string custom;
  for (const auto& c : kdbx_custom_fields(e))
    custom += c.name + "=" + (c.value ? *c.value : "<hidden>") + " ";
  // Sorting by lower-cased name puts "timeotp" before "title", since 'm' comes before 't'. An
  // empty value is still listed (c=), while a protected one comes back without a value.
  EXPECT_EQ(custom, "A=<hidden> b=1 c= otp2=o TimeOtp=short title=lower ");
  std::string history;
  for (const auto& h : kdbx_history(e)) history += std::to_string(h.index) + h.title + " ";
  // The printed index is the stored position, not the place in the sorted list: v1 (time 300)
  // comes first, then v0 (100), then v2. Nothing follows the 1 because v1 has no Title.
  EXPECT_EQ(history, "1 0old 2none ");
}

TEST(KdbxView, IdsInEveryForm) {
  const std::string hex = "00112233445566778899aabbccddeeff";
  const std::string dashed = "00112233-4455-6677-8899-AABBCCDDEEFF";
  for (const std::string& t : {hex, dashed, "{" + dashed + "}", "URN:uuid:" + dashed}) {
    const auto id = parse_uuid(t);
    ASSERT_TRUE(id) << t;
    EXPECT_EQ(uuid_text(*id), "00112233-4455-6677-8899-aabbccddeeff");
  }
  // In turn: 31 digits, an unclosed brace, 32 digits with the first dash misplaced, a non-hex
  // digit, and empty text.
  for (const std::string& t : {hex.substr(1), "{" + dashed, std::string("0011223344-55-6677-8899-aabbccddeeff"),
                               std::string("g") + hex.substr(1), std::string()})
    EXPECT_FALSE(parse_uuid(t)) << t;
}

TEST(KdbxView, FindingTargetsAndValues) {
  const Database db = sample();
  const std::string id = uuid_text(id_of(0xE1));
  // `want` holds either the value or the error text. History 3 is the first index past the three
  // versions, and version 0 has no TimeOtp field, so asking it for a code fails although the
  // current entry has one.
  const struct {
    std::string id;
    std::optional<std::uint64_t> history;
    std::string field;
    std::string want;
  } cases[] = {
      {id, std::nullopt, "UserName", "u"},
      {id, 0, "Title", "old"},
      {id, 3, "Title", std::string(kVersionNotFoundText)},
      {id, std::nullopt, "Nope", std::string(kNoSuchFieldText)},
      {uuid_text(id_of(0xE2)), std::nullopt, "Title", std::string(kEntryNotFoundText)},
      {"not an id", std::nullopt, "Title", std::string(kEntryNotFoundText)},
      {id, 0, std::string(kTotpField), std::string(kNoTotpText)},
  };
  for (const auto& c : cases) {
    auto v = kdbx_field_value(db, c.id, c.history, c.field, 59);
    EXPECT_EQ(v ? std::string(*v) : std::string(v.error()), c.want) << c.field;
  }
  auto code = kdbx_field_value(db, id, std::nullopt, kTotpField, 59);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 6u);
}

TEST(KdbxView, TimesAndExpiry) {
  EXPECT_EQ(kdbx_time_text(1709622489), "2024-03-05T07:08:09Z");
  EXPECT_EQ(kdbx_time_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(kdbx_time_text(std::nullopt), std::nullopt);
  Entry e;
  e.expiry = 100;
  EXPECT_FALSE(kdbx_expired(e, 200));
  EXPECT_EQ(kdbx_expiry(e), std::nullopt);
  e.expires = true;
  EXPECT_TRUE(kdbx_expired(e, 200));
  // Expiry is strict: an entry whose expiry equals `now` has not expired yet.
  EXPECT_FALSE(kdbx_expired(e, 100));
  // With the flag set but no time stored, the entry counts as expired, even at time 0.
  e.expiry.reset();
  EXPECT_TRUE(kdbx_expired(e, 0));
}

}  // namespace
}  // namespace tw::kdbx
