/*
 * Checks the item functions on two grounds: a MemoryBackend whose answers and failures are set up
 * by hand, and a temporary folder on the real file system. The first kind pins down how backend
 * answers are read, the second what links, case-only renames and simultaneous calls do on disk.
 * Table-driven tests print the path of a failing case. The last tests go from path texts through
 * fs::Place and an OpContext, so resolving, guarding and acting are tried together. Many disk
 * tests also count or probe what is left in the folder, since a stray temporary name or half-made
 * parent would otherwise go unseen.
 */
#include "core/items/items.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/listing/testing_backend.h"
#include "core/vpath/names.h"
#include "platform/fs.h"
#include "platform/linux/test_dirs.h"

namespace tw::items {
namespace {

using listing::testing::MemoryBackend;

// Both functions must agree on which paths have no last name. "C:\" loses its separator and leaves
// "C:", which counts as a root; "/a/b/" loses its slash before the name is replaced, so the result
// is "/a/x".
TEST(Items, PathNames) {
  const struct {
    std::string path;
    std::optional<std::string> last, renamed;
  } cases[] = {
      {"/a/b", "b", "/a/x"},
      {"/a/b/", "b", "/a/x"},
      {"/", {}, {}},
      {"", {}, {}},
      {"C:\\", {}, {}},
      {"C:\\Temp", "Temp", "C:\\x"},
      {"/x.zip>/d/e", "e", "/x.zip>/d/x"},
      {"name", "name", "x"},
      // A backslash is part of a POSIX name, a separator in the Windows forms.
      {"/a/b\\c", "b\\c", "/a/x"},
      {"/a/b\\", "b\\", "/a/x"},
      {"D:\\a\\b", "b", "D:\\a\\x"},
  };
  for (const auto& c : cases) {
    auto last = last_component(c.path);
    EXPECT_EQ(last ? std::optional<std::string>(*last) : std::nullopt, c.last) << c.path;
    EXPECT_EQ(with_last_component(c.path, "x"), c.renamed) << c.path;
  }
}

// A link is described twice, once as itself and once through to its target, and the entry joins
// the two: a link to a folder is both a folder and a symlink.
TEST(Items, StatPathEntryFollowsLinks) {
  MemoryBackend b;
  b.put("/d", MemoryBackend::folder());
  b.put("/d/to-dir", MemoryBackend::link(), MemoryBackend::folder());
  // With no target set, the second description fails and the entry keeps the link's own data.
  b.put("/d/dead.txt", MemoryBackend::link());
  b.put("/", MemoryBackend::folder());

  auto to_dir = stat_path_entry(b, "/d/to-dir", {});
  ASSERT_TRUE(to_dir);
  EXPECT_TRUE(to_dir->is_dir && to_dir->is_symlink);
  auto dead = stat_path_entry(b, "/d/dead.txt", {});
  ASSERT_TRUE(dead);
  EXPECT_TRUE(dead->is_symlink);
  EXPECT_FALSE(dead->is_dir);
  EXPECT_EQ(dead->ext, "txt");
  // A root has no last name, so the whole path text stands in for it.
  EXPECT_EQ(stat_path_entry(b, "/", {})->name, "/");
  // Only the first description may fail the call, and its error is passed on unchanged.
  EXPECT_EQ(stat_path_entry(b, "/none", {}).error().message, "not found");
}

// "denied" and "lost" count because the item may be there unseen. The system errors 123, 206 and
// 267 mean the destination cannot hold such a name, so nothing can be met.
TEST(Items, WhichFailuresCountAsNamesakes) {
  MemoryBackend b;
  b.put("/dst/here", MemoryBackend::file(1));
  b.stat_fails("/dst/denied", Error("denied", "permission-denied"));
  b.stat_fails("/dst/lost", Error("connection lost", "other"));
  b.stat_fails("/dst/bad", Error::os(123, "bad name"));
  b.stat_fails("/dst/long", Error::os(206, "too long"));
  b.stat_fails("/dst/notdir", Error::os(267, "not a folder"));
  const std::vector<std::string> sources = {"/s/here",   "/s/denied", "/s/lost",
                                            "/s/bad",    "/s/long",   "/s/notdir",
                                            "/s/absent", "/",         "/t/here"};
  // "/" has no last name and is skipped. The two sources called "here" are both reported, so the
  // answer follows the source list and does not merge duplicates.
  EXPECT_EQ(existing_target_names(b, sources, "/dst", {}),
            (std::vector<std::string>{"here", "denied", "lost", "here"}));
}

// A dead link still occupies its name, so it must be seen as taken; following it would make the
// name look free.
TEST(Items, EnsureNameFreeAsksWithoutFollowingLinks) {
  MemoryBackend b;
  b.put("/d/a", MemoryBackend::file(1));
  b.put("/d/dead", MemoryBackend::link());
  b.stat_fails("/d/locked", Error("Permission denied", "permission-denied"));
  const struct {
    std::string path;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/d/free", {}},
      {"/d/a", std::string(kExistsText)},
      {"/d/dead", std::string(kExistsText)},
      {"/d/locked", std::string(kCannotConfirmText) + "Permission denied"},
  };
  for (const auto& c : cases) {
    auto r = ensure_name_free(b, c.path, {});
    // Success maps to no refusal. For "/d/locked" the expected text is the fixed sentence followed
    // by the backend's own reason.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().message), c.refusal) << c.path;
  }
}

// The answer is yes or no, not the extension itself. Whole extensions are compared, so "tsx" does
// not pass as "ts"; in "dir.v2/movie.ts" the last dot decides, and "ends." has nothing after its
// dot.
TEST(Items, FileExtLower) {
  const struct {
    std::string_view path;
    bool whole;
  } cases[] = {
      {"photo.JPG", true},       {"clip.MP4", false}, {"noext", false},    {"ends.", false},
      {"dir.v2/movie.ts", true}, {"/a/b.Jpeg", true}, {"book.EPUB", true}, {"x.m2ts", true},
      {"x.tsx", false},          {"x.jpegx", false},  {"x.p", false},      {"x.3GP", true},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ext_lower(c.path), c.whole) << c.path;
}

// Each test gets a fixture object of its own, and with it a new temporary folder, so counts of
// directory entries start from nothing.
class LocalItems : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a folder.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string p(const std::string& name) const { return dir_ / name; }
  // Resolves first, as rename_local takes a resolved item and not a text; a failed resolution
  // comes back as the result of the rename.
  static Result<void> rename(const std::string& from, std::string_view new_name) {
    return rename_local(TW_TRY(resolve_local_item(from)), new_name);
  }
  bool exists(const std::string& path) const {
    return platform::stat_path(path, false).has_value();
  }
  tw::testing::TempDir dir_;
};

TEST_F(LocalItems, MakeDirAnswersTheHighestMissingFolder) {
  EXPECT_EQ(make_dir_local(p("a/b/c")), p("a"));
  // Builds on the line before: a/b now exists, so only the last folder is made and it is itself
  // the highest one.
  EXPECT_EQ(make_dir_local(p("a/b/d")), p("a/b/d"));
  auto again = make_dir_local(p("a/b"));
  EXPECT_EQ(again.error().message, kExistsText);
  // The refused kind tells callers that nothing on disk was tried.
  EXPECT_TRUE(again.error().is(kRefusedKind));
  // Relative and Windows forms would land in the working folder: refused.
  EXPECT_FALSE(make_dir_local("rel/x"));
  EXPECT_FALSE(make_dir_local("C:\\x"));
  // The working folder is looked at directly, as a relative path that slipped through would leave
  // its folder there.
  EXPECT_FALSE(std::filesystem::exists("rel"));
}

TEST_F(LocalItems, CaseOnlyRenameOfTheSameItem) {
  tw::testing::write_text(p("Note.md"), "x");
  ASSERT_TRUE(rename(p("Note.md"), "note.md"));
  EXPECT_EQ(tw::testing::read_text(p("note.md")), "x");
  // The very same name passes through the temporary name and back.
  ASSERT_TRUE(rename(p("note.md"), "note.md"));
  // One entry in the folder shows that the temporary name is gone too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(LocalItems, ACaseOnlyRenameThatCannotGoBackSaysWhereTheItemIs) {
  tw::testing::write_text(p("Note.md"), "mine");
  // While the item lies under its temporary name, other items take both the new and the old
  // name: the rename and its undo both fail.
  std::string temp;
  // The hook runs between the two steps of the rename, when the item has left its old name and not
  // yet reached the new one. It keeps references to locals of this test.
  fs::set_case_rename_test_hook([&](const std::string& temp_path) {
    temp = temp_path;
    tw::testing::write_text(p("note.md"), "new namesake");
    tw::testing::write_text(p("Note.md"), "old namesake");
  });
  auto renamed = rename(p("Note.md"), "note.md");
  // The hook is shared state outside the fixture: cleared at once, or later renames would run it
  // again.
  fs::set_case_rename_test_hook({});
  ASSERT_FALSE(renamed);
  // A kind of its own, as the item is now under neither name; the message has to carry the
  // temporary path, the only way for the user to find it.
  EXPECT_TRUE(renamed.error().is(fs::kStrandedKind));
  EXPECT_EQ(renamed.error().os_code, 0);
  EXPECT_NE(renamed.error().message.find(temp), std::string::npos) << renamed.error().message;
  // Three separate contents prove that neither step nor the undo wrote over anything.
  EXPECT_EQ(tw::testing::read_text(temp), "mine");
  EXPECT_EQ(tw::testing::read_text(p("Note.md")), "old namesake");
  EXPECT_EQ(tw::testing::read_text(p("note.md")), "new namesake");

  // Only the new name taken: the item goes back under its old name and the error is the
  // system's.
  std::filesystem::remove(p("Note.md"));
  std::filesystem::remove(p("note.md"));
  // Puts the stranded item back under its old name, so the second half starts from the same state
  // as the first.
  std::filesystem::rename(temp, p("Note.md"));
  fs::set_case_rename_test_hook(
      [&](const std::string&) { tw::testing::write_text(p("note.md"), "new namesake"); });
  renamed = rename(p("Note.md"), "note.md");
  fs::set_case_rename_test_hook({});
  ASSERT_FALSE(renamed);
  // The old name was free this time, so the undo worked and the item is not stranded.
  EXPECT_FALSE(renamed.error().is(fs::kStrandedKind));
  EXPECT_EQ(tw::testing::read_text(p("Note.md")), "mine");
  // The item and the new namesake; a third entry would be a leftover temporary name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

// Where names fold, the new spelling already finds the item itself, which must not be taken for a
// namesake.
TEST_F(LocalItems, CaseOnlyRenameOnAFoldingFileSystem) {
  tw::testing::FatMount fat;
  // Skipped, not failed, on machines where the mount cannot be made.
  if (!fat.ok()) GTEST_SKIP() << fat.reason();
  const std::string from = fat.path() + "/readme.txt";
  tw::testing::write_text(from, "x");
  ASSERT_TRUE(rename(from, "README.TXT"));
  // The names are read from the directory because opening the file would work under either
  // spelling.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(fat.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"README.TXT"});
}

// `within` is the narrower question: "cfg" overlaps "cfg/app" as its parent but does not lie
// inside it. "cfg/application" shares only letters with "cfg/app", not a whole name.
TEST_F(LocalItems, PathsOverlapByWholeNames) {
  std::filesystem::create_directories(p("cfg/app"));
  std::filesystem::create_directory_symlink(p("cfg"), p("alias"));
  std::filesystem::create_directories(p("cfg/app/sub"));
  // "deep" leads to cfg/app/sub, so "deep/../settings.json" is cfg/app/settings.json and inside,
  // while three steps up leave cfg altogether. Dropping ".." from the text alone would place the
  // first of these outside.
  std::filesystem::create_directory_symlink(p("cfg/app/sub"), p("deep"));
  const struct {
    std::string a, b;
    bool overlap, within;
  } cases[] = {
      {p("cfg/app"), p("cfg/app"), true, true},
      {p("cfg/app/x/y"), p("cfg/app"), true, true},
      {p("cfg"), p("cfg/app"), true, false},
      {p("cfg/application"), p("cfg/app"), false, false},
      {p("cfg/other/../app/z"), p("cfg/app"), true, true},
      {p("alias/app/new"), p("cfg/app"), true, true},
      {p("alias"), p("cfg/app"), false, false},  // the link itself is not followed
      // ".." after a link goes up from where the link leads, as the kernel goes.
      {p("deep/../settings.json"), p("cfg/app"), true, true},
      {p("deep/../../app"), p("cfg/app"), true, true},
      {p("deep/../../../cfg-other"), p("cfg/app"), false, false},
      {p("nothing/../cfg/app/x"), p("cfg/app"), true, true},
      {p("cfg/app/x"), p("alias/app"), true, true},  // a guarded folder reached through a link
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a;
    // path_within follows a final link too, yet "alias" is still not within: it leads to cfg, one
    // level above the folder.
    EXPECT_EQ(path_within(c.a, c.b), c.within) << c.a;
  }
}

// The folder part is resolved and the last name kept as it is: "lnk/../f" lies in "real", the
// parent of the link's target, not in the temporary folder. Paths without a usable last name and
// relative ones give no item.
TEST_F(LocalItems, ResolvedItemsAreTheOnesTheKernelReaches) {
  std::filesystem::create_directories(p("real/sub"));
  std::filesystem::create_directory_symlink(p("real/sub"), p("lnk"));
  const struct {
    std::string path;
    std::optional<std::string> folder, name;
  } cases[] = {
      {p("lnk/../f"), p("real"), "f"},
      {p("lnk"), dir_.path(), "lnk"},  // the link itself
      {p("lnk/x"), p("real/sub"), "x"},
      {p("x/../y"), dir_.path(), "y"},
      {p("real/.."), {}, {}},
      {"/", {}, {}},
      {"rel/x", {}, {}},
  };
  for (const auto& c : cases) {
    auto item = resolve_local_item(c.path);
    EXPECT_EQ(item ? std::optional(item->folder) : std::nullopt, c.folder) << c.path;
    EXPECT_EQ(item ? std::optional(item->name) : std::nullopt, c.name) << c.path;
  }
  // With true the final link is followed; the table above shows the same link kept as the item.
  EXPECT_EQ(resolve_local_path(p("lnk"), true), p("real/sub"));
  // The link goes to real/sub, ".." to real, and the rest is applied although "new" does not exist
  // yet: real/new/b.
  EXPECT_EQ(resolve_local_path(p("lnk/../new/./a/../b"), false), p("real/new/b"));
}

TEST_F(LocalItems, MakeDirLeavesNothingBehindWhenItFails) {
  // A name within the rules' 255 characters that the file system finds too long (over 255 bytes).
  std::string long_name;
  // Each turn adds one character of 3 bytes: 100 characters pass the name rules, but 300 bytes
  // exceed the limit of the file system.
  for (int i = 0; i < 100; ++i) long_name += "\xe5\xad\x97";
  auto made = make_dir_local(p("new1/new2/" + long_name));
  ASSERT_FALSE(made);
  // Not the refused kind, since this failure came from the disk and not from a check beforehand.
  EXPECT_FALSE(made.error().is(kRefusedKind));
  // The missing parents must not stay behind when the last folder fails.
  EXPECT_FALSE(exists(p("new1")));
  // A text the resolution did not give (a link on the way) is refused, nothing made past it.
  std::filesystem::create_directories(p("t"));
  std::filesystem::create_directory_symlink(p("t"), p("tl"));
  // Checked at t/x, where the folder would have landed had the link been followed.
  EXPECT_FALSE(make_dir_local(p("tl/x/y")));
  EXPECT_FALSE(exists(p("t/x")));
}

// The parent is new in every round as well, so the threads race for both levels; exactly one may
// report success and the other five must get the ordinary namesake answer.
TEST_F(LocalItems, ConcurrentWorkGetsOneOutcomeEach) {
  constexpr int kThreads = 6;
  for (int round = 0; round < 20; ++round) {
    // One new folder asked for by several at once: made once, the rest meet it.
    const std::string target = p("r" + std::to_string(round) + "/leaf");
    std::vector<std::future<Result<std::string>>> makes;
    for (int i = 0; i < kThreads; ++i)
      makes.push_back(std::async(std::launch::async, [&] { return make_dir_local(target); }));
    int made = 0, namesakes = 0;
    // get() waits for every thread, so `target`, captured by reference, outlives its users.
    for (auto& m : makes) {
      auto r = m.get();
      made += r.has_value();
      namesakes += !r && r.error().message == kExistsText;
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(namesakes, kThreads - 1);
  }
  // Case-only renames of different items in one folder at once.
  for (int i = 0; i < kThreads; ++i) tw::testing::write_text(p("c" + std::to_string(i)), "x");
  // Even rounds go from "c0" to "C0", odd rounds back, so each round finds the names the one
  // before left. All threads work in one folder, so their temporary names must not collide.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::future<Result<void>>> renames;
    for (int i = 0; i < kThreads; ++i)
      renames.push_back(std::async(std::launch::async, [&, i] {
        // `i` is captured by value because the loop moves on while the threads run; `round` may be
        // a reference, as the round waits for all of them.
        const std::string from = (round % 2 ? "C" : "c") + std::to_string(i);
        return rename(p(from), (round % 2 ? "c" : "C") + std::to_string(i));
      }));
    for (auto& r : renames) EXPECT_TRUE(r.get()) << "round " << round;
  }
  // The 20 folders of the first part and the 6 files; anything more is a temporary name left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 20 + kThreads);
}

// Only this machine's paths are described, in normalised form and through a final link; the
// rest of the list is passed over without failing the others.
TEST_F(LocalItems, LocalStatEntriesDescribeOnlyLocalPaths) {
  tw::testing::write_text(p("a.txt"), "abc");
  std::filesystem::create_symlink(p("a.txt"), p("link"));
  tw::testing::write_text(p("b.zip"), "not a zip");
  fs::OpContext ctx;
  // Only the first and fifth texts can give a record: the others are inside an archive, on a
  // server, missing or relative.
  const std::vector<std::string> texts = {
      p("a.txt"), p("b.zip") + ">/x.txt", "sftp://user@host/home/a.txt",
      p("none"),  dir_.path() + "//link", "relative/a.txt",
  };
  auto seq = local_stat_entries(texts, ctx);
  std::vector<std::pair<std::string, Entry>> got;
  while (auto one = seq.next()) got.push_back(std::move(*one));
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, p("a.txt"));
  EXPECT_EQ(got[0].second.name, "a.txt");
  EXPECT_EQ(got[0].second.size, 3u);
  // The doubled slash is gone from the reported path, which is the place's normal form and not the
  // text given.
  EXPECT_EQ(got[1].first, fs::Place::parse(texts[4]).normal);
  EXPECT_TRUE(got[1].second.is_symlink);
  // The size is that of the target, "abc", while the symlink mark comes from the link itself.
  EXPECT_EQ(got[1].second.size, 3u);

  // A raised token ends the sequence.
  CancelSource stop;
  ctx.cancel = stop.token();
  stop.cancel();
  // The first text would give a record, so an empty answer can only come from the raised token.
  EXPECT_FALSE(local_stat_entries(texts, ctx).next());
}

TEST_F(LocalItems, RenameThroughTheSeam) {
  tw::testing::write_text(p("a.txt"), "a");
  tw::testing::write_text(p("b.txt"), "b");
  // The target does not exist, yet the link holds its name and must block the rename just as a
  // real file does.
  std::filesystem::create_symlink(p("gone"), p("dead"));
  fs::OpContext ctx;

  for (const char* taken : {"b.txt", "dead"}) {
    auto r = rename_item_vpath(fs::Place::parse(p("a.txt")), taken, ctx);
    ASSERT_FALSE(r) << taken;
    EXPECT_EQ(r.error().message, kExistsText);
    EXPECT_TRUE(r.error().is(kRefusedKind));
  }
  // A guard's refusal stops the rename before anything changes.
  auto guarded = rename_item_vpath(fs::Place::parse(p("a.txt")), "c.txt", ctx,
                                   [&](const fs::FileBackend&, std::string_view real) {
                                     // The guard is asked about the present path and then about
                                     // the renamed one. This one lets the first pass and refuses
                                     // the second, proving that the new name is shown to it as
                                     // well.
                                     return real == p("c.txt") ? fail("kept") : Result<void>{};
                                   });
  EXPECT_EQ(guarded.error().message, "kept");
  // Still in place after two namesakes and a refusal, so the rename below starts from an untouched
  // item.
  EXPECT_EQ(tw::testing::read_text(p("a.txt")), "a");
  EXPECT_EQ(tw::testing::read_text(p("b.txt")), "b");

  auto renamed = rename_item_vpath(fs::Place::parse(p("a.txt")), "c.txt", ctx);
  ASSERT_TRUE(renamed) << renamed.error().message;
  // `path_text` is built from the place as given, `from` and `to` come from the backend; they look
  // alike here because no link lies on the way.
  EXPECT_EQ(renamed->path_text, p("c.txt"));
  EXPECT_EQ(renamed->from, p("a.txt"));
  EXPECT_EQ(renamed->to, p("c.txt"));
  EXPECT_TRUE(renamed->local_fs);
  EXPECT_EQ(tw::testing::read_text(p("c.txt")), "a");
  EXPECT_FALSE(exists(p("a.txt")));
}

// Both refused names are ones a Linux file system would accept, so the refusal must come from the
// name rules, in their own words.
TEST_F(LocalItems, MakeFolderThroughTheSeam) {
  fs::OpContext ctx;
  for (const char* refused : {"x.", "x:y"}) {
    auto r = make_folder_vpath(fs::Place::parse(p(refused)), ctx);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().message, *vpath::check_file_name(refused));
    EXPECT_FALSE(exists(p(refused)));
  }
  auto made = make_folder_vpath(fs::Place::parse(p("new")), ctx);
  ASSERT_TRUE(made) << made.error().message;
  // The parent was there already, so the highest folder made is the requested one.
  EXPECT_EQ(made->top, p("new"));
  EXPECT_TRUE(made->local_fs);
  // Asking again meets the folder just made and does not pass for a success.
  EXPECT_EQ(make_folder_vpath(fs::Place::parse(p("new")), ctx).error().message, kExistsText);
}

}  // namespace
}  // namespace tw::items
