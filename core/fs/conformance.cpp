#include "core/fs/conformance.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "base/cancel.h"
#include "base/io_kind.h"
#include "core/fs/walk.h"

namespace tw::fs {
namespace {

// A token that is never raised, for the cases that do not test cancelling.
const CancelToken kNoCancel{};

// A modification time with sub-second ticks, so a backend's granularity shows.
constexpr FileTime kSomeTime = 133'000'000'001'234'567;

std::string join(const std::string& folder, std::string_view name) {
  return folder.ends_with('/') ? folder + std::string(name) : folder + "/" + std::string(name);
}

FileTime truncated(const FileBackend& backend, FileTime ft) {
  const std::int64_t ticks =
      std::max<std::int64_t>(1, backend.capabilities().time_granularity.count() / 100);
  return ft - ft % ticks;
}

// Writes a file and commits it (replacing), with a modification time when given.
::testing::AssertionResult put_file(FileBackend& backend, const std::string& path,
                                    std::string_view content,
                                    std::optional<FileTime> modified = {}) {
  auto writer = backend.create_write(path, false, kNoCancel);
  if (!writer) return ::testing::AssertionFailure() << "create_write: " << writer.error().message;
  if (auto w = (*writer)->write(content); !w)
    return ::testing::AssertionFailure() << "write: " << w.error().message;
  if (modified)
    if (auto m = (*writer)->set_modified(*modified); !m)
      return ::testing::AssertionFailure() << "set_modified: " << m.error().message;
  if (auto f = (*writer)->finish(); !f)
    return ::testing::AssertionFailure() << "finish: " << f.error().message;
  return ::testing::AssertionSuccess();
}

// Everything from `offset` to the end, read in small steps; an error text on failure.
Result<std::string> read_from(FileBackend& backend, const std::string& path,
                              std::uint64_t offset = 0) {
  OpenedFile opened = TW_TRY(backend.open_read(path, offset, kNoCancel));
  std::string out;
  char buf[3];
  for (;;) {
    const std::size_t n = TW_TRY(opened.reader->read(buf, kNoCancel));
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > (1u << 20)) return fail("read past any fixture's size");
  }
  // The end stays the end.
  if (TW_TRY(opened.reader->read(buf, kNoCancel)) != 0) return fail("read on after the end");
  return out;
}

// The items of a folder by name, or the first error of the listing.
Result<std::map<std::string, ItemMeta>> list(FileBackend& backend, const std::string& folder,
                                             const CancelToken& cancel = {}) {
  DirIteratorPtr items = TW_TRY(backend.read_dir(folder, cancel));
  std::map<std::string, ItemMeta> out;
  while (auto step = items->next()) {
    if (!*step) return fail(std::move(step->error()));
    out[(*step)->name] = (*step)->meta;
  }
  return out;
}

// The names in a folder, sorted; the listing's error in their place when it fails.
std::vector<std::string> names_in(FileBackend& backend, const std::string& folder) {
  auto items = list(backend, folder);
  if (!items) return {"<error: " + items.error().message + ">"};
  std::vector<std::string> out;
  for (const auto& [name, meta] : *items) out.push_back(name);
  return out;
}

using Names = std::vector<std::string>;

ResolvedPath root_of(const ConformanceSubject& s) {
  const bool local = s.backend->capabilities().is_local_fs;
  return ResolvedPath{s.backend, s.root, local ? LocationKind::Local : LocationKind::Remote};
}

bool missing(FileBackend& backend, const std::string& path) {
  auto st = backend.stat(path, false, kNoCancel);
  return !st && st.error().kind == io_kind::kNotFound;
}

// --- the cases --------------------------------------------------------------------------------

void lists_names_kinds_sizes_and_times(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a.txt"), "hello", kSomeTime));
  ASSERT_TRUE(b.create_dir(join(s.root, "sub"), kNoCancel));
  ASSERT_TRUE(put_file(b, join(s.root, "sub/inner"), "x"));

  auto items = list(b, s.root);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(names_in(b, s.root), (Names{"a.txt", "sub"}));
  const ItemMeta& file = items->at("a.txt");
  EXPECT_FALSE(file.is_dir || file.is_symlink);
  EXPECT_TRUE(file.size_known);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modified, truncated(b, kSomeTime));
  const ItemMeta& folder = items->at("sub");
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.is_symlink);

  // stat says what the listing said.
  auto st = b.stat(join(s.root, "a.txt"), false, kNoCancel);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->size, 5u);
  EXPECT_EQ(st->modified, file.modified);
  EXPECT_TRUE(b.stat(join(s.root, "sub"), true, kNoCancel)->is_dir);
  // A change of the time alone shows too.
  ASSERT_TRUE(b.set_modified(join(s.root, "a.txt"), kSomeTime + 50'000'000, kNoCancel));
  EXPECT_EQ(b.stat(join(s.root, "a.txt"), false, kNoCancel)->modified, truncated(b, kSomeTime + 50'000'000));
}

void missing_folder_lists_as_not_found(ConformanceSubject& s) {
  auto items = list(*s.backend, join(s.root, "nope"));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().kind, io_kind::kNotFound) << items.error().message;
}

void stat_follows_links_only_when_asked(ConformanceSubject& s) {
  if (!s.make_link) GTEST_SKIP() << "the backend has no links";
  FileBackend& b = *s.backend;
  ASSERT_TRUE(b.create_dir(join(s.root, "sub"), kNoCancel));
  ASSERT_TRUE(s.make_link(join(s.root, "to-sub"), "sub"));
  ASSERT_TRUE(s.make_link(join(s.root, "dangling"), "nothing-here"));

  auto link = b.stat(join(s.root, "to-sub"), false, kNoCancel);
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_TRUE(link->is_symlink);
  EXPECT_FALSE(link->is_dir);
  auto target = b.stat(join(s.root, "to-sub"), true, kNoCancel);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_TRUE(target->is_dir);
  EXPECT_FALSE(target->is_symlink);

  EXPECT_TRUE(b.stat(join(s.root, "dangling"), false, kNoCancel)->is_symlink);
  auto dead = b.stat(join(s.root, "dangling"), true, kNoCancel);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().kind, io_kind::kNotFound);

  // A listing shows the link itself.
  auto items = list(b, s.root);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_TRUE(items->at("to-sub").is_symlink);
  EXPECT_FALSE(items->at("to-sub").is_dir);
}

void reads_from_an_offset_to_the_end(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string path = join(s.root, "digits");
  ASSERT_TRUE(put_file(b, path, "0123456789"));
  const struct {
    std::uint64_t offset;
    std::string_view rest;
  } cases[] = {{0, "0123456789"}, {4, "456789"}, {9, "9"}, {10, ""}};
  for (const auto& c : cases) {
    auto rest = read_from(b, path, c.offset);
    ASSERT_TRUE(rest) << c.offset << ": " << rest.error().message;
    EXPECT_EQ(*rest, c.rest) << c.offset;
  }
  auto opened = b.open_read(path, 4, kNoCancel);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->meta.is_dir);
  EXPECT_EQ(opened->meta.size, 10u);
}

void no_replace_commit_keeps_an_existing_file(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string path = join(s.root, "f");
  ASSERT_TRUE(put_file(b, path, "old"));

  auto writer = b.create_write(path, false, kNoCancel);
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->write("new data"));
  auto landed = (*writer)->finish({.mode = CommitMode::NoReplace});
  ASSERT_FALSE(landed);
  EXPECT_EQ(landed.error().kind, io_kind::kAlreadyExists) << landed.error().message;
  EXPECT_EQ(read_from(b, path).value_or("?"), "old");
  // The writer is closed, and nothing of it is left beside the file.
  EXPECT_FALSE((*writer)->write("more"));
  EXPECT_EQ(names_in(b, s.root), (Names{"f"}));

  // To a free name it lands.
  auto fresh = b.create_write(join(s.root, "g"), false, kNoCancel);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE((*fresh)->write("g!"));
  ASSERT_TRUE((*fresh)->finish({.mode = CommitMode::NoReplace}));
  EXPECT_EQ(read_from(b, join(s.root, "g")).value_or("?"), "g!");
}

void dropped_writer_leaves_nothing(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "kept"), "old"));
  for (const char* name : {"new", "kept"}) {
    auto writer = b.create_write(join(s.root, name), false, kNoCancel);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write("never committed"));
    ASSERT_TRUE((*writer)->flush());
  }
  EXPECT_TRUE(missing(b, join(s.root, "new")));
  EXPECT_EQ(read_from(b, join(s.root, "kept")).value_or("?"), "old");
  EXPECT_EQ(names_in(b, s.root), (Names{"kept"}));
}

void rename_moves_files_and_folders(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a"), "A"));
  ASSERT_TRUE(b.create_dir(join(s.root, "d"), kNoCancel));
  ASSERT_TRUE(put_file(b, join(s.root, "d/x"), "X"));

  ASSERT_TRUE(b.rename(join(s.root, "a"), join(s.root, "b"), RenameMode::NoReplace, kNoCancel));
  ASSERT_TRUE(b.rename(join(s.root, "d"), join(s.root, "e"), RenameMode::NoReplace, kNoCancel));
  EXPECT_EQ(names_in(b, s.root), (Names{"b", "e"}));
  EXPECT_EQ(read_from(b, join(s.root, "b")).value_or("?"), "A");
  EXPECT_EQ(read_from(b, join(s.root, "e/x")).value_or("?"), "X");

  // rename_item renames within the folder and answers the new path.
  auto renamed = b.rename_item(join(s.root, "b"), "c", kNoCancel);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(*renamed, join(s.root, "c"));
  EXPECT_EQ(read_from(b, join(s.root, "c")).value_or("?"), "A");
}

void removes_files_and_trees(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "f"), "F"));
  ASSERT_TRUE(b.create_dir(join(s.root, "t/u"), kNoCancel));
  ASSERT_TRUE(put_file(b, join(s.root, "t/u/deep"), "D"));
  ASSERT_TRUE(put_file(b, join(s.root, "t/top"), "T"));

  ASSERT_TRUE(b.remove_file(join(s.root, "f"), kNoCancel));
  ASSERT_TRUE(b.remove_tree(join(s.root, "t"), kNoCancel));
  EXPECT_TRUE(missing(b, join(s.root, "f")));
  EXPECT_TRUE(missing(b, join(s.root, "t")));
  EXPECT_EQ(names_in(b, s.root), Names{});
}

void make_dir_and_rename_item_refuse_namesakes(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a"), "A"));
  ASSERT_TRUE(put_file(b, join(s.root, "b"), "B"));

  auto made = b.make_dir(join(s.root, "new"), kNoCancel);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, join(s.root, "new"));
  EXPECT_TRUE(b.stat(join(s.root, "new"), false, kNoCancel)->is_dir);

  const struct {
    const char* what;
    Result<std::string> outcome;
  } refusals[] = {
      {"make_dir over a file", b.make_dir(join(s.root, "a"), kNoCancel)},
      {"make_dir over a folder", b.make_dir(join(s.root, "new"), kNoCancel)},
      {"rename_item onto a file", b.rename_item(join(s.root, "a"), "b", kNoCancel)},
      {"rename_item onto a folder", b.rename_item(join(s.root, "a"), "new", kNoCancel)},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.outcome) << r.what;
    EXPECT_EQ(r.outcome.error().message, kExistsText) << r.what;
    EXPECT_EQ(r.outcome.error().kind, kRefusedKind) << r.what;
  }
  EXPECT_EQ(read_from(b, join(s.root, "a")).value_or("?"), "A");
  EXPECT_EQ(read_from(b, join(s.root, "b")).value_or("?"), "B");
  EXPECT_EQ(names_in(b, join(s.root, "new")), Names{});
}

// The error of an outcome, or none.
template <class T>
std::optional<Error> error_of(const Result<T>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

void errors_by_kind(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string nope = join(s.root, "nope");
  const std::string dest = join(s.root, "dest");
  const struct {
    const char* what;
    std::optional<Error> error;
  } cases[] = {
      {"stat", error_of(b.stat(nope, false, kNoCancel))},
      {"stat following links", error_of(b.stat(nope, true, kNoCancel))},
      {"open_read", error_of(b.open_read(nope, 0, kNoCancel))},
      {"remove_file", error_of(b.remove_file(nope, kNoCancel))},
      {"rename", error_of(b.rename(nope, dest, RenameMode::Replace, kNoCancel))},
      {"rename_item", error_of(b.rename_item(nope, "dest", kNoCancel))},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error) << c.what;
    EXPECT_EQ(c.error->kind, io_kind::kNotFound) << c.what << ": " << c.error->message;
  }
  EXPECT_TRUE(missing(b, dest));
}

void cancel_stops_listing_and_walk(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(b.create_dir(join(s.root, "d"), kNoCancel));
  for (const char* name : {"d/x", "d/y", "z"}) ASSERT_TRUE(put_file(b, join(s.root, name), "1"));

  CancelSource raised;
  raised.cancel();
  auto items = list(b, s.root, raised.token());
  ASSERT_FALSE(items);
  EXPECT_TRUE(is_cancelled(items.error())) << items.error().message;

  const ResolvedPath root = root_of(s);
  int visited = 0;
  auto count = [&](const WalkItem&) {
    ++visited;
    return WalkAction::Continue;
  };
  auto before = walk(root, {}, count, raised.token());
  ASSERT_FALSE(before);
  EXPECT_TRUE(is_cancelled(before.error()));
  EXPECT_EQ(visited, 0);

  // Raised by the first item: the walk stops there.
  CancelSource midway;
  auto during = walk(
      root, {},
      [&](const WalkItem&) {
        ++visited;
        midway.cancel();
        return WalkAction::Continue;
      },
      midway.token());
  ASSERT_FALSE(during);
  EXPECT_TRUE(is_cancelled(during.error()));
  EXPECT_EQ(visited, 1);
}

void walk_visits_everything_below(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(b.create_dir(join(s.root, "d/e"), kNoCancel));
  ASSERT_TRUE(put_file(b, join(s.root, "d/e/deep"), "12345"));
  ASSERT_TRUE(put_file(b, join(s.root, "top"), "12"));

  std::map<std::string, std::pair<WalkKind, std::uint64_t>> seen;
  auto done = walk(root_of(s), {},
                   [&](const WalkItem& item) {
                     seen[std::string(item.relative_path())] = {item.kind, item.meta.size};
                     return WalkAction::Continue;
                   },
                   {});
  ASSERT_TRUE(done) << done.error().message;
  const std::map<std::string, std::pair<WalkKind, std::uint64_t>> expected = {
      {"d", {WalkKind::Folder, 0}},
      {"d/e", {WalkKind::Folder, 0}},
      {"d/e/deep", {WalkKind::File, 5}},
      {"top", {WalkKind::File, 2}},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [path, want] : expected) {
    ASSERT_TRUE(seen.contains(path)) << path;
    EXPECT_EQ(seen[path].first, want.first) << path;
    if (want.first == WalkKind::File) {
      EXPECT_EQ(seen[path].second, want.second) << path;
    }
  }
}

// A batch session shows nothing until its commit and drops everything on abort; a pass-through
// one lands every change at once.
void update_sessions_follow_the_capability(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const bool batch = b.capabilities().batch_update;
  const std::string folder = join(s.root, "u");
  const std::string file = join(s.root, "u/f");

  auto session = b.begin_update({});
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE((*session)->create_dir(folder));
  auto writer = (*session)->create_write(file);
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->write("in session"));
  ASSERT_TRUE((*writer)->finish());
  EXPECT_EQ(missing(b, file), batch);
  ASSERT_TRUE((*session)->commit({}));
  EXPECT_EQ(read_from(b, file).value_or("?"), "in session");
  auto closed = (*session)->create_dir(join(s.root, "late"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, kSessionClosedText);
  EXPECT_TRUE(missing(b, join(s.root, "late")));

  auto second = b.begin_update({});
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->remove(folder));
  EXPECT_EQ(missing(b, folder), !batch);
  (*second)->abort();
  EXPECT_EQ(missing(b, folder), !batch);
  EXPECT_FALSE((*second)->commit({}));

  CancelSource raised;
  raised.cancel();
  auto refused = b.begin_update(raised.token());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_cancelled(refused.error()));
}

struct Case {
  const char* name;
  void (*run)(ConformanceSubject&);
};

// --- rename modes, links and owners ---------------------------------------------------------

void rename_says_whether_it_replaces(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a"), "A"));
  ASSERT_TRUE(put_file(b, join(s.root, "b"), "B"));
  ASSERT_TRUE(b.create_dir(join(s.root, "d"), kNoCancel));

  // No replace: a namesake, file or folder, refuses the rename and both stay as they were.
  for (const char* namesake : {"b", "d"}) {
    SCOPED_TRACE(namesake);
    auto refused =
        b.rename(join(s.root, "a"), join(s.root, namesake), RenameMode::NoReplace, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, io_kind::kAlreadyExists) << refused.error().message;
  }
  EXPECT_EQ(read_from(b, join(s.root, "a")).value_or("?"), "A");
  EXPECT_EQ(read_from(b, join(s.root, "b")).value_or("?"), "B");

  // Replace: the file there gives way.
  ASSERT_TRUE(b.rename(join(s.root, "a"), join(s.root, "b"), RenameMode::Replace, kNoCancel));
  EXPECT_EQ(names_in(b, s.root), (Names{"b", "d"}));
  EXPECT_EQ(read_from(b, join(s.root, "b")).value_or("?"), "A");
}

void links_and_owners_show_in_the_meta(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "f"), "F"));
  if (s.make_link) {
    ASSERT_TRUE(s.make_link(join(s.root, "to-f"), "f"));
    auto link = b.stat(join(s.root, "to-f"), false, kNoCancel);
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_EQ(link->link_target, "f");
    auto items = list(b, s.root);
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_EQ(items->at("to-f").link_target, "f");
    EXPECT_FALSE(items->at("f").link_target);
    // The target is the link's, never its target's.
    EXPECT_FALSE(b.stat(join(s.root, "to-f"), true, kNoCancel)->link_target);
  }
  if (LinkOps* links = b.links()) {
    ASSERT_TRUE(links->make_link(join(s.root, "made"), "f", kNoCancel));
    EXPECT_EQ(links->read_link(join(s.root, "made"), kNoCancel).value_or("?"), "f");
    EXPECT_EQ(read_from(b, join(s.root, "made")).value_or("?"), "F");
    auto again = links->make_link(join(s.root, "made"), "elsewhere", kNoCancel);
    EXPECT_FALSE(again) << "a link is made only where nothing is";
  }
  // Owner and group, where the backend reports them, are the same in a listing, a stat and the
  // permissions.
  auto meta = b.stat(join(s.root, "f"), false, kNoCancel);
  ASSERT_TRUE(meta) << meta.error().message;
  auto items = list(b, s.root);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(items->at("f").owner_id, meta->owner_id);
  EXPECT_EQ(items->at("f").group_id, meta->group_id);
  if (PermissionOps* permissions = b.permissions()) {
    auto got = permissions->get(join(s.root, "f"), kNoCancel);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->owner_id, meta->owner_id);
    EXPECT_EQ(got->group_id, meta->group_id);
    ASSERT_TRUE(permissions->set(join(s.root, "f"), {0600, {}, {}}, kNoCancel));
    EXPECT_EQ(permissions->get(join(s.root, "f"), kNoCancel)->mode, 0600u);
  }
}

constexpr Case kCases[] = {
    {"ListsNamesKindsSizesAndTimes", lists_names_kinds_sizes_and_times},
    {"MissingFolderListsAsNotFound", missing_folder_lists_as_not_found},
    {"StatFollowsLinksOnlyWhenAsked", stat_follows_links_only_when_asked},
    {"ReadsFromAnOffsetToTheEnd", reads_from_an_offset_to_the_end},
    {"NoReplaceCommitKeepsAnExistingFile", no_replace_commit_keeps_an_existing_file},
    {"DroppedWriterLeavesNothing", dropped_writer_leaves_nothing},
    {"RenameMovesFilesAndFolders", rename_moves_files_and_folders},
    {"RemovesFilesAndTrees", removes_files_and_trees},
    {"MakeDirAndRenameItemRefuseNamesakes", make_dir_and_rename_item_refuse_namesakes},
    {"ErrorsByKind", errors_by_kind},
    {"CancelStopsListingAndWalk", cancel_stops_listing_and_walk},
    {"WalkVisitsEverythingBelow", walk_visits_everything_below},
    {"UpdateSessionsFollowTheCapability", update_sessions_follow_the_capability},
    // Rename modes, links and owners.
    {"RenameSaysWhetherItReplaces", rename_says_whether_it_replaces},
    {"LinksAndOwnersShowInTheMeta", links_and_owners_show_in_the_meta},
};

class ConformanceTest : public ::testing::Test {
 public:
  ConformanceTest(ConformanceFactory factory, void (*run)(ConformanceSubject&))
      : factory_(std::move(factory)), run_(run) {}
  void TestBody() override {
    ConformanceSubject subject = factory_();
    ASSERT_TRUE(subject.backend);
    auto items = list(*subject.backend, subject.root);
    ASSERT_TRUE(items && items->empty()) << "the subject's root must be an empty folder";
    run_(subject);
  }

 private:
  ConformanceFactory factory_;
  void (*run_)(ConformanceSubject&);
};

// --- read-only locations ----------------------------------------------------------------------

const std::vector<ConformanceItem>& read_only_tree() {
  static const std::vector<ConformanceItem> tree = {
      {"a.txt", false, "hello", kSomeTime},
      {"d", true, "", std::nullopt},
      {"d/e", true, "", std::nullopt},
      {"d/e/deep", false, "12345", std::nullopt},
      {"d/x", false, "1", std::nullopt},
      {"digits", false, "0123456789", std::nullopt},
  };
  return tree;
}

void read_only_lists_names_kinds_sizes_and_times(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  auto items = list(b, s.root);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(names_in(b, s.root), (Names{"a.txt", "d", "digits"}));
  const ItemMeta& file = items->at("a.txt");
  EXPECT_FALSE(file.is_dir || file.is_symlink);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modified, truncated(b, kSomeTime));
  EXPECT_TRUE(items->at("d").is_dir);
  EXPECT_EQ(names_in(b, join(s.root, "d")), (Names{"e", "x"}));
  auto st = b.stat(join(s.root, "d/e/deep"), true, kNoCancel);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->size, 5u);
  EXPECT_FALSE(st->is_dir);
  EXPECT_TRUE(b.stat(join(s.root, "d/e"), false, kNoCancel)->is_dir);
}

void read_only_reads_from_an_offset_to_the_end(ConformanceSubject& s) {
  const struct {
    std::uint64_t offset;
    std::string_view rest;
  } cases[] = {{0, "0123456789"}, {4, "456789"}, {9, "9"}, {10, ""}, {99, ""}};
  for (const auto& c : cases) {
    auto rest = read_from(*s.backend, join(s.root, "digits"), c.offset);
    ASSERT_TRUE(rest) << c.offset << ": " << rest.error().message;
    EXPECT_EQ(*rest, c.rest) << c.offset;
  }
}

void read_only_errors_by_kind(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string nope = join(s.root, "nope");
  auto st = b.stat(nope, false, kNoCancel);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, io_kind::kNotFound);
  auto opened = b.open_read(nope, 0, kNoCancel);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, io_kind::kNotFound);
  EXPECT_FALSE(b.open_read(join(s.root, "d"), 0, kNoCancel));
}

void read_only_refuses_every_change(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const BackendCaps caps = b.capabilities();
  for (BackendOp op : {BackendOp::List, BackendOp::Stat, BackendOp::Read, BackendOp::Walk})
    EXPECT_TRUE(caps.offers(op));
  for (BackendOp op : {BackendOp::Write, BackendOp::MakeDir, BackendOp::Remove, BackendOp::Rename,
                       BackendOp::SetModified})
    EXPECT_FALSE(caps.offers(op));
  const std::string a = join(s.root, "a.txt");
  const std::optional<Error> refusals[] = {
      error_of(b.create_write(join(s.root, "new"), false, kNoCancel)),
      error_of(b.create_dir(join(s.root, "new"), kNoCancel)),
      error_of(b.remove_file(a, kNoCancel)),
      error_of(b.remove_tree(join(s.root, "d"), kNoCancel)),
      error_of(b.rename(a, join(s.root, "b.txt"), RenameMode::Replace, kNoCancel)),
      error_of(b.set_modified(a, kSomeTime, kNoCancel)),
      error_of(b.make_dir(join(s.root, "new"), kNoCancel)),
      error_of(b.rename_item(a, "b.txt", kNoCancel)),
      error_of(b.begin_update(kNoCancel)),
  };
  for (const auto& e : refusals) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, io_kind::kUnsupported) << e->message;
  }
  EXPECT_EQ(names_in(b, s.root), (Names{"a.txt", "d", "digits"}));
  EXPECT_EQ(read_from(b, a).value_or("?"), "hello");
}

void read_only_cancel_stops_listing_and_walk(ConformanceSubject& s) {
  CancelSource raised;
  raised.cancel();
  auto items = list(*s.backend, s.root, raised.token());
  ASSERT_FALSE(items);
  EXPECT_TRUE(is_cancelled(items.error())) << items.error().message;
  int visited = 0;
  auto before = walk(root_of(s), {},
                     [&](const WalkItem&) {
                       ++visited;
                       return WalkAction::Continue;
                     },
                     raised.token());
  ASSERT_FALSE(before);
  EXPECT_TRUE(is_cancelled(before.error()));
  EXPECT_EQ(visited, 0);
}

void read_only_walk_visits_everything_below(ConformanceSubject& s) {
  std::map<std::string, std::pair<WalkKind, std::uint64_t>> seen;
  auto done = walk(root_of(s), {},
                   [&](const WalkItem& item) {
                     seen[std::string(item.relative_path())] = {item.kind, item.meta.size};
                     return WalkAction::Continue;
                   },
                   {});
  ASSERT_TRUE(done) << done.error().message;
  std::map<std::string, std::pair<WalkKind, std::uint64_t>> expected;
  for (const auto& item : read_only_tree())
    expected[item.path] = {item.is_dir ? WalkKind::Folder : WalkKind::File,
                           item.is_dir ? 0 : item.content.size()};
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [path, want] : expected) {
    ASSERT_TRUE(seen.contains(path)) << path;
    EXPECT_EQ(seen[path].first, want.first) << path;
    if (want.first == WalkKind::File) {
      EXPECT_EQ(seen[path].second, want.second) << path;
    }
  }
}

constexpr Case kReadOnlyCases[] = {
    {"ListsNamesKindsSizesAndTimes", read_only_lists_names_kinds_sizes_and_times},
    {"MissingFolderListsAsNotFound", missing_folder_lists_as_not_found},
    {"ReadsFromAnOffsetToTheEnd", read_only_reads_from_an_offset_to_the_end},
    {"ErrorsByKind", read_only_errors_by_kind},
    {"RefusesEveryChange", read_only_refuses_every_change},
    {"CancelStopsListingAndWalk", read_only_cancel_stops_listing_and_walk},
    {"WalkVisitsEverythingBelow", read_only_walk_visits_everything_below},
};

class ReadOnlyConformanceTest : public ::testing::Test {
 public:
  ReadOnlyConformanceTest(ReadOnlyConformanceFactory factory, void (*run)(ConformanceSubject&))
      : factory_(std::move(factory)), run_(run) {}
  void TestBody() override {
    ConformanceSubject subject = factory_(read_only_tree());
    ASSERT_TRUE(subject.backend);
    run_(subject);
  }

 private:
  ReadOnlyConformanceFactory factory_;
  void (*run_)(ConformanceSubject&);
};

}  // namespace

void register_read_only_conformance(std::string_view suite, ReadOnlyConformanceFactory factory) {
  const std::string suite_name = std::string(suite) + "Conformance";
  for (const Case& c : kReadOnlyCases) {
    ::testing::RegisterTest(suite_name.c_str(), c.name, nullptr, nullptr, __FILE__, __LINE__,
                            [factory, run = c.run]() -> ::testing::Test* {
                              return new ReadOnlyConformanceTest(factory, run);
                            });
  }
}

void register_backend_conformance(std::string_view suite, ConformanceFactory factory) {
  const std::string suite_name = std::string(suite) + "Conformance";
  for (const Case& c : kCases) {
    ::testing::RegisterTest(
        suite_name.c_str(), c.name, nullptr, nullptr, __FILE__, __LINE__,
        [factory, run = c.run]() -> ::testing::Test* { return new ConformanceTest(factory, run); });
  }
}

}  // namespace tw::fs
