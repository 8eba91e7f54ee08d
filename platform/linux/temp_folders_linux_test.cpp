/*
 * Exercises the folder checks and the maker of private folders on real files below a temporary
 * folder. Each case differs from an acceptable folder in one respect, such as mode, type or being
 * a link, so a check that is dropped shows up as a named failure. Environment variables and the
 * umask belong to the whole process, so they are changed only for the span that needs them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base/testing/temp_dir.h"
#include "platform/temp_folders.h"

namespace tw::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::uint32_t mode_of(const std::string& path) {
  // lstat as in the code under test; the mask also keeps the setuid, setgid and sticky bits, so a
  // stray one would show.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateFolderCheck, TellsPrivateFromLinksAndForeignItems) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0700), 0);
  // mkdir's mode is narrowed by the umask, so 0755 is set explicitly.
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "private").c_str(), (dir / "link").c_str()), 0);
  testing::write_text(dir / "file", "");
  ::chmod((dir / "file").c_str(), 0700);
  // "file" has mode 0700 and fails only for not being a folder. "file/below" fails with ENOTDIR
  // instead of ENOENT, hence Foreign and not Missing.
  const struct {
    std::string name;
    FolderCheck expected;
  } cases[] = {
      {"private", FolderCheck::Private}, {"missing", FolderCheck::Missing},
      {"link", FolderCheck::Link},       {"open", FolderCheck::Foreign},
      {"file", FolderCheck::Foreign},    {"file/below", FolderCheck::Foreign},
  };
  for (const auto& c : cases) EXPECT_EQ(check_private_folder(dir / c.name), c.expected) << c.name;
  // Another user's folder (root owns "/"), even one no one else may enter in theory.
  if (::geteuid() != 0) {
    EXPECT_EQ(check_private_folder("/"), FolderCheck::Foreign);
  }
}

TEST(RuntimeFolder, OnlyAnAbsolutePrivateFolderOfTheUser) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "run").c_str(), (dir / "link").c_str()), 0);
  {
    ScopedEnv env("XDG_RUNTIME_DIR", (dir / "run").c_str());
    EXPECT_EQ(runtime_folder(), dir / "run");
  }
  // In order: too open, a link to a good folder, absent, a relative path, and no value at all.
  for (std::string value :
       {dir / "shared", dir / "link", dir / "missing", std::string("run"), std::string()}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value.empty() ? nullptr : value.c_str());
    EXPECT_EQ(runtime_folder(), "") << value;
  }
}

TEST(FreshPrivateFolder, EveryCallMakesANewPrivateFolder) {
  TempDir dir;
  const mode_t old_mask = ::umask(0277);  // would leave 0500 without the explicit mode
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    auto path = make_fresh_private_folder(dir.path(), "tw-");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(path->starts_with(dir / "tw-")) << *path;
    // Eight characters are the random part after the prefix.
    EXPECT_EQ(path->size(), (dir / "tw-").size() + 8);
    EXPECT_EQ(mode_of(*path), 0700u);
    made.insert(*path);
  }
  ::umask(old_mask);
  // A set drops repeats, so 20 entries mean 20 different names.
  EXPECT_EQ(made.size(), 20u);
  EXPECT_FALSE(make_fresh_private_folder(dir / "missing", "tw-"));
  EXPECT_FALSE(make_fresh_private_folder(dir.path(), "a/b-"));
}

}  // namespace
}  // namespace tw::platform
