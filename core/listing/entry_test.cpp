/*
 * Checks how item metadata becomes an `Entry` and how an entry becomes JSON text. The first tests
 * pin the conversions of file times and names on their own. The next feeds hand-built metadata
 * pairs to `entry_from_stat`, and the last two compare the writer's text with a literal and with
 * the length predicted for it. No test touches a disk.
 */
#include "core/listing/entry.h"

#include <gtest/gtest.h>

namespace tw::listing {
namespace {

// The file time of 1970-01-01 UTC, in 100 ns ticks since 1601-01-01, so 10'000 ticks make one
// millisecond.
constexpr fs::FileTime kEpoch = 116444736000000000;

TEST(Entry, FileTimesBecomeMillisecondsTruncatedTowardZero) {
  const struct {
    fs::FileTime ft;
    std::int64_t ms;
  } cases[] = {
      {kEpoch, 0},
      {kEpoch + 15'000, 1},          // 1.5 ms after
      {kEpoch - 15'000, -1},         // 1.5 ms before
      {kEpoch - 9'999, 0},           // less than a millisecond before
      {kEpoch - 10'005'000, -1000},  // 1.0005 s before
      {kEpoch + 17'000'000'000'000'000, 1'700'000'000'000},
      {0, -11'644'473'600'000},           // 1601-01-01
      {INT64_MIN, -933'981'677'285'477},  // no overflow at the end of the range
  };
  for (const auto& c : cases) EXPECT_EQ(filetime_to_unix_ms(c.ft), c.ms) << c.ft;
}

TEST(Entry, ExtensionRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"archive.TAR.GZ", "gz"}, {".profile", ""},   {"notes.", ""}, {"README", ""},
      {"a.b.c", "c"},           {"photo.ÄÖ", "äö"}, {"..", ""},     {"x.İ", "i̇"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(name_extension(name), ext) << name;
}

TEST(Entry, FromStatTakesFlagsFromTheItemAndDataFromTheTarget) {
  fs::ItemMeta link;
  link.is_symlink = true;
  link.hidden = true;
  link.modified = kEpoch + 10'000;
  fs::ItemMeta target;
  target.is_dir = true;
  target.size = 4096;
  target.readonly = true;
  target.hidden = false;
  target.modified = kEpoch + 20'000;
  target.created = kEpoch - 20'000;

  // The two descriptions disagree on the hidden flag and the modified time, so each check shows
  // which one a field came from: 20'000 ticks give 2, where the link's own 10'000 would give 1.
  Entry to_folder = entry_from_stat(".dir.link", link, target);
  EXPECT_TRUE(to_folder.is_dir);
  EXPECT_TRUE(to_folder.is_symlink);
  EXPECT_TRUE(to_folder.hidden);
  EXPECT_TRUE(to_folder.readonly);
  EXPECT_EQ(to_folder.size, 0u) << "folders have no size";
  EXPECT_EQ(to_folder.ext, "") << "folders have no extension";
  EXPECT_EQ(to_folder.modified, 2);
  EXPECT_EQ(to_folder.created, -2);

  // A link whose target cannot be read is described by itself.
  Entry dangling = entry_from_stat("gone.txt", link, link);
  EXPECT_FALSE(dangling.is_dir);
  EXPECT_TRUE(dangling.is_symlink);
  EXPECT_EQ(dangling.modified, 1);
  EXPECT_EQ(dangling.created, std::nullopt);
  EXPECT_EQ(dangling.ext, "txt");

  EXPECT_EQ(entry_from_stat("bad\xff.TXT", {}, {}).name, "bad\uFFFD.TXT");
}

TEST(Entry, JsonKeysInOrder) {
  Entry e;
  e.name = "say \"hi\".txt";
  e.size = 18446744073709551615u;
  e.modified = -1;
  e.ext = "txt";
  e.readonly = true;
  EXPECT_EQ(entry_json(e),
            R"({"name":"say \"hi\".txt","isDir":false,"isSymlink":false,"hidden":false,)"
            R"("system":false,"readonly":true,"size":18446744073709551615,"modified":-1,)"
            R"("created":null,"ext":"txt","encrypted":false})");
  std::string list;
  append_entries_json(list, {});
  EXPECT_EQ(list, "[]");
}

TEST(Entry, JsonSizeIsWhatTheWriterWritesWithoutEscapes) {
  Entry plain;
  Entry full;
  full.name = "許多名稱 with a long tail of words.tar.gz";
  full.ext = "gz";
  full.is_dir = full.is_symlink = full.hidden = full.system = full.readonly = full.encrypted = true;
  full.size = 18446744073709551615u;
  full.modified = -9223372036854775807 - 1;
  full.created = 1'700'000'000'000;
  for (const Entry& e : {plain, full}) EXPECT_EQ(entry_json_size(e), entry_json(e).size());
  Entry quoted;
  quoted.name = "say \"hi\"";
  // Each of the two quotes gains a backslash, so the prediction falls two bytes short; it is a
  // size to reserve, not a limit.
  EXPECT_LT(entry_json_size(quoted), entry_json(quoted).size());
}

}  // namespace
}  // namespace tw::listing
