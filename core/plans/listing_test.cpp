/*
 * Checks the listing against real files in a temporary folder, and the tag helpers against values
 * and bytes in memory. The fixture builds a tree with file and files, runs the planner's listing
 * through list, and keeps the resulting id map in items_ for lookups. mp3 builds small audio
 * files, used both on disk and passed straight to the tag reader. Many expectations compare dumped
 * JSON text, so a changed key order fails them as well as a changed value.
 */
#include "core/plans/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/media/tags/listing_tags.h"

namespace tw::plans {
namespace {

namespace stdfs = std::filesystem;
using media::AudioTags;
using media::kMaxTagBytes;
using media::read_audio_tags_bytes;
using Clock = std::chrono::steady_clock;

// An MP3 file: an ID3v2.3 tag with the given text frames (none: no tag at all), then a few
// silent MPEG-1 layer III frames.
std::string mp3(std::vector<std::pair<std::string, std::string>> frames) {
  std::string out;
  if (!frames.empty()) {
    std::string body;
    for (const auto& [id, text] : frames) {
      // One more than the text, for the encoding byte that precedes it inside the frame.
      const std::uint32_t n = static_cast<std::uint32_t>(text.size() + 1);
      body += id;
      // Four size bytes with the high byte first, two flag bytes, then encoding 0, which is
      // Latin-1. Version 2.3 frame sizes use all eight bits of a byte, unlike the tag size below.
      body += {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0, 0, 0};
      body += text;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    // The length is given because the literal contains zero bytes, at which the string would
    // otherwise end.
    out = std::string("ID3\x03\x00\x00", 6);
    // The tag size carries seven bits per byte, so no byte of it has its top bit set. A body of
    // 300 bytes is written as 0, 0, 2, 44, since 2 * 128 + 44 = 300.
    out += {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    out += body;
  }
  // Each frame takes 417 bytes, 4 of header and 413 of zeros. That is the unpadded length at 128
  // kbit/s and 44.1 kHz: 144 * 128000 / 44100, rounded down.
  for (int i = 0; i < 4; ++i) {
    out += std::string("\xff\xfb\x90\x00", 4);
    out += std::string(413, '\0');
  }
  return out;
}

// Local time, to match the date cell of a row. The "newest" value of a summary is compared with a
// UTC date instead.
std::string today() {
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Each test gets its own folder and map. items_ describes the latest call of list, so an id must
// be looked up before the next call renumbers the items.
class PlanListingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string p(const std::string& rel) const { return dir_ / rel; }
  void file(const std::string& rel, std::string_view bytes = "x") {
    stdfs::create_directories(stdfs::path(p(rel)).parent_path());
    tw::testing::write_text(p(rel), bytes);
  }
  // The files are empty, so a folder made this way adds to file counts but nothing to byte totals.
  void files(const std::string& folder, int n) {
    stdfs::create_directories(p(folder));
    for (int i = 0; i < n; ++i) tw::testing::write_text(p(folder + "/f" + std::to_string(i)), "");
  }
  PlanListing list(ScopeOpts scope = {}, std::vector<std::string> selected = {}, bool tags = false,
                   Clock::time_point deadline = Clock::now() + std::chrono::minutes(1)) {
    // The listing only adds to the map, so ids of an earlier, longer run would otherwise remain.
    items_.clear();
    return plan_panel_listing('L', dir_.path(), selected, scope, tags, deadline, items_);
  }
  static std::vector<std::string> names(const PlanListing& l) {
    std::vector<std::string> out;
    for (const auto& row : l.rows) out.push_back(row[1].get<std::string>());
    return out;
  }

  tw::testing::TempDir dir_;
  std::unordered_map<std::string, PlanItem> items_;
};

TEST_F(PlanListingTest, RowsIdsSelectionAndLinks) {
  file("b.txt", "four");
  file("Music/a.txt");
  file("Music/sub/deep/d.txt");
  file("Music/sub/deep/deeper/e.txt");
  stdfs::create_directory_symlink(p("Music"), p("link"));

  auto top = list({}, {"MUSIC"});
  const std::string date = today();
  // The order is by lower-cased name: b.txt, link, Music. Plain byte order would put "Music"
  // first, as 'M' sorts before 'b'.
  EXPECT_EQ(top.rows.size(), 3u);
  EXPECT_EQ(top.rows[0].dump(), ojson::array({"L1", "b.txt", 4, date, 0}).dump());
  // A link to a folder is an item of its own: no "/", no summary, not entered.
  EXPECT_EQ(top.rows[1].dump(), ojson::array({"L2", "link", top.rows[1][2], date, 0}).dump());
  EXPECT_EQ(top.rows[2].dump(),
            ojson::array({"L3", "Music/", 0, date, 1, ojson{{"empty", false}}}).dump());
  EXPECT_EQ(top.count, 3u);
  EXPECT_FALSE(top.truncated);
  EXPECT_TRUE(top.omitted.empty());
  EXPECT_EQ(items_.at("L3").path, p("Music"));
  EXPECT_TRUE(items_.at("L3").is_dir);
  EXPECT_EQ(items_.at("L1").size, 4u);
  EXPECT_FALSE(items_.at("L2").is_dir);

  // The depth option: 0 lists the root, 1 its folders too, 3 and more four levels.
  const std::vector<std::string> level2 = {"b.txt", "link", "Music/", "Music/a.txt", "Music/sub/"};
  // Music is level 1, sub 2, deep 3, and both d.txt and deeper are level 4. The file e.txt lies on
  // level 5, so it is missing at every depth.
  std::vector<std::string> level4 = level2;
  for (const char* n : {"Music/sub/deep/", "Music/sub/deep/d.txt", "Music/sub/deep/deeper/"})
    level4.push_back(n);
  EXPECT_EQ(names(list({.depth = 1})), level2);
  EXPECT_EQ(names(list({.depth = 3})), level4);
  EXPECT_EQ(names(list({.depth = 200})), level4);

  // Every item below a selected folder is selected.
  auto selected = list({.depth = 1}, {"music"});
  // The link is expected to be unselected although it points at the selected folder: the item's
  // own first name counts, not its target.
  for (const auto& row : selected.rows)
    EXPECT_EQ(row[4], row[1].get<std::string>().starts_with("Music") ? 1 : 0) << row.dump();
  // Looks into the map of the depth 1 call just above, where L1 to L3 are the root's items and L4
  // is the first one inside Music.
  EXPECT_EQ(items_.at("L4").path, p("Music/a.txt"));
}

// Hidden entries never reach the model: not listed, not entered, not counted as left out.
TEST_F(PlanListingTest, HiddenEntriesArePassedOver) {
  file(".env", "secret");
  file(".git/config");
  file("a.txt");
  file("sub/.cache/y");
  file("sub/b");
  // Exactly the limit for a folder below the root, so one hidden entry counted by mistake would
  // show up as left out.
  files("many", 64);
  file("many/.one");
  file("many/.two");

  auto listed = list({.depth = 2});
  const auto all = names(listed);
  // All of the root's items precede the contents of its first folder, which is what breadth first
  // means for the numbering.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
            (std::vector<std::string>{"a.txt", "many/", "sub/"}));
  EXPECT_EQ(all.back(), "sub/b");
  // Three items in the root, 64 in many and one in sub.
  EXPECT_EQ(all.size(), 3u + 64u + 1u);
  // 64 visible entries fill "many/" exactly: its hidden ones are not left-out items.
  EXPECT_TRUE(listed.omitted.empty());
  for (const auto& [id, item] : items_) EXPECT_EQ(item.path.find("/."), std::string::npos) << id;
}

TEST_F(PlanListingTest, Limits) {
  // The root limit cuts 2000 files to 1500 and reports the other 500. The item cap is then met but
  // not passed, which keeps truncated false.
  files("", 2000);
  auto flat = list();
  EXPECT_EQ(flat.rows.size(), 1500u);
  ASSERT_EQ(flat.omitted.size(), 1u);
  EXPECT_EQ(flat.omitted[0].label, "(top level)");
  EXPECT_EQ(flat.omitted[0].count, 500u);
  EXPECT_FALSE(flat.truncated) << "no entry past the cap was read";
  // The folder is recreated at the same path because the fixture goes on using it.
  stdfs::remove_all(dir_.path());
  stdfs::create_directory(dir_.path());

  files("", 1000);
  // The root now has 1001 items, the files and sub itself. Of the 70 files in sub 64 are listed
  // and 6 counted as omitted.
  files("sub", 70);
  auto small = list({.depth = 1});
  EXPECT_EQ(small.rows.size(), 1001u + 64u);
  ASSERT_EQ(small.omitted.size(), 1u);
  EXPECT_EQ(small.omitted[0].label, "sub/");
  EXPECT_EQ(small.omitted[0].count, 6u);

  // Now the root has 1011 items and eleven folders offer 64 each, 1715 in all, so the walk is
  // stopped at item 1500.
  for (int i = 0; i < 10; ++i) files("d" + std::to_string(i), 64);
  auto capped = list({.depth = 1});
  EXPECT_EQ(capped.rows.size(), 1500u);
  EXPECT_EQ(capped.count, 1500u);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.rows.back()[0], "L1500");
  EXPECT_EQ(items_.size(), 1500u);
}

TEST_F(PlanListingTest, FolderSummaries) {
  // The five files hold 5 + 1 + 2 + 4 + 3 = 15 bytes, the hidden one included. The two spellings
  // of jpg count together, and d.txt is counted from the subfolder.
  file("full/a.JPG", "12345");
  file("full/b.jpg", "1");
  file("full/c.txt", "12");
  file("full/in/d.txt", "1234");
  file("full/.hidden", "123");
  stdfs::create_directory(p("void"));
  file("dotted/.only", "1");

  auto listed = list({.depth = 2, .size = true, .newest = true, .exts = true});
  // Gives an empty text for a row without extras but "no row" for an unknown name, so a missing
  // item cannot pass for one without a summary.
  const auto extras = [&](const std::string& name) {
    for (const auto& row : listed.rows)
      if (row[1] == name) return row.size() > 5 ? row[5].dump() : std::string();
    return std::string("no row");
  };
  // The totals count hidden files; the names stay the listing's own (depth 0 in the summary).
  EXPECT_EQ(extras("full/"), ojson({{"empty", false},
                                    {"bytes", 15},
                                    {"files", 5},
                                    {"newest", ai::utc_date(std::time(nullptr))},
                                    {"exts", {"jpg x2", "txt x2", "(none) x1"}}})
                                 .dump());
  // Folders with nothing visible in them: only "empty".
  EXPECT_EQ(extras("void/"), ojson({{"empty", true}}).dump());
  EXPECT_EQ(extras("dotted/"), ojson({{"empty", true}}).dump());
  // Summaries below the top level are not given.
  EXPECT_EQ(extras("full/in/"), "");

  // A deadline already past cuts a summary short at its 256th entry.
  files("wide", 600);
  // The deadline bounds the summaries and not the listing itself, so the row for wide must still
  // be there.
  auto late = list({.size = true}, {}, false, Clock::now() - std::chrono::seconds(1));
  bool seen = false;
  for (const auto& row : late.rows) {
    if (row[1] != "wide/") continue;
    seen = true;
    EXPECT_EQ(row[5].dump(),
              ojson({{"empty", false}, {"bytes", 0}, {"files", 255}, {"partial", true}}).dump());
  }
  // Without this the loop would pass unnoticed if the folder had no row at all.
  EXPECT_TRUE(seen);
}

TEST_F(PlanListingTest, AudioTags) {
  file("none.mp3", mp3({}));
  file("title.mp3", mp3({{"TIT2", "Only a title"}}));
  // The upper-case extension must still count as audio. The artist loses its outer spaces, "03/12"
  // becomes track "3", "2/2" becomes disc "2", and the composer frame adds no key.
  file("full.MP3", mp3({{"TPE1", "  Artist  "},
                        {"TALB", "Album"},
                        {"TIT2", "Song"},
                        {"TRCK", "03/12"},
                        {"TYER", "1999"},
                        {"TPOS", "2/2"},
                        {"TCOM", "   "}}));
  file("blank.mp3", mp3({{"TIT2", "   "}}));
  file("junk.flac", "not audio at all");
  // Opening a pipe for reading normally waits for a writer, so a listing that tried to read this
  // one could hang.
  ASSERT_EQ(::mkfifo(p("pipe.mp3").c_str(), 0600), 0);

  auto listed = list({}, {}, true);
  std::map<std::string, std::string> extras;
  for (const auto& row : listed.rows)
    extras[row[1].get<std::string>()] = row.size() > 5 ? row[5].dump() : "";
  EXPECT_EQ(extras["none.mp3"], "");
  EXPECT_EQ(extras["title.mp3"], R"({"title":"Only a title"})");
  EXPECT_EQ(
      extras["full.MP3"],
      R"({"artist":"Artist","album":"Album","title":"Song","track":"3","year":"1999","disc":"2"})");
  EXPECT_EQ(extras["blank.mp3"], "");
  EXPECT_EQ(extras["junk.flac"], "");
  EXPECT_EQ(extras["pipe.mp3"], "") << "a pipe under an audio name is never read";

  // Without the tags flag nothing is read.
  for (const auto& row : list().rows) EXPECT_EQ(row.size(), 5u) << row.dump();
}

TEST(PlanTagPut, TrimsAndLeavesOutBlankValues) {
  // Absent, empty and blank values leave the object untouched. The last case uses the ideographic
  // space, so trimming has to cover more than ASCII white space.
  const struct {
    std::optional<std::string_view> value;
    std::string extras;
  } cases[] = {
      {std::nullopt, "{}"},
      {"", "{}"},
      {" \t\n", "{}"},
      {"  Name ", R"({"k":"Name"})"},
      {"\u3000Name\u3000", R"({"k":"Name"})"},
  };
  for (const auto& c : cases) {
    ojson extras = ojson::object();
    plan_tag_put(extras, "k", c.value);
    EXPECT_EQ(extras.dump(), c.extras) << c.value.value_or("(none)");
  }
}

TEST(AudioTags, LongTextsAreCutAtACharacterBoundary) {
  // Latin-1 é becomes two bytes of UTF-8; after the leading "x" a cut at an even byte count
  // would fall inside a character.
  std::string latin1 = "x" + std::string(300, '\xe9');
  auto tags = read_audio_tags_bytes(mp3({{"TIT2", latin1}}), "mp3");
  ASSERT_TRUE(tags && tags->title);
  EXPECT_LE(tags->title->size(), kMaxTagBytes);
  EXPECT_TRUE(tags->title->starts_with("x\xc3\xa9"));
  // "x" is one byte and each é two, so whole characters add up to an odd size; an even size would
  // mean that one was split.
  EXPECT_EQ(tags->title->size() % 2, 1u) << "no half of a character at the end";
  // Empty input may give no result or a result without a title; value_or accepts both.
  EXPECT_FALSE(read_audio_tags_bytes("", "mp3").value_or(AudioTags{}).title);
  // The same kind of bytes under an extension that is not known as audio gives no result.
  EXPECT_FALSE(read_audio_tags_bytes(mp3({}), "xyz"));
}

}  // namespace
}  // namespace tw::plans
