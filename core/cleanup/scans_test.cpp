/*
 * Builds folder trees in a fake home, runs both scans over them and checks what comes back. The
 * helpers make a catalogue entry, run the junk scan with a fixed clock and look an item up by its
 * id, where a null pointer means that the scan dropped it. The junk tests go through the age rule,
 * dropped items, links, owners, the cut, the order and cancelling; the application-data tests
 * through areas, the minimum size and absent base folders. One test fixes the JSON text of both
 * results.
 */
#include "core/cleanup/scans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/cleanup/test_home.h"

namespace tw::cleanup {
namespace {

using testing::FakeHome;

// The scan's idea of the present. File times are set relative to it, so the ages in the tests do
// not depend on the day they run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86400;

// The minimum age is in days, and 0 switches the age rule off. What is not set here, such as the
// tool and the measure flag, keeps the default of CacheEntry.
CacheEntry entry(std::string_view id, Kind kind, std::vector<std::string> roots,
                 std::string_view group = "G", std::uint64_t min_age = 0) {
  CacheEntry e;
  e.id = id;
  e.label = std::string(id) + " label";
  e.group = group;
  e.kind = kind;
  e.roots = std::move(roots);
  e.min_age_days = min_age;
  return e;
}

JunkScan scan(const std::vector<CacheEntry>& entries, JunkScanOptions options = {},
              const CancelToken& cancel = {}, const StepSink& steps = {}) {
  // A clock given by the test wins over the fixed one.
  if (!options.now) options.now = [] { return kNow; };
  return scan_junk_catalogue(entries, cancel, steps, options);
}

// The pointer leads into the scan's own list, so the scan must outlive it. On a temporary scan it
// may only be compared with null.
const JunkItem* item(const JunkScan& s, std::string_view id) {
  auto it = std::find_if(s.items.begin(), s.items.end(), [&](auto& i) { return i.id == id; });
  return it == s.items.end() ? nullptr : &*it;
}

// Of the five items in the folder, three are held back: hour.txt, recent-dir and future.txt. The
// two that remain give 30 + 20 = 50 bytes, and the 1000 bytes inside recent-dir are not counted.
TEST(JunkScan, TheAgeRuleHoldsBackRecentItemsWholeFolders) {
  FakeHome h;
  const std::string t = h / "tmp";
  FakeHome::file(t + "/hour.txt", 10);
  FakeHome::file(t + "/old.txt", 30);
  FakeHome::file(t + "/two-days.txt", 20);
  FakeHome::file(t + "/recent-dir/ancient.bin", 1000);
  FakeHome::age(t + "/hour.txt", kNow - 3600);
  FakeHome::age(t + "/old.txt", kNow - 3 * kDay);
  FakeHome::age(t + "/two-days.txt", kNow - 2 * kDay);  // exactly the minimum: not held back
  FakeHome::age(t + "/recent-dir/ancient.bin", kNow - 300 * kDay);
  // This must come after the file inside has been made, because creating a file renews the
  // modification time of its folder.
  FakeHome::age(t + "/recent-dir", kNow - 3600);
  FakeHome::file(t + "/future.txt", 5);
  FakeHome::age(t + "/future.txt", kNow + kDay);  // counts as age 0

  const auto s = scan({entry("user_temp", Kind::Safe, {t}, "G", 2)});
  ASSERT_EQ(s.items.size(), 1u);
  const JunkItem& it = s.items[0];
  ASSERT_EQ(it.children.size(), 2u);
  EXPECT_EQ(it.children[0].path, t + "/old.txt");
  EXPECT_EQ(it.children[1].path, t + "/two-days.txt");
  EXPECT_EQ(it.held_back, 3u);
  EXPECT_EQ(it.bytes, 50u);
  EXPECT_EQ(it.files, 2u);
  EXPECT_FALSE(it.partial);
}

// One catalogue with an entry for each case: empty, missing, partly missing, cleanable and not
// measured. All share one group, so only size and catalogue order rank them.
TEST(JunkScan, WhichItemsStayAndWhatTheyCarry) {
  FakeHome h;
  FakeHome::folder(h / "empty-safe");
  FakeHome::folder(h / "empty-admin");
  FakeHome::folder(h / "dumps/minidump");
  FakeHome::file(h / "dumps/minidump/a.dmp", 100);
  FakeHome::file(h / "cache/one/x", 70);
  FakeHome::file(h / "cache/two", 30);
  FakeHome::folder(h / "never");

  CacheEntry unmeasured = entry("docker", Kind::Never, {h / "never"});
  // The folder exists, so the item stays in the result, but without a size.
  unmeasured.measure = false;
  const auto s = scan({
      entry("empty_safe", Kind::Safe, {h / "empty-safe"}),
      entry("empty_admin", Kind::Admin, {h / "empty-admin"}),
      entry("missing", Kind::Admin, {h / "nothing-here"}),
      entry("dumps", Kind::Admin, {h / "MEMORY.DMP", h / "dumps/minidump"}),
      entry("cache", Kind::Maybe, {h / "no-such", h / "cache"}),
      unmeasured,
  });
  // The folder exists but offers no child, holds nothing back and gave no trouble, so the item is
  // dropped. The equally empty Admin entry below stays with 0 bytes.
  EXPECT_EQ(item(s, "empty_safe"), nullptr);
  EXPECT_EQ(item(s, "missing"), nullptr);
  ASSERT_NE(item(s, "empty_admin"), nullptr);
  EXPECT_EQ(item(s, "empty_admin")->bytes, 0u);
  EXPECT_FALSE(item(s, "empty_admin")->partial);

  const JunkItem* dumps = item(s, "dumps");
  EXPECT_EQ(dumps->bytes, 100u);
  EXPECT_EQ(dumps->files, 1u);
  EXPECT_TRUE(dumps->partial);  // one location is missing
  EXPECT_TRUE(dumps->children.empty());

  // Its 100 bytes are the folder one with 70 and the file two with 30.
  const JunkItem* cache = item(s, "cache");
  EXPECT_FALSE(cache->partial);  // a missing location of a cleanable entry is no trouble
  ASSERT_EQ(cache->children.size(), 2u);
  EXPECT_EQ(cache->children[0].path, h / "cache/one");
  EXPECT_EQ(cache->children[0].bytes, 70u);
  EXPECT_EQ(cache->bytes, 100u);
  EXPECT_EQ(cache->roots, (std::vector<std::string>{h / "no-such", h / "cache"}));

  const JunkItem* docker = item(s, "docker");
  EXPECT_EQ(docker->bytes, std::nullopt);
  EXPECT_EQ(docker->files, 0u);
  EXPECT_FALSE(docker->partial);

  const ojson j = junk_scan_json(s);
  // The first item is dumps: it ties with cache at 100 bytes and comes earlier in the catalogue,
  // and the other two rank as 0.
  EXPECT_EQ(j["items"][0].begin().key(), "id");
  EXPECT_EQ(j["items"][0]["kind"], "admin");
  EXPECT_TRUE(j["items"][0]["tool"].is_null());
  EXPECT_FALSE(j["cancelled"]);
}

// Two kinds of link are tried: a location that is itself a link, and links to a folder and to a
// file inside an ordinary location.
TEST(JunkScan, LinksAreNeverOfferedNorFollowed) {
  FakeHome h;
  FakeHome::file(h / "target/big", 5000);
  FakeHome::file(h / "loc/plain", 10);
  std::filesystem::create_directory_symlink(h / "target", h / "loc/link-dir");
  std::filesystem::create_symlink(h / "target/big", h / "loc/link-file");
  std::filesystem::create_directory_symlink(h / "target", h / "linked-loc");
  FakeHome::file(h / "other/f", 1);

  const auto s = scan({entry("c", Kind::Safe, {h / "linked-loc", h / "loc", h / "other"}, "G", 1)});
  const JunkItem* c = item(s, "c");
  ASSERT_NE(c, nullptr);
  // Both flags come from the linked location alone; links found among the children are passed over
  // without a mark.
  EXPECT_TRUE(c->partial);
  EXPECT_TRUE(c->unusual);
  EXPECT_EQ(c->held_back, 0u);
  // The 5000 bytes behind the links must not turn up; only the two plain files remain, the larger
  // one first.
  ASSERT_EQ(c->children.size(), 2u);
  EXPECT_EQ(c->children[0].path, h / "loc/plain");
  EXPECT_EQ(c->children[1].path, h / "other/f");
}

TEST(JunkScan, OnlyTheUsersOwnItemsAreOffered) {
  FakeHome h;
  FakeHome::file(h / "shared/mine", 10);
  JunkScanOptions someone_else;
  // The file belongs to the user running the test, so a scan for any other id must find it
  // foreign. It is passed over without being counted as held back or as trouble, and the item is
  // left with nothing to show.
  someone_else.owner = ::geteuid() + 1;
  const auto s = scan({entry("t", Kind::Safe, {h / "shared"})}, someone_else);
  EXPECT_TRUE(s.items.empty());
}

TEST(JunkScan, ChildrenAreCutAtTheLimitButAllCounted) {
  FakeHome h;
  const std::string loc = h / "many";
  FakeHome::folder(loc);
  // With the largest file added, the folder holds 20006 items, six more than the list may keep.
  const std::size_t n = kMaxChildren + 5;
  // The sizes run from 1 to 7 bytes, so the file of 100 bytes must lead the list wherever the
  // directory lists it.
  for (std::size_t i = 0; i < n; ++i) FakeHome::file(loc + "/f" + std::to_string(i), i % 7 + 1);
  FakeHome::file(loc + "/largest", 100);
  const auto s = scan({entry("m", Kind::Safe, {loc})});
  const JunkItem& m = s.items.at(0);
  EXPECT_EQ(m.children.size(), kMaxChildren);
  EXPECT_TRUE(m.cut);
  EXPECT_EQ(m.children.front().path, loc + "/largest");
  std::uint64_t all = 100;
  for (std::size_t i = 0; i < n; ++i) all += i % 7 + 1;
  // The size still includes the six items cut from the list.
  EXPECT_EQ(m.bytes, all);
  EXPECT_EQ(m.files, n + 1);
}

TEST(JunkScan, SortedByGroupThenSizeAndStoppedByCancel) {
  FakeHome h;
  for (auto [name, size] : {std::pair{"a", 10}, {"b", 30}, {"c", 20}, {"d", 5}})
    FakeHome::file(h / (std::string(name) + "/f"), size);
  const std::vector<CacheEntry> entries = {
      entry("a", Kind::Safe, {h / "a"}, "first"), entry("b", Kind::Safe, {h / "b"}, "second"),
      entry("c", Kind::Safe, {h / "c"}, "first"), entry("d", Kind::Admin, {h / "d"}, "second")};
  auto s = scan(entries);
  std::vector<std::string> order;
  for (const auto& i : s.items) order.push_back(i.id);
  // The group named first in the catalogue comes first, although b with 30 bytes is the largest of
  // all. Within a group the size decides: c with 20 before a with 10, then b with 30 before d with
  // 5.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d"}));

  CancelSource source;
  std::vector<std::size_t> steps;
  s = scan(entries, {}, source.token(), [&](std::size_t done, std::size_t total, auto label) {
    steps.push_back(done);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(label, entries[done].label);
    // The cancel falls in the callback for c, which runs before c is measured. The check ahead of
    // the next entry then ends the loop, so d is neither announced nor in the result.
    if (done == 2) source.cancel();
  });
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(steps, (std::vector<std::size_t>{0, 1, 2}));
  for (const auto& i : s.items) EXPECT_NE(i.id, "d");
}

// The home trash belongs to its user: the scan offers its folders to that user (the page shows
// a checkbox, nothing chosen for them), and nothing of it to anyone else.
TEST(JunkScan, TheUsersOwnTrashIsOfferedToItsOwner) {
  FakeHome h;
  FakeHome::file(h / ".local/share/Trash/files/old.txt", 40);
  FakeHome::file(h / ".local/share/Trash/info/old.txt.trashinfo", 2);
  auto catalogue = known_cache_catalogue(h.env());
  // Leaves only the trash entry, so no other location of the catalogue is scanned.
  std::erase_if(catalogue, [](const CacheEntry& e) { return e.id != "recycle"; });
  const auto own = scan(catalogue);
  const JunkItem* trash = item(own, "recycle");
  ASSERT_NE(trash, nullptr);
  EXPECT_EQ(trash->kind, Kind::Maybe);
  EXPECT_FALSE(trash->tool);
  // The two folders of the trash are the children, not the files in them; files with 40 bytes
  // comes before info with 2.
  ASSERT_EQ(trash->children.size(), 2u);
  EXPECT_EQ(trash->children[0].path, h / ".local/share/Trash/files");
  EXPECT_EQ(trash->children[0].bytes, 40u);
  EXPECT_EQ(trash->children[1].path, h / ".local/share/Trash/info");

  JunkScanOptions stranger;
  // With another owner both folders are passed over, so the item disappears altogether.
  stranger.owner = ::geteuid() + 1;
  EXPECT_EQ(item(scan(catalogue, stranger), "recycle"), nullptr);
}

TEST(AppDataScan, AreasContainersKnownCachesAndTheMinimum) {
  FakeHome h;
  // Moves the data folder away from its default place; the results below must still carry the
  // label ~/.local/share.
  h.set("XDG_DATA_HOME", h / "data");
  const std::uint64_t min = kAppDataMinBytes;
  FakeHome::file(h / ".config/Code/state", min);         // exactly the minimum: kept
  FakeHome::file(h / ".config/small/x", min - 1);        // one byte less: dropped
  FakeHome::file(h / ".config/google-chrome/x", min);    // the junk scan's
  FakeHome::file(h / ".config/JetBrains/IdeaIC/x", 2 * min);
  // BraveSoftware is a container, so its sub-folder is looked at, and that one is a known cache
  // once its name is lower-cased. Nothing of it may appear.
  FakeHome::file(h / ".config/BraveSoftware/Brave-Browser/x", min);
  // Left out by its label ~/.local/share/Trash, although the folder itself lies under data.
  FakeHome::file(h / "data/Trash/files/x", min);
  FakeHome::file(h / "data/zeal/a", min);
  FakeHome::file(h / "data/Zdocs/a", min);
  FakeHome::file(h / ".var/app/org.gimp.GIMP/cache/a", 3 * min);
  FakeHome::file(h / "snap/firefox/x", min + 1);
  // The link must not bring in the contents of Code a second time under another name.
  std::filesystem::create_directory_symlink(h / ".config/Code", h / ".config/link");

  std::vector<std::string> areas;
  const auto s = scan_appdata(h.env(), min, kAppDataLimit, {},
                              [&](std::string_view a) { areas.emplace_back(a); });
  EXPECT_EQ(areas,
            (std::vector<std::string>{"~/.config", "~/.local/share", "~/.var/app", "~/snap"}));
  std::vector<std::string> rels;
  for (const auto& f : s.folders) rels.push_back(f.rel);
  // The sizes are three times the minimum, twice the minimum and one byte above it; the last three
  // tie at exactly the minimum and are ordered by their lower-cased names.
  EXPECT_EQ(rels, (std::vector<std::string>{"~/.var/app/org.gimp.GIMP",
                                            "~/.config/JetBrains/IdeaIC", "~/snap/firefox",
                                            "~/.config/Code", "~/.local/share/Zdocs",
                                            "~/.local/share/zeal"}));
  EXPECT_EQ(s.folders[1].path, h / ".config/JetBrains/IdeaIC");
  EXPECT_EQ(s.folders[1].bytes, 2 * min);
  EXPECT_EQ(s.folders[1].files, 1u);
  EXPECT_FALSE(s.cancelled);

  // The limit keeps the two largest of all areas together. The empty callback is allowed, as the
  // scan tests it before calling.
  const auto limited = scan_appdata(h.env(), min, 2, {}, {});
  EXPECT_EQ(limited.folders.size(), 2u);

  const ojson j = appdata_scan_json(limited);
  EXPECT_EQ(j["folders"][0].begin().key(), "path");
  EXPECT_EQ(j["folders"][0]["rel"], "~/.var/app/org.gimp.GIMP");
}

// Both scans' texts exactly as the pages read them: keys in order, an unmeasured size and an
// absent tool as null.
TEST(CleanupScans, TheJsonTexts) {
  JunkScan junk;
  // The values are given by position, so they must follow the order of JunkItem's fields. The last
  // five are held_back, partial, cut, exists and unusual; the flags alternate, and the second item
  // has them reversed, so two neighbours swapped would change the text.
  junk.items.push_back({"cache",
                        "Cache",
                        "G",
                        Kind::Safe,
                        "n",
                        "tool-x",
                        {"/r1", "/r2"},
                        100,
                        3,
                        {{"/r1/a", 70}, {"/r1/b", 30}},
                        1,
                        true,
                        false,
                        true,
                        false});
  junk.items.push_back({"docker",
                        "Docker",
                        "H",
                        Kind::Admin,
                        "",
                        std::nullopt,
                        {},
                        std::nullopt,
                        0,
                        {},
                        0,
                        false,
                        true,
                        false,
                        true});
  junk.cancelled = true;
  EXPECT_EQ(to_json_text(junk_scan_json(junk)),
            R"({"items":[{"id":"cache","label":"Cache","group":"G","kind":"safe","note":"n",)"
            R"("tool":"tool-x","roots":["/r1","/r2"],"bytes":100,"files":3,)"
            R"("children":[{"path":"/r1/a","bytes":70},{"path":"/r1/b","bytes":30}],)"
            R"("heldBack":1,"partial":true,"cut":false,"exists":true,"unusual":false},)"
            R"({"id":"docker","label":"Docker","group":"H","kind":"admin","note":"","tool":null,)"
            R"("roots":[],"bytes":null,"files":0,"children":[],"heldBack":0,"partial":false,)"
            R"("cut":true,"exists":false,"unusual":true}],"cancelled":true})");
  AppDataScan data;
  data.folders.push_back({"/h/.config/Code", "~/.config/Code", 5, 2, true});
  EXPECT_EQ(to_json_text(appdata_scan_json(data)),
            R"({"folders":[{"path":"/h/.config/Code","rel":"~/.config/Code","bytes":5,"files":2,)"
            R"("partial":true}],"cancelled":false})");
}

TEST(AppDataScan, MissingBasesAndCancel) {
  FakeHome h;
  FakeHome::file(h / ".config/a/x", 10);
  // A relative path counts as unset, and with HOME gone there is no default to fall back on, so
  // the file made above cannot be found.
  h.set("XDG_CONFIG_HOME", "relative/not/used");
  h.unset("HOME");
  EXPECT_TRUE(scan_appdata(h.env(), 1, 40, {}, {}).folders.empty());

  // HOME has to be back for the cancel to show: without a single area the loop would not run and
  // the scan would not report it.
  h.set("HOME", h.home());
  CancelSource source;
  // Cancelled before the scan starts, so it stops ahead of the first area and the file of 10 bytes
  // is not reported, though it is above the minimum of 1.
  source.cancel();
  const auto s = scan_appdata(h.env(), 1, 40, source.token(), {});
  EXPECT_TRUE(s.cancelled);
  EXPECT_TRUE(s.folders.empty());
}

}  // namespace
}  // namespace tw::cleanup
