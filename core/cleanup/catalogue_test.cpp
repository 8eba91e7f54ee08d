/*
 * Checks the catalogue builder against a fake home whose folders and variables each test sets up
 * for itself. The first tests call the two helpers directly; the later ones build a whole
 * catalogue and look entries up by id, comparing locations, kinds and flags. Several expectations
 * depend on order, both of the locations inside an entry and of the groups across the catalogue.
 */
#include "core/cleanup/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/cleanup/test_home.h"

namespace tw::cleanup {
namespace {

using testing::FakeHome;

// Returns a pointer into the vector, or null when the id is absent. It is valid only while that
// vector is neither changed nor reassigned.
const CacheEntry* find(const std::vector<CacheEntry>& cat, std::string_view id) {
  auto it = std::find_if(cat.begin(), cat.end(), [&](const CacheEntry& e) { return e.id == id; });
  return it == cat.end() ? nullptr : &*it;
}

TEST(ChromiumCaches, ProfilesThenTheSharedShaderCaches) {
  FakeHome h;
  const std::string ud = h / ".config/google-chrome";
  EXPECT_TRUE(add_chromium_caches(std::nullopt, kChromiumCacheNames).empty());
  FakeHome::folder(ud);
  // An existing folder without profiles still yields the two shared shader caches.
  EXPECT_EQ(add_chromium_caches(ud, kChromiumCacheNames),
            (std::vector<std::string>{ud + "/ShaderCache", ud + "/GrShaderCache"}));

  // Created out of name order on purpose of the check below, which expects "Default" before
  // "Profile 1"; the last two names must be rejected.
  for (auto name : {"Profile 1", "Default", "Guest Profile", "System Profile"})
    FakeHome::folder(ud + "/" + name);
  FakeHome::file(ud + "/Profile 9");  // a file, not a profile
  const auto roots = add_chromium_caches(ud, kChromiumCacheNames);
  // Two accepted profiles with six cache names each, plus the two shared caches: 2 * 6 + 2.
  // Indexes 0 to 5 belong to "Default", 6 to 11 to "Profile 1".
  ASSERT_EQ(roots.size(), 14u);
  EXPECT_EQ(roots[0], ud + "/Default/Cache");
  EXPECT_EQ(roots[5], ud + "/Default/Service Worker/CacheStorage");
  EXPECT_EQ(roots[6], ud + "/Profile 1/Cache");
  EXPECT_EQ(roots[13], ud + "/GrShaderCache");
}

TEST(PushCacheEntry, AnEntryWithoutLocationsIsLeftOut) {
  std::vector<CacheEntry> cat;
  push_cache_entry(cat, "x", "X", "G", Kind::Maybe, "note", {}, 0, std::nullopt);
  EXPECT_TRUE(cat.empty());
  push_cache_entry(cat, "y", "Y", "G", Kind::Admin, "note", {"/a"}, 3, "tool");
  // One entry after two pushes: "x" had no locations, so "y" stands at index 0.
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0].id, "y");
  EXPECT_EQ(cat[0].min_age_days, 3u);
  EXPECT_EQ(cat[0].tool, "tool");
  EXPECT_TRUE(cat[0].measure);
}

TEST(Catalogue, TheUserTemporaryFolderComesThroughTheGuard) {
  struct Case {
    std::optional<std::string> tmpdir;  // relative to the home when not absolute
    std::string expected;
    bool unusual;
  };
  // One home serves all the cases, so each round must set or unset TMPDIR, or the value of the
  // round before would leak into it.
  FakeHome h;
  FakeHome::folder(h / "scratch");
  const Case cases[] = {
      {std::nullopt, "/tmp", false},
      {"", "/tmp", false},            // the home itself is refused
      {"Documents", "/tmp", false},   // a user directory is refused
      {"scratch", h / "scratch", true},
      {"/var/tmp", "/var/tmp", false},
  };
  for (const auto& c : cases) {
    if (c.tmpdir)
      h.set("TMPDIR", c.tmpdir->starts_with('/') ? *c.tmpdir : h / *c.tmpdir);
    else
      h.unset("TMPDIR");
    const auto cat = known_cache_catalogue(h.env());
    const CacheEntry* temp = find(cat, "user_temp");
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->roots, std::vector<std::string>{c.expected}) << c.expected;
    // Only the accepted folder inside the home is flagged; after a refusal the flag belongs to
    // /tmp, not to the refused candidate.
    EXPECT_EQ(temp->unusual, c.unusual) << c.expected;
    EXPECT_EQ(temp->min_age_days, 2u);
    EXPECT_EQ(temp->kind, Kind::Safe);
  }
}

TEST(Catalogue, LinuxLocationsFromAFakeHome) {
  FakeHome h;
  // Moves the cache folder away from its default, so the paths below show that the variable is
  // followed while the configuration stays in .config.
  h.set("XDG_CACHE_HOME", h / "cachehome");
  FakeHome::folder(h / ".config/chromium/Default");
  FakeHome::folder(h / "cachehome/chromium/Default");
  FakeHome::folder(h / "cachehome/mozilla/firefox/ab12.default");
  FakeHome::folder(h / "cachehome/mozilla/firefox/cd34.work");
  const auto cat = known_cache_catalogue(h.env());

  const CacheEntry* chromium = find(cat, "chromium");
  ASSERT_NE(chromium, nullptr);
  ASSERT_EQ(chromium->roots.size(), 16u);  // (6 + 2) under the configuration and the cache
  EXPECT_EQ(chromium->roots[0], h / ".config/chromium/Default/Cache");
  // The first eight locations come from the configuration folder, so index 8 opens the run from
  // the cache folder.
  EXPECT_EQ(chromium->roots[8], h / "cachehome/chromium/Default/Cache");
  EXPECT_EQ(chromium->group, "瀏覽器快取");

  const CacheEntry* firefox = find(cat, "firefox");
  ASSERT_NE(firefox, nullptr);
  EXPECT_EQ(firefox->roots,
            (std::vector<std::string>{h / "cachehome/mozilla/firefox/ab12.default/cache2",
                                      h / "cachehome/mozilla/firefox/cd34.work/cache2"}));
  EXPECT_EQ(find(cat, "pip")->roots, std::vector<std::string>{h / "cachehome/pip"});
  EXPECT_EQ(find(cat, "thumbnails")->roots, std::vector<std::string>{h / "cachehome/thumbnails"});
  EXPECT_EQ(find(cat, "recycle")->roots, std::vector<std::string>{h / ".local/share/Trash"});
  EXPECT_EQ(find(cat, "recycle")->kind, Kind::Maybe);  // the user's own: no administrator's
  EXPECT_FALSE(find(cat, "recycle")->tool);
  EXPECT_EQ(find(cat, "cargo")->roots.front(), h / ".cargo/registry/cache");
  EXPECT_EQ(find(cat, "apt")->kind, Kind::Admin);
  EXPECT_FALSE(find(cat, "docker")->measure);

  // Groups come in one run each, in their order.
  std::vector<std::string_view> groups;
  // Records a group only when it differs from the one before. A group split into two runs would be
  // recorded twice and push the count above 4.
  for (const auto& e : cat)
    if (groups.empty() || groups.back() != e.group) groups.push_back(e.group);
  EXPECT_EQ(groups.size(), 4u);
}

TEST(Catalogue, AbsentBasesRemoveTheirEntries) {
  FakeHome h;
  h.set("CARGO_HOME", h / "rust");
  // The slash binds tighter than the plus, so this is two full paths joined by a colon; only the
  // first may appear in the result.
  h.set("GOPATH", h / "gp1" + ":" + h / "gp2");
  auto cat = known_cache_catalogue(h.env());
  EXPECT_EQ(find(cat, "firefox"), nullptr);  // no profiles folder
  // No browser folder exists, yet the two shader caches are listed under both the configuration
  // and the cache: 2 * 2.
  EXPECT_EQ(find(cat, "chrome")->roots.size(), 4u);
  EXPECT_EQ(find(cat, "cargo")->roots.back(), h / "rust/git/checkouts");
  EXPECT_EQ(find(cat, "go")->roots.back(), h / "gp1/pkg/mod/cache");

  h.unset("HOME");
  cat = known_cache_catalogue(h.env());
  // "cargo" and "go" are not in this list: CARGO_HOME and GOPATH are still set, and absolute
  // values work without a home.
  for (auto id : {"chrome", "pip", "recycle", "thumbnails", "maven"})
    EXPECT_EQ(find(cat, id), nullptr) << id;
  // These two survive because /tmp and the apt folder are fixed paths that do not depend on HOME.
  EXPECT_NE(find(cat, "user_temp"), nullptr);
  EXPECT_NE(find(cat, "apt"), nullptr);
}

}  // namespace
}  // namespace tw::cleanup
