/*
 * Runs the known-folder guard over a fake home built on disk and over the system's own folders.
 * One test is a table of paths with the answer each must get, one follows links on the way to a
 * folder, and one takes HOME away to see the list of known folders shrink.
 */
#include "core/cleanup/guard.h"

#include <gtest/gtest.h>

#include "core/cleanup/test_home.h"

namespace tw::cleanup {
namespace {

using testing::FakeHome;

TEST(KnownFolderGuard, RefusesRootsLinksAndKnownFolders) {
  FakeHome h;
  FakeHome::folder(h / "Documents/scratch");
  FakeHome::folder(h / ".cache/tool/tmp");
  FakeHome::folder(h / "Bilder/x");
  FakeHome::file(h / ".config/user-dirs.dirs");
  // Gives the pictures folder another name, so the guard has to read user-dirs.dirs and not fall
  // back on the default Pictures.
  tw::testing::write_text(h / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  std::filesystem::create_directory_symlink(h / ".cache/tool/tmp", h / "linked");

  struct Case {
    std::string path;
    std::optional<std::string_view> refusal;
    bool unusual;
  };
  // The rows that expect an unusual place need the fake home to lie outside /tmp and /var/tmp;
  // inside them the guard would accept the same folders as usual.
  const Case cases[] = {
      {"/", kRefusedRoot, false},
      {"/ab", kRefusedRoot, false},  // missing: judged on its text, at most 3 bytes
      {"/home", kRefusedKnown, false},
      {"/usr/", kRefusedKnown, false},
      {"/etc", kRefusedKnown, false},
      {h.home(), kRefusedKnown, false},
      {h.root(), kRefusedKnown, false},  // holds the home folder
      {h / "Documents", kRefusedKnown, false},
      {h / "Bilder", kRefusedKnown, false},  // the user's own name for Pictures
      {h / ".cache", kRefusedKnown, false},
      {h / ".config/tarnwright", kRefusedKnown, false},
      {h / "linked", kRefusedLink, false},  // even though its target would do
      {h / "Documents/scratch", std::nullopt, true},
      {h / "Bilder/x", std::nullopt, true},
      {"/tmp", std::nullopt, false},
      {"/tmp/sub/", std::nullopt, false},
      {"/var/tmp", std::nullopt, false},
      {h / ".cache/tool/tmp", std::nullopt, false},
      {h / ".cache/tool/temp", std::nullopt, false},  // missing: its text decides
      {h / ".cache/tool/cache", std::nullopt, true},
      {"/srv/scratch", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const GuardAnswer a = guard_known_folder(c.path, h.env());
    EXPECT_EQ(a.refusal, c.refusal) << c.path;
    if (!a.refusal) {
      EXPECT_EQ(a.unusual, c.unusual) << c.path;
    }
  }
}

TEST(KnownFolderGuard, ComparesTheResolvedFolder) {
  FakeHome h;
  FakeHome::folder(h / "real");
  std::filesystem::create_directory_symlink(h / "real", h / "via");
  EXPECT_EQ(normalize_for_compare(h / "via/"), normalize_for_compare(h / "real"));
  EXPECT_EQ(normalize_for_compare("/no/such/place//"), "/no/such/place");
  // A folder reached through a link on the way is the folder it leads to: the home folder.
  std::filesystem::create_directory_symlink(h.home(), h.root() + "/homelink");
  // The guard trims the slash before it looks at the item, so it sees the link itself and not the
  // folder behind it.
  EXPECT_EQ(guard_known_folder(h.root() + "/homelink/", h.env()).refusal, kRefusedLink);
  // With "/." at the end the item looked at is the folder, not the link, so the link check passes;
  // the resolved path is then the home folder.
  EXPECT_EQ(guard_known_folder(h.root() + "/homelink/.", h.env()).refusal, kRefusedKnown);
}

TEST(KnownFolderGuard, WithoutAHomeOnlyTheSystemFoldersAreKnown) {
  FakeHome h;
  h.unset("HOME");
  // Without HOME the home folder is no longer on the list, so the folder refused in the first test
  // is accepted here.
  EXPECT_FALSE(guard_known_folder(h.home(), h.env()).refusal);
  EXPECT_EQ(guard_known_folder("/boot", h.env()).refusal, kRefusedKnown);
  EXPECT_FALSE(guard_known_folder("/tmp", h.env()).unusual);
}

}  // namespace
}  // namespace tw::cleanup
