/*
 * Tests moving files, folders and links into a freedesktop-style trash, listing it and restoring
 * from it, on real scratch folders. The format tests feed text straight to the encoders and
 * parsers. The others build a fixture, trash items through the places it names, and then read the
 * files/, info/ and directorysizes entries back from disk. The volume tests add a tmpfs as a
 * second file system and skip when it cannot be mounted. The last test runs the gio tool in a
 * child process with its own environment, to check that another program reads the same layout.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/io_kind.h"
#include "platform/linux/test_dirs.h"
#include "platform/trash.h"

namespace tw::platform {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// The effective user id in decimal, as it appears in the names of per-user trash folders on a
// volume.
const std::string kUid = std::to_string(::geteuid());

std::string info_of(const std::string& trash, const std::string& name) {
  return read_text(trash + "/info/" + name + ".trashinfo");
}

// The info file as written: the group, the encoded path, a local time without zone.
void expect_info(const std::string& text, const std::string& path_field) {
  // regex_match must cover the whole text, so an extra line, a missing final newline or a zone
  // after the seconds fails. A failed ASSERT here leaves just this helper, and the calling test
  // goes on.
  std::regex form("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  EXPECT_EQ(m[1], path_field);
}

TEST(TrashFormats, PercentEncodingRoundTrips) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"/home/u/a b.txt", "/home/u/a%20b.txt"},
      {"/x/報告%.md", "/x/%E5%A0%B1%E5%91%8A%25.md"},
      {"rel/~-_.", "rel/~-_."},
      {"/a\nb=c", "/a%0Ab%3Dc"},
  };
  // Encoding works on UTF-8 bytes, so 報 becomes %E5%A0%B1. Slashes and ~-_. stay as they are,
  // while space, percent, newline and = are escaped. Each pair is checked in both directions.
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_path(c.plain), c.encoded);
    EXPECT_EQ(percent_decode(c.encoded), c.plain);
  }
  // Decoding refuses a cut-off escape, digits that are not hex, and an encoded null byte, instead
  // of passing them through.
  for (std::string_view bad : {"%", "%4", "%zz", "a%00b"})
    EXPECT_FALSE(percent_decode(bad)) << bad;
  // Lowercase hex digits are accepted too, although the encoder writes uppercase ones.
  EXPECT_EQ(percent_decode("%c3%a9"), "é");
}

// A usable Path inside the [Trash Info] group is what makes a file valid. The first Path wins,
// keys in other groups do not count, CRLF endings and # lines are tolerated, and an empty or
// undecodable path gives no result. The date is optional and kept as raw text, even when it is
// just "d".
TEST(TrashFormats, InfoFileReader) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
    std::string date;
  } cases[] = {
      {"[Trash Info]\nPath=/a%20b\nDeletionDate=2024-01-02T03:04:05\n", "/a b",
       "2024-01-02T03:04:05"},
      {"# note\r\n[Trash Info]\r\nPath=rel/x\r\n", "rel/x", ""},
      {"[Trash Info]\nPath=/first\nPath=/second\n", "/first", ""},
      {"[Other]\nPath=/no\n[Trash Info]\nDeletionDate=d\nPath=/yes\n", "/yes", "d"},
      {"Path=/outside-the-group\n", std::nullopt, ""},
      {"[Trash Info]\nDeletionDate=2024-01-02T03:04:05\n", std::nullopt, ""},
      {"[Trash Info]\nPath=/bad%zz\n", std::nullopt, ""},
      {"[Trash Info]\nPath=/nul%00\n", std::nullopt, ""},
      {"[Trash Info]\nPath=\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto info = parse_trash_info(c.text);
    ASSERT_EQ(info.has_value(), c.path.has_value()) << c.text;
    // Both sides are empty here, so there is nothing to compare. Past this point c.path holds a
    // value, because the ASSERT above matched the two.
    if (!info) continue;
    EXPECT_EQ(info->path, *c.path);
    EXPECT_EQ(info->deletion_date, c.date);
  }
  // The writer takes a path that is already encoded and the reader decodes it, so the round trip
  // returns the plain path.
  auto written = parse_trash_info(trash_info_text(percent_encode_path("/a b/ç"), "2025-05-06T07:08:09"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->path, "/a b/ç");
}

TEST(TrashFormats, DirectorySizesSkipMalformedLines) {
  // Three of the eight lines survive. A negative time is valid, and the last line counts without a
  // newline. A name that decodes to contain a slash, or that is "..", is dropped, and so is
  // 18446744073709551616, which is 2^64 and one more than 64 unsigned bits can hold.
  auto got = parse_directory_sizes(
      "4096 1700000000 photos\n"
      "12 -5 a%20b\n"
      "x 1 bad-size\n"
      "1 2\n"
      "1 2 has%2Fslash\n"
      "1 2 ..\n"
      "18446744073709551616 1 too-big\n"
      "7 8 last");
  std::vector<DirectorySize> want = {{4096, 1700000000, "photos"}, {12, -5, "a b"}, {7, 8, "last"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(parse_directory_sizes(directory_sizes_text(want)), want);
}

// A scratch folder whose home trash lies inside it (on the same file system as its items).
struct HomeFixture {
  TempDir d;
  TrashPlaces places;
  std::string trash;
  HomeFixture() {
    // Just a path at this point: neither data nor Trash is created here, so the first trash_item
    // call has to make them.
    trash = d / "data/Trash";
    places.home_trash = trash;
  }
};

TEST(Trash, HomeTrashTakesFilesFoldersAndLinksAsThemselves) {
  HomeFixture f;
  ASSERT_TRUE(f.d.ok());
  const std::string item = f.d / "a b é.txt";
  write_text(item, "text");
  ::mkdir((f.d / "folder").c_str(), 0755);
  write_text(f.d / "folder/inner", std::string(10000, 'x'));
  write_text(f.d / "target", "t");
  ::symlink("target", (f.d / "link").c_str());

  ASSERT_TRUE(trash_can_take(item, f.places));
  auto file = trash_item(item, f.places);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->trash_dir, f.trash);
  EXPECT_EQ(file->name, "a b é.txt");
  EXPECT_EQ(file->original_path, item);
  EXPECT_FALSE(exists_nofollow(item));
  EXPECT_EQ(read_text(f.trash + "/files/a b é.txt"), "text");
  expect_info(info_of(f.trash, "a b é.txt"), percent_encode_path(item));
  // The trash folder was made by the call above, and its mode must keep group and others out.
  struct stat st;
  ASSERT_EQ(::stat(f.trash.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto link = trash_item(f.d / "link", f.places);
  ASSERT_TRUE(link);
  // The link's relative target does not exist beside it in files/, so lstat is needed: stat would
  // follow the link and fail.
  ASSERT_EQ(::lstat((f.trash + "/files/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(f.d / "target"), "t");

  auto folder = trash_item(f.d / "folder", f.places);
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_text(f.trash + "/files/folder/inner").size(), 10000u);
  auto sizes = parse_directory_sizes(read_text(f.trash + "/directorysizes"));
  // Of the file, the link and the folder, just the folder gets a size record.
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].name, "folder");
  // A lower bound, since the inner file alone has 10000 bytes and the folder itself may be counted
  // on top.
  EXPECT_GE(sizes[0].size, 10000u);
  ASSERT_EQ(::stat((f.trash + "/info/folder.trashinfo").c_str(), &st), 0);
  // The recorded time is that of the info file, not of the trashed folder.
  EXPECT_EQ(sizes[0].mtime, st.st_mtim.tv_sec);

  auto listed = list_trash(f.trash);
  EXPECT_EQ(listed.size(), 3u);
  for (const auto& e : listed)
    EXPECT_TRUE(e.item.original_path == item || e.item.original_path == f.d / "link" ||
                e.item.original_path == f.d / "folder");
}

TEST(Trash, NameClashesGetNumbersAndNeverReplace) {
  HomeFixture f;
  ASSERT_TRUE(f.d.ok());
  ::mkdir((f.d / "x").c_str(), 0755);
  ::mkdir((f.d / "y").c_str(), 0755);
  ::mkdir((f.d / "z").c_str(), 0755);
  write_text(f.d / "x/a.txt", "x");
  write_text(f.d / "y/a.txt", "y");
  write_text(f.d / "z/a.txt", "z");
  ASSERT_TRUE(trash_item(f.d / "x/a.txt", f.places));
  // A stray item in files/ without an info file (left by some crash) is not replaced either.
  write_text(f.trash + "/files/a.3.txt", "stray");
  // The names run a.txt, a.2.txt, then a.4.txt: number 3 has no info file, but its place in files/
  // is taken by the stray, so it is passed over.
  auto second = trash_item(f.d / "y/a.txt", f.places);
  auto third = trash_item(f.d / "z/a.txt", f.places);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->name, "a.2.txt");
  EXPECT_EQ(third->name, "a.4.txt");
  EXPECT_EQ(read_text(f.trash + "/files/a.3.txt"), "stray");
  // Passing over number 3 must not leave an info file behind, or the stray would look like a
  // trashed item.
  EXPECT_FALSE(exists_nofollow(f.trash + "/info/a.3.txt.trashinfo"));
  EXPECT_EQ(read_text(f.trash + "/files/a.4.txt"), "z");

  // A name so long that its info file would not fit is cut, keeping the extension.
  std::string long_name = std::string(250, 'n') + ".txt";
  write_text(f.d / long_name, "l");
  auto cut = trash_item(f.d / long_name, f.places);
  ASSERT_TRUE(cut) << cut.error().message;
  // The suffix .trashinfo has 10 characters and a Linux file name holds at most 255 bytes, which
  // leaves 245 for the name. The original has 254, so it would fit by itself but not with the
  // suffix.
  EXPECT_LE(cut->name.size() + 10, 255u);
  EXPECT_TRUE(cut->name.ends_with(".txt"));
}

TEST(Trash, RestoreIsAllOrNone) {
  HomeFixture f;
  ASSERT_TRUE(f.d.ok());
  std::vector<TrashedItem> items;
  for (std::string n : {"one", "two", "three"}) {
    ::mkdir((f.d / n).c_str(), 0755);
    write_text(f.d / n + "/f", n);
    items.push_back(trash_item(f.d / n, f.places).value());
  }
  ASSERT_EQ(parse_directory_sizes(read_text(f.trash + "/directorysizes")).size(), 3u);

  // Each case blocks one target and then frees it again, so the next case starts from the same
  // state. Blocking the last target shows that earlier items are not left restored. The link
  // points nowhere, so a check that followed links would take its place for free.
  struct Case {
    std::string what;
    std::function<void()> block, unblock;
  } cases[] = {
      {"the last target is taken", [&] { write_text(f.d / "three", "new"); },
       [&] { ::unlink((f.d / "three").c_str()); }},
      {"a link now stands at a target", [&] { ::symlink("nowhere", (f.d / "two").c_str()); },
       [&] { ::unlink((f.d / "two").c_str()); }},
  };
  for (const auto& c : cases) {
    c.block();
    auto r = restore_trashed(items);
    EXPECT_FALSE(r) << c.what;
    for (std::string n : {"one", "two", "three"}) {
      EXPECT_EQ(read_text(f.trash + "/files/" + n + "/f"), n) << c.what;
      EXPECT_TRUE(exists_nofollow(f.trash + "/info/" + n + ".trashinfo")) << c.what;
    }
    EXPECT_FALSE(exists_nofollow(f.d / "one")) << c.what;
    c.unblock();
  }
  // The same target twice: the second move would land on the first, so neither is restored.
  std::vector<TrashedItem> twice = {items[0], items[0]};
  // The two entries now name different trash items but share the original path of "one".
  twice[1].name = "two";
  EXPECT_FALSE(restore_trashed(twice));
  EXPECT_FALSE(exists_nofollow(f.d / "one"));

  ASSERT_TRUE(restore_trashed(items));
  for (std::string n : {"one", "two", "three"}) {
    EXPECT_EQ(read_text(f.d / n + "/f"), n);
    EXPECT_FALSE(exists_nofollow(f.trash + "/info/" + n + ".trashinfo"));
  }
  // Restoring a folder also takes its record out of directorysizes.
  EXPECT_TRUE(parse_directory_sizes(read_text(f.trash + "/directorysizes")).empty());
  EXPECT_TRUE(list_trash(f.trash).empty());
}

// A batch spread over more folders than stay open at once: a folder closed to make room is opened
// again for its later items, and every item is checked before the first one moves.
TEST(Trash, ABatchOverManyFoldersIsAllOrNone) {
  HomeFixture f;
  ASSERT_TRUE(f.d.ok());
  std::vector<std::string> paths;
  // Forty folders each hold a file of the same name, so the trash must also number the clashes
  // within one batch.
  for (int i = 0; i < 40; ++i) {
    const std::string dir = f.d / ("d" + std::to_string(i));
    ::mkdir(dir.c_str(), 0755);
    paths.push_back(dir + "/f b.txt");
    write_text(paths.back(), std::to_string(i));
  }
  // Goes back to the first folder after the 39 others have been visited.
  paths.push_back(f.d / "d0/late");
  write_text(paths.back(), "late");

  // The missing item comes last, so an implementation that moved items as it went would already
  // have emptied the other folders.
  auto missing = paths;
  missing.push_back(f.d / "d1/missing");
  auto refused = trash_items(missing, f.places);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(io_kind::kNotFound)) << refused.error().message;
  for (const auto& p : paths) EXPECT_TRUE(exists_nofollow(p)) << p;

  auto moved = trash_items(paths, f.places);
  ASSERT_TRUE(moved) << moved.error().message;
  ASSERT_EQ(moved->size(), paths.size());
  // Results come back in the order of the input, and each info file is looked up by the name given
  // in the trash.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const TrashedItem& it = (*moved)[i];
    EXPECT_EQ(it.original_path, paths[i]);
    EXPECT_FALSE(exists_nofollow(paths[i]));
    expect_info(info_of(f.trash, it.name), percent_encode_path(paths[i]));
  }
  EXPECT_EQ(read_text(f.trash + "/files/late"), "late");
  ASSERT_TRUE(restore_trashed(*moved));
  // Stops before the last path, "late", whose text is not its index.
  for (std::size_t i = 0; i + 1 < paths.size(); ++i)
    EXPECT_EQ(read_text(paths[i]), std::to_string(i));
  EXPECT_TRUE(list_trash(f.trash).empty());
}

// A second file system: a small tmpfs mounted in this process's own mount namespace.
struct VolumeFixture {
  HomeFixture home;
  std::string mnt;
  // Holds the reason when the mount was not possible. Tests check it before they touch mnt, which
  // is then an ordinary folder on the scratch file system.
  std::optional<std::string> skip;
  // Declared after home, so it is destroyed first: the tmpfs is gone before the scratch folder
  // below it is cleaned up.
  std::optional<tw::testing::Unmount> unmount;
  VolumeFixture() {
    mnt = home.d / "mnt";
    ::mkdir(mnt.c_str(), 0755);
    skip = tw::testing::mount_tmpfs(mnt);
    if (!skip) unmount.emplace(mnt);  // made in place: a moved-from copy would unmount at once
  }
};

TEST(Trash, VolumeTrashAtTheTopOfTheMount) {
  VolumeFixture v;
  if (v.skip) GTEST_SKIP() << *v.skip;
  ::mkdir((v.mnt + "/sub").c_str(), 0755);
  write_text(v.mnt + "/sub/f 1", "data");
  auto r = trash_item(v.mnt + "/sub/f 1", v.home.places);
  ASSERT_TRUE(r) << r.error().message;
  const std::string own = v.mnt + "/.Trash-" + kUid;
  EXPECT_EQ(r->trash_dir, own);
  EXPECT_EQ(read_text(own + "/files/f 1"), "data");
  // On a volume the path is stored relative to the top of the mount, while the home trash stores
  // absolute paths.
  expect_info(info_of(own, "f 1"), "sub/f%201");
  struct stat st;
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(exists_nofollow(v.home.trash));  // never a copy into the home trash

  auto listed = list_trash(own);
  ASSERT_EQ(listed.size(), 1u);
  // Listing joins the stored relative path to the mount point again.
  EXPECT_EQ(listed[0].item.original_path, v.mnt + "/sub/f 1");

  // An info file whose relative path climbs out of the mount is not listed (nor restorable).
  write_text(own + "/files/evil", "e");
  write_text(own + "/info/evil.trashinfo", "[Trash Info]\nPath=../../etc/evil\n");
  write_text(own + "/files/abs", "a");
  write_text(own + "/info/abs.trashinfo", "[Trash Info]\nPath=" + v.mnt + "/abs\n");
  // Two entries remain, "f 1" and "abs": an absolute path is accepted when it lies inside the
  // mount.
  listed = list_trash(own);
  EXPECT_EQ(listed.size(), 2u);
  for (const auto& e : listed) EXPECT_NE(e.item.name, "evil");

  // The mount point itself is refused, and nothing below it moves.
  EXPECT_FALSE(trash_can_take(v.mnt, v.home.places));
  auto refused = trash_item(v.mnt, v.home.places);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kUnsupported);
  EXPECT_TRUE(exists_nofollow(v.mnt + "/sub"));

  // Passes the single result as an address and a count of one.
  ASSERT_TRUE(restore_trashed({&*r, 1}));
  EXPECT_EQ(read_text(v.mnt + "/sub/f 1"), "data");
}

// A real .Trash folder with the sticky bit gets a subfolder named by user id. Without the bit, or
// when .Trash is a link, the per-user .Trash- folder is used. The modes are set again with chmod
// because mkdir applies the umask, which could turn 01777 into 01755.
TEST(Trash, AdministratorTrashIsUsedOnlyWhenSafe) {
  struct Case {
    std::string what;
    std::function<void(const std::string& mnt)> make;
    std::string trash;  // relative to the mount
  } cases[] = {
      {"sticky .Trash", [](const std::string& m) {
         ::mkdir((m + "/.Trash").c_str(), 01777);
         ::chmod((m + "/.Trash").c_str(), 01777);
       },
       "/.Trash/" + kUid},
      {".Trash without the sticky bit", [](const std::string& m) {
         ::mkdir((m + "/.Trash").c_str(), 0777);
         ::chmod((m + "/.Trash").c_str(), 0777);
       },
       "/.Trash-" + kUid},
      {".Trash as a link to a sticky folder", [](const std::string& m) {
         ::mkdir((m + "/elsewhere").c_str(), 01777);
         ::chmod((m + "/elsewhere").c_str(), 01777);
         ::symlink("elsewhere", (m + "/.Trash").c_str());
       },
       "/.Trash-" + kUid},
  };
  for (const auto& c : cases) {
    // A new mount for each case, so no .Trash folder carries over from the one before.
    VolumeFixture v;
    if (v.skip) GTEST_SKIP() << *v.skip;
    c.make(v.mnt);
    write_text(v.mnt + "/f", "f");
    auto r = trash_item(v.mnt + "/f", v.home.places);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->trash_dir, v.mnt + c.trash) << c.what;
    EXPECT_EQ(read_text(v.mnt + c.trash + "/files/f"), "f") << c.what;
    // Matters for the link case: nothing may be created in the folder the link points to.
    EXPECT_FALSE(exists_nofollow(v.mnt + "/elsewhere/" + kUid)) << c.what;
  }
}

TEST(Trash, AForeignOwnTrashFolderIsRefused) {
  VolumeFixture v;
  if (v.skip) GTEST_SKIP() << *v.skip;
  // Someone else's folder (or a link) under our trash folder's name: nothing goes there.
  ::symlink("/tmp", (v.mnt + "/.Trash-" + kUid).c_str());
  write_text(v.mnt + "/f", "f");
  // The question and the action must agree, and the file stays in place instead of going to the
  // home trash.
  EXPECT_FALSE(trash_can_take(v.mnt + "/f", v.home.places));
  auto r = trash_item(v.mnt + "/f", v.home.places);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, io_kind::kUnsupported);
  EXPECT_EQ(read_text(v.mnt + "/f"), "f");
}

// --- the desktop's own trash tool sees and restores what was trashed ------------------------

struct ToolRun {
  // Stays -1 when no pipe could be made, and is also -1 when the child was ended by a signal.
  int status = -1;
  std::string out;
};

ToolRun run_with_env(std::vector<std::string> argv, const std::vector<std::string>& env_set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    bool replaced = false;
    // Names are compared up to and including the equals sign, so HOME= replaces the inherited HOME
    // entry but not one whose name merely starts with HOME.
    for (const auto& s : env_set)
      if (kv.substr(0, kv.find('=') + 1) == s.substr(0, s.find('=') + 1)) replaced = true;
    if (!replaced) env.emplace_back(kv);
  }
  env.insert(env.end(), env_set.begin(), env_set.end());
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  pid_t pid = ::fork();
  // The child sends its output into the pipe and drops its error text. If exec fails it leaves
  // through _exit with 127, so it does not run the parent's exit handlers or go on with the tests.
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(pipefd[0]);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // The parent's write end had to be closed first, or the read loop would never see the end of the
  // output. Reading comes before waitpid because a child that fills the pipe would otherwise block
  // forever.
  ToolRun r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Trash, TheDesktopTrashToolListsAndRestores) {
  if (!tw::testing::run_program({"gio", "version"}) ||
      !tw::testing::run_program({"dbus-run-session", "--", "true"}))
    GTEST_SKIP() << "gio or dbus-run-session is missing";
  HomeFixture f;
  ASSERT_TRUE(f.d.ok());
  write_text(f.d / "from home.txt", "h");
  ASSERT_TRUE(trash_item(f.d / "from home.txt", f.places));
  ::mkdir((f.d / "dir").c_str(), 0755);
  write_text(f.d / "dir/x", "x");
  ASSERT_TRUE(trash_item(f.d / "dir", f.places));

  // The tool runs against the test's own data folder, on a session bus of its own.
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (f.d / "data"), "HOME=" + f.d.path(),
                                        "XDG_RUNTIME_DIR=" + f.d.path(), "GIO_USE_VFS=gvfs"};
  // The && chain stops at the first failure, and the two echoed words split the output into the
  // listings before and after the restore.
  const std::string script =
      "gio list -u trash:// && echo --- && gio trash --restore 'trash:///from%20home.txt' && "
      "echo restored && gio list -u trash://";
  ToolRun r = run_with_env({"dbus-run-session", "--", "sh", "-c", script}, env);
  // Skips only when the run failed without listing a single trash item. A failure after that is a
  // real one and reaches the ASSERT below.
  if (r.out.find("trash:///") == std::string::npos && r.status != 0)
    GTEST_SKIP() << "the desktop's trash location is not available here (gvfs): " << r.out;
  ASSERT_EQ(r.status, 0) << r.out;
  auto dash = r.out.find("---");
  ASSERT_NE(dash, std::string::npos);
  // Exit status 0 means the whole chain ran, so "restored" is present in the output.
  std::string before = r.out.substr(0, dash), after = r.out.substr(r.out.find("restored"));
  EXPECT_NE(before.find("trash:///from%20home.txt"), std::string::npos) << r.out;
  EXPECT_NE(before.find("trash:///dir"), std::string::npos) << r.out;
  EXPECT_EQ(after.find("from%20home.txt"), std::string::npos) << r.out;
  EXPECT_NE(after.find("trash:///dir"), std::string::npos) << r.out;
  EXPECT_EQ(read_text(f.d / "from home.txt"), "h");
  // The tool's restore must remove our info file as well, not just move the item back.
  EXPECT_FALSE(exists_nofollow(f.trash + "/info/from home.txt.trashinfo"));
}

}  // namespace
}  // namespace tw::platform
