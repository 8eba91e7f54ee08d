/*
 * Runs one set of behaviour checks against whatever backend a factory supplies. The two register
 * functions at the end pair each entry of a case table with the factory; GTest later builds a test
 * object, which asks the factory for a fresh ConformanceSubject and hands it to the case. Writable
 * cases start from an empty root and fill it through put_file, while read-only cases expect the
 * tree that was passed to their factory. The subject's flags and hooks select what a case expects
 * or make it skip, so one table serves backends with different abilities.
 */
#include "core/fs/conformance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// Handles a root that already ends in a slash: "/" and "a" give "/a", "/r" and "a" give "/r/a".
// The name may hold several parts, as in "d/e".
std::string join(const std::string& folder, std::string_view name) {
  return folder.ends_with('/') ? folder + std::string(name) : folder + "/" + std::string(name);
}

// Rounds a time down to what the backend can store. A granularity count of 1'000'000'000 gives
// 10'000'000 ticks, so kSomeTime loses its last 1'234'567 and becomes 133'000'000'000'000'000. The
// lower bound of 1 keeps a count under 100 from making the divisor zero.
FileTime truncated(const FileBackend& backend, FileTime ft) {
  const std::int64_t ticks =
      std::max<std::int64_t>(1, backend.capabilities().time_granularity.count() / 100);
  return ft - ft % ticks;
}

// Writes a file and commits it (replacing), with a modification time when given.
::testing::AssertionResult put_file(FileBackend& backend, const std::string& path,
                                    std::string_view content,
                                    std::optional<FileTime> modified = {}) {
  // Each failing step returns with the writer uncommitted, and its message starts with the name of
  // the step, so a case that asserts on put_file shows where it broke.
  auto writer = backend.create_write(path, false, kNoCancel);
  if (!writer) return ::testing::AssertionFailure() << "create_write: " << writer.error().message;
  if (auto w = (*writer)->write(content); !w)
    return ::testing::AssertionFailure() << "write: " << w.error().message;
  // Set before finish, so that content and time land in the same commit. Cases pass a time without
  // asking `sets_times` first, so a writer must accept the call even where the server keeps its
  // own times.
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
  // Three bytes force several reads on nearly every fixture: "0123456789" takes at least four, so
  // a reader that loses its position between reads is noticed.
  char buf[3];
  for (;;) {
    const std::size_t n = TW_TRY(opened.reader->read(buf, kNoCancel));
    if (n == 0) break;
    out.append(buf, n);
    // Ends the loop for a reader that never reports its end; the limit is 1'048'576 bytes.
    if (out.size() > (1u << 20)) return fail("read past any fixture's size");
  }
  // The end stays the end.
  if (TW_TRY(opened.reader->read(buf, kNoCancel)) != 0) return fail("read on after the end");
  return out;
}

// The items of a folder by name, or the first error of the listing.
Result<std::map<std::string, ItemMeta>> list(FileBackend& backend, const std::string& folder,
                                             const CancelToken& cancel = {}) {
  // An error from opening the listing and one from a later step come out the same way, so callers
  // need not know at which point a backend notices a missing folder or a raised token.
  DirIteratorPtr items = TW_TRY(backend.read_dir(folder, cancel));
  std::map<std::string, ItemMeta> out;
  while (auto step = items->next()) {
    if (!*step) return fail(std::move(step->error()));
    // A name that is listed twice overwrites its first entry and goes unnoticed here. The case
    // that must see duplicates counts the steps itself.
    out[(*step)->name] = (*step)->meta;
  }
  return out;
}

// The names in a folder, sorted; the listing's error in their place when it fails.
std::vector<std::string> names_in(FileBackend& backend, const std::string& folder) {
  // The order comes from the map's keys. An error becomes a single odd name, so a comparison with
  // the expected names fails and prints the reason.
  auto items = list(backend, folder);
  if (!items) return {"<error: " + items.error().message + ">"};
  std::vector<std::string> out;
  for (const auto& [name, meta] : *items) out.push_back(name);
  return out;
}

using Names = std::vector<std::string>;

// Wraps the subject for walk, which takes a ResolvedPath; the location kind follows from the
// backend's own capability.
ResolvedPath root_of(const ConformanceSubject& s) {
  const bool local = s.backend->capabilities().is_local_fs;
  return ResolvedPath{s.backend, s.root, local ? LocationKind::Local : LocationKind::Remote};
}

// The time an item written with `written` shows: that time where the subject sets times, any
// time where the server keeps its own.
::testing::AssertionResult shows_time(const ConformanceSubject& s,
                                      const std::optional<FileTime>& got, FileTime written) {
  // A missing time fails even for subjects that do not set times: the server's own time must still
  // be shown.
  if (!got) return ::testing::AssertionFailure() << "no modification time";
  if (!s.sets_times || *got == truncated(*s.backend, written)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << *got << " instead of " << truncated(*s.backend, written);
}

// Only a not-found error counts. Another failure, such as a lost connection, gives false and so
// cannot pass for an absent item. Links are not followed, so a dangling link is not missing.
bool missing(FileBackend& backend, const std::string& path) {
  auto st = backend.stat(path, false, kNoCancel);
  return !st && st.error().kind == io_kind::kNotFound;
}

// --- the cases --------------------------------------------------------------------------------

void lists_names_kinds_sizes_and_times(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a.txt"), "hello", kSomeTime));
  ASSERT_TRUE(b.create_dir(join(s.root, "sub"), kNoCancel));
  // A file one level down, so that the exact list of names below also proves that a listing does
  // not descend.
  ASSERT_TRUE(put_file(b, join(s.root, "sub/inner"), "x"));

  auto items = list(b, s.root);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(names_in(b, s.root), (Names{"a.txt", "sub"}));
  const ItemMeta& file = items->at("a.txt");
  EXPECT_FALSE(file.is_dir || file.is_symlink);
  EXPECT_TRUE(file.size_known);
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(shows_time(s, file.modified, kSomeTime));
  const ItemMeta& folder = items->at("sub");
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.is_symlink);

  // stat says what the listing said.
  auto st = b.stat(join(s.root, "a.txt"), false, kNoCancel);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->size, 5u);
  // Compared with the listing and not with kSomeTime, so it holds as well where the server keeps
  // its own times.
  EXPECT_EQ(st->modified, file.modified);
  EXPECT_TRUE(b.stat(join(s.root, "sub"), true, kNoCancel)->is_dir);
  // A change of the time alone shows too.
  auto set = b.set_modified(join(s.root, "a.txt"), kSomeTime + 50'000'000, kNoCancel);
  // A subject that cannot set times must say so with kUnsupported; quietly accepting the call
  // would fail here.
  if (!s.sets_times) {
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, io_kind::kUnsupported) << set.error().message;
    return;
  }
  ASSERT_TRUE(set) << set.error().message;
  // The step of 50'000'000 ticks survives coarse granularities: at 10'000'000 ticks the time goes
  // from 133'000'000'000'000'000 to 133'000'000'050'000'000.
  EXPECT_EQ(b.stat(join(s.root, "a.txt"), false, kNoCancel)->modified,
            truncated(b, kSomeTime + 50'000'000));
}

// Also used by the read-only table, so it must not create anything.
void missing_folder_lists_as_not_found(ConformanceSubject& s) {
  auto items = list(*s.backend, join(s.root, "nope"));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().kind, io_kind::kNotFound) << items.error().message;
}

void stat_follows_links_only_when_asked(ConformanceSubject& s) {
  // Links are made through the subject's hook. The targets are relative, so "sub" is looked up
  // from the folder that holds the link.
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

  // A dangling link can still be described as itself; only following it fails, as the next lines
  // check.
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
  // Offset 10 is the size of the file: opening there is allowed and reads as empty, not as an
  // error.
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
  // The size is that of the whole file, not the 6 bytes left after offset 4.
  EXPECT_EQ(opened->meta.size, 10u);
}

void no_replace_commit_keeps_an_existing_file(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string path = join(s.root, "f");
  ASSERT_TRUE(put_file(b, path, "old"));

  auto writer = b.create_write(path, false, kNoCancel);
  ASSERT_TRUE(writer) << writer.error().message;
  // Writing succeeds although the name is taken; the clash is reported only by finish, when the
  // commit is tried.
  ASSERT_TRUE((*writer)->write("new data"));
  auto landed = (*writer)->finish({.mode = CommitMode::NoReplace});
  ASSERT_FALSE(landed);
  EXPECT_EQ(landed.error().kind, io_kind::kAlreadyExists) << landed.error().message;
  // No fixture holds "?", so a failed read shows up as a mismatch with the expected content.
  EXPECT_EQ(read_from(b, path).value_or("?"), "old");
  // The writer is closed, and nothing of it is left beside the file.
  EXPECT_FALSE((*writer)->write("more"));
  // The exact names also catch a temporary file left behind by the refused commit.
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
  // Covers both a free name and a taken one. The writer goes out of scope at the end of each round
  // without a finish, and that is the drop being tested.
  for (const char* name : {"new", "kept"}) {
    auto writer = b.create_write(join(s.root, name), false, kNoCancel);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write("never committed"));
    // Pushes the data out of the writer first, so the case covers bytes that may already have
    // reached the backend.
    ASSERT_TRUE((*writer)->flush());
  }
  EXPECT_TRUE(missing(b, join(s.root, "new")));
  EXPECT_EQ(read_from(b, join(s.root, "kept")).value_or("?"), "old");
  EXPECT_EQ(names_in(b, s.root), (Names{"kept"}));
}

void rename_moves_files_and_folders(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a"), "A", kSomeTime));
  ASSERT_TRUE(b.create_dir(join(s.root, "d"), kNoCancel));
  // A file inside the folder, to show that renaming "d" carries its content along and leaves the
  // inner file's time alone.
  ASSERT_TRUE(put_file(b, join(s.root, "d/x"), "X", kSomeTime));

  ASSERT_TRUE(b.rename(join(s.root, "a"), join(s.root, "b"), RenameMode::NoReplace, kNoCancel));
  ASSERT_TRUE(b.rename(join(s.root, "d"), join(s.root, "e"), RenameMode::NoReplace, kNoCancel));
  EXPECT_EQ(names_in(b, s.root), (Names{"b", "e"}));
  EXPECT_EQ(read_from(b, join(s.root, "b")).value_or("?"), "A");
  EXPECT_EQ(read_from(b, join(s.root, "e/x")).value_or("?"), "X");
  // A rename is not a rewrite: the items keep their times.
  for (const char* moved : {"b", "e/x"}) {
    auto st = b.stat(join(s.root, moved), false, kNoCancel);
    ASSERT_TRUE(st) << moved << ": " << st.error().message;
    EXPECT_TRUE(shows_time(s, st->modified, kSomeTime)) << moved;
  }

  // rename_item renames within the folder and answers the new path.
  auto renamed = b.rename_item(join(s.root, "b"), "c", kNoCancel);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(*renamed, join(s.root, "c"));
  EXPECT_EQ(read_from(b, join(s.root, "c")).value_or("?"), "A");
}

void removes_files_and_trees(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "f"), "F"));
  // Neither "t" nor "t/u" exists yet, so create_dir has to make the missing parent too.
  ASSERT_TRUE(b.create_dir(join(s.root, "t/u"), kNoCancel));
  ASSERT_TRUE(put_file(b, join(s.root, "t/u/deep"), "D"));
  ASSERT_TRUE(put_file(b, join(s.root, "t/top"), "T"));

  ASSERT_TRUE(b.remove_file(join(s.root, "f"), kNoCancel));
  // Such a subject must refuse a filled folder before deleting anything, hence the look at the
  // deepest file and at the names. Then the case empties the tree from the bottom up, since
  // remove_tree must still accept an empty folder: first "t/u", then "t" below.
  if (!s.removes_trees) {
    EXPECT_FALSE(b.remove_tree(join(s.root, "t"), kNoCancel));
    EXPECT_EQ(read_from(b, join(s.root, "t/u/deep")).value_or("?"), "D");
    EXPECT_EQ(names_in(b, join(s.root, "t")), (Names{"top", "u"}));
    ASSERT_TRUE(b.remove_file(join(s.root, "t/u/deep"), kNoCancel));
    ASSERT_TRUE(b.remove_file(join(s.root, "t/top"), kNoCancel));
    ASSERT_TRUE(b.remove_tree(join(s.root, "t/u"), kNoCancel));
  }
  ASSERT_TRUE(b.remove_tree(join(s.root, "t"), kNoCancel));
  EXPECT_TRUE(missing(b, join(s.root, "f")));
  EXPECT_TRUE(missing(b, join(s.root, "t")));
  EXPECT_EQ(names_in(b, s.root), Names{});
}

// Both calls must refuse a taken name, whether a file or a folder holds it, and with the same text
// and kind in all four combinations.
void make_dir_and_rename_item_refuse_namesakes(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(put_file(b, join(s.root, "a"), "A"));
  ASSERT_TRUE(put_file(b, join(s.root, "b"), "B"));

  auto made = b.make_dir(join(s.root, "new"), kNoCancel);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, join(s.root, "new"));
  EXPECT_TRUE(b.stat(join(s.root, "new"), false, kNoCancel)->is_dir);

  // The four calls run while the array is built, before the first check. The contents read at the
  // end therefore cover the effect of all of them together.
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
  // Still empty: renaming "a" onto the folder "new" must not move the file into it.
  EXPECT_EQ(names_in(b, join(s.root, "new")), Names{});
}

// The error of an outcome, or none.
template <class T>
std::optional<Error> error_of(const Result<T>& outcome) {
  // Drops the value type, so that outcomes of calls with different results fit in one table.
  if (outcome) return std::nullopt;
  return outcome.error();
}

// Each call names an item that does not exist, and all must answer with the same kind, so callers
// can tell absence from other failures without knowing the backend.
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
  // A rename that failed for want of a source must not have created its destination.
  EXPECT_TRUE(missing(b, dest));
}

void cancel_stops_listing_and_walk(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  ASSERT_TRUE(b.create_dir(join(s.root, "d"), kNoCancel));
  for (const char* name : {"d/x", "d/y", "z"}) ASSERT_TRUE(put_file(b, join(s.root, name), "1"));

  // Raised before the first call, so a backend that checks the token only while it waits for data
  // would still produce a listing and fail here.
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
  // The callback returns Continue even though it raises the token, so only the token can stop this
  // walk.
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
  // The counter runs on from the first walk, which visited nothing, so 1 means that exactly one
  // item was seen.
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
                     // Keyed by the path relative to the root, so the order of the visits does not
                     // matter to this case.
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
  // With equal counts, finding each expected path below also rules out unexpected ones.
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [path, want] : expected) {
    ASSERT_TRUE(seen.contains(path)) << path;
    EXPECT_EQ(seen[path].first, want.first) << path;
    // The size of a folder is not compared, so the zeros in the table above say nothing about what
    // a backend reports for folders.
    if (want.first == WalkKind::File) {
      EXPECT_EQ(seen[path].second, want.second) << path;
    }
  }
}

// A batch session shows nothing until its commit and drops everything on abort; a pass-through
// one lands every change at once.
void update_sessions_follow_the_capability(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  // The expectations below are written against this flag, so the same steps check both kinds of
  // session.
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
  // Finished but not committed: in a batch session the file must still be missing, in a
  // pass-through one it must already be there.
  EXPECT_EQ(missing(b, file), batch);
  ASSERT_TRUE((*session)->commit({}));
  EXPECT_EQ(read_from(b, file).value_or("?"), "in session");
  // A commit ends the session. A further change must be refused and, as the check after it shows,
  // must leave nothing behind.
  auto closed = (*session)->create_dir(join(s.root, "late"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, kSessionClosedText);
  EXPECT_TRUE(missing(b, join(s.root, "late")));

  auto second = b.begin_update({});
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->remove(file));
  ASSERT_TRUE((*second)->remove(folder));
  // For a batch session the folder is still there after the removes; for a pass-through one it is
  // gone. The abort that follows must change neither answer.
  EXPECT_EQ(missing(b, folder), !batch);
  (*second)->abort();
  EXPECT_EQ(missing(b, folder), !batch);
  // An aborted session cannot be committed later, whichever kind it is.
  EXPECT_FALSE((*second)->commit({}));

  CancelSource raised;
  raised.cancel();
  auto refused = b.begin_update(raised.token());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_cancelled(refused.error()));
}

// --- guarded commits, version stamps, resumed writes ------------------------------------------

// Writes `content` to `path` and commits it as `options` say.
Result<void> commit_file(FileBackend& b, const std::string& path, std::string_view content,
                         const CommitOptions& options) {
  // Returns the Result itself where put_file makes an assertion, since the guarded cases need to
  // look at the error. A failure at any step leaves the writer uncommitted.
  BackendWriterPtr writer = TW_TRY(b.create_write(path, false, kNoCancel));
  TW_TRY(writer->write(content));
  return writer->finish(options);
}

// A guarded commit replaces the file it expects, and nothing else: a file changed or removed
// after its version was taken is left as it is, and nothing of the refused commit stays behind.
void replace_if_version_commits_only_over_the_expected_file(ConformanceSubject& s) {
  if (!s.commit_version) GTEST_SKIP() << "the backend has no guarded commits";
  FileBackend& b = *s.backend;
  const std::string f = join(s.root, "f");
  ASSERT_TRUE(put_file(b, f, "original"));
  // Builds the options for a commit that may land only while the file still matches `seen`.
  auto guarded = [&](const platform::FileStamp& seen) {
    return CommitOptions{.mode = CommitMode::ReplaceIfVersion, .expected = seen};
  };

  // The good path comes first: nothing touches the file between taking its version and the commit,
  // so the commit must land.
  auto seen = s.commit_version(f);
  ASSERT_TRUE(seen) << seen.error().message;
  auto landed = commit_file(b, f, "guarded", guarded(*seen));
  ASSERT_TRUE(landed) << landed.error().message;
  EXPECT_EQ(read_from(b, f).value_or("?"), "guarded");

  // Each change runs after the version was taken and before the guarded commit, which is the
  // window the guard covers.
  const struct {
    const char* what;
    std::function<::testing::AssertionResult()> meanwhile;
    std::optional<std::string> left;  // the content at the name afterwards; none: nothing there
  } changes[] = {
      {"rewritten with another size", [&] { return put_file(b, f, "changed by someone else"); },
       "changed by someone else"},
      // Only what names the file tells this one from the one looked at.
      {"rewritten with the same size and time",
       [&] { return put_file(b, f, "ORIGINAL", kSomeTime); }, "ORIGINAL"},
      {"removed",
       [&] {
         auto removed = b.remove_file(f, kNoCancel);
         if (!removed) return ::testing::AssertionFailure() << removed.error().message;
         return ::testing::AssertionSuccess();
       },
       std::nullopt},
  };
  for (const auto& c : changes) {
    // Puts back the same file with the same time for each round. "original" and "ORIGINAL" both
    // have 8 bytes, so in the second round neither size nor time tells them apart.
    ASSERT_TRUE(put_file(b, f, "original", kSomeTime)) << c.what;
    auto before = s.commit_version(f);
    ASSERT_TRUE(before) << c.what << ": " << before.error().message;
    ASSERT_TRUE(c.meanwhile()) << c.what;
    auto refused = commit_file(b, f, "late", guarded(*before));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().message, kTargetChangedText) << c.what;
    // For a removed file the refusal must not bring the name back, so the folder has to be empty
    // afterwards. In the other rounds "f" alone must remain, with the other writer's content.
    if (c.left) {
      EXPECT_EQ(read_from(b, f).value_or("?"), *c.left) << c.what;
      EXPECT_EQ(names_in(b, s.root), Names{"f"}) << c.what;
    } else {
      EXPECT_TRUE(missing(b, f)) << c.what;
      EXPECT_EQ(names_in(b, s.root), Names{}) << c.what;
    }
  }
}

::testing::AssertionResult same_stamp(const ItemStamp& a, const ItemStamp& b) {
  // Covers size, time, kind, tag and identity. Tag and identity are optional: two absent ones
  // count as equal, one present and one absent as different.
  if (a.meta.size != b.meta.size || a.meta.modified != b.meta.modified ||
      a.meta.is_dir != b.meta.is_dir || a.tag != b.tag || a.identity != b.identity)
    return ::testing::AssertionFailure()
           << "sizes " << a.meta.size << "/" << b.meta.size << ", tags " << a.tag.value_or("-")
           << "/" << b.tag.value_or("-") << ", identities " << a.identity.value_or("-") << "/"
           << b.identity.value_or("-");
  return ::testing::AssertionSuccess();
}

// An unchanged file keeps its stamp; a write changes it, and where the stamp carries a tag or
// an identity, a rewrite with the same size and time changes that too.
void version_stamps_follow_writes(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string f = join(s.root, "f");
  ASSERT_TRUE(put_file(b, f, "one", kSomeTime));
  auto first = b.version_stamp(f, kNoCancel);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->meta.size, 3u);
  EXPECT_FALSE(first->meta.is_dir);
  EXPECT_TRUE(shows_time(s, first->meta.modified, kSomeTime));
  auto again = b.version_stamp(f, kNoCancel);
  ASSERT_TRUE(again) << again.error().message;
  // Two stamps taken with nothing in between must match, or each later comparison would report a
  // change that never happened.
  EXPECT_TRUE(same_stamp(*first, *again));
  // Reading and listing change nothing.
  ASSERT_TRUE(read_from(b, f));
  ASSERT_TRUE(list(b, s.root));
  EXPECT_TRUE(same_stamp(*first, b.version_stamp(f, kNoCancel).value_or(ItemStamp{})));

  // Grows the file from 3 to 5 bytes under the same time, so the size alone is enough to change
  // the stamp.
  ASSERT_TRUE(put_file(b, f, "three", kSomeTime));
  auto grown = b.version_stamp(f, kNoCancel);
  ASSERT_TRUE(grown) << grown.error().message;
  EXPECT_FALSE(same_stamp(*first, *grown));
  EXPECT_EQ(grown->meta.size, 5u);

  // Again 5 bytes and the same time as "three", so only a tag or an identity can tell the two
  // writes apart. A backend that gives neither is not held to it.
  ASSERT_TRUE(put_file(b, f, "thr3e", kSomeTime));
  auto rewritten = b.version_stamp(f, kNoCancel);
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  if (grown->identity) {
    ASSERT_TRUE(rewritten->identity);
    EXPECT_NE(*rewritten->identity, *grown->identity);
  }
  if (grown->tag) {
    ASSERT_TRUE(rewritten->tag);
    EXPECT_NE(*rewritten->tag, *grown->tag);
  }

  // The stamp is the linked file's.
  if (s.make_link) {
    // The link adds a second name for "f", so it comes after the checks on the file itself. Size 5
    // belongs to \"thr3e\", the content written last.
    ASSERT_TRUE(s.make_link(join(s.root, "ln"), "f"));
    auto through = b.version_stamp(join(s.root, "ln"), kNoCancel);
    ASSERT_TRUE(through) << through.error().message;
    EXPECT_FALSE(through->meta.is_symlink);
    EXPECT_EQ(through->meta.size, 5u);
  }
  auto none = b.version_stamp(join(s.root, "nope"), kNoCancel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, io_kind::kNotFound) << none.error().message;
}

// A resumed write continues after what the file holds, and the committed file is whole; a
// backend that cannot resume refuses before anything changes.
void resumed_write_continues_at_the_existing_size(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string f = join(s.root, "f");
  ASSERT_TRUE(put_file(b, f, "first half,"));
  // The second argument asks to resume. From here on the writer is given only the rest, not the
  // whole content.
  auto writer = b.create_write(f, true, kNoCancel);
  // The refusal has to come from create_write itself, before any byte is sent, with the file and
  // the folder as they were.
  if (!s.resumes_writes) {
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind, io_kind::kUnsupported) << writer.error().message;
    EXPECT_EQ(read_from(b, f).value_or("?"), "first half,");
    EXPECT_EQ(names_in(b, s.root), Names{"f"});
    return;
  }
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->write(" second half"));
  ASSERT_TRUE((*writer)->finish());
  EXPECT_EQ(read_from(b, f).value_or("?"), "first half, second half");

  // Dropped before its commit, a resumed writer leaves the file as it was.
  {
    // The inner scope ends this writer's life without a finish, before the file is read again.
    auto dropped = b.create_write(f, true, kNoCancel);
    ASSERT_TRUE(dropped) << dropped.error().message;
    ASSERT_TRUE((*dropped)->write(" and more"));
  }
  EXPECT_EQ(read_from(b, f).value_or("?"), "first half, second half");

  // Resuming a file that is not there starts it.
  auto fresh = b.create_write(join(s.root, "g"), true, kNoCancel);
  ASSERT_TRUE(fresh) << fresh.error().message;
  ASSERT_TRUE((*fresh)->write("all of it"));
  ASSERT_TRUE((*fresh)->finish());
  EXPECT_EQ(read_from(b, join(s.root, "g")).value_or("?"), "all of it");
}

// --- several threads --------------------------------------------------------------------------

// One backend shared by several threads (the copy workers, a panel's listing): each writes,
// reads back, renames and stats files of its own folder while listing the others' and reading a
// file they share; then they write through one update session at once.
void concurrent_calls_on_one_backend(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  const std::string shared = join(s.root, "shared");
  ASSERT_TRUE(put_file(b, shared, "read by everyone"));
  for (int t = 0; t < kThreads; ++t)
    ASSERT_TRUE(b.create_dir(join(s.root, "t" + std::to_string(t)), kNoCancel));

  auto work = [&](int t) {
    const std::string own = join(s.root, "t" + std::to_string(t));
    // The threads form a ring: with four of them, thread 3 lists the folder of thread 0.
    const std::string other = join(s.root, "t" + std::to_string((t + 1) % kThreads));
    for (int r = 0; r < kRounds; ++r) {
      const std::string name = join(own, "f" + std::to_string(r));
      const std::string content = "thread " + std::to_string(t) + " round " + std::to_string(r);
      EXPECT_TRUE(put_file(b, name, content)) << name;
      EXPECT_EQ(read_from(b, name).value_or("?"), content) << name;
      auto st = b.stat(name, false, kNoCancel);
      EXPECT_TRUE(st && st->size == content.size()) << name;
      // Only success is asked for. The owner is writing and renaming in that folder at the same
      // moment, so the names seen depend on timing.
      auto theirs = list(b, other);
      EXPECT_TRUE(theirs) << other << ": " << theirs.error().message;
      EXPECT_EQ(read_from(b, shared).value_or("?"), "read by everyone");
      // Each round uses a new number, so the NoReplace rename never meets a namesake in the
      // thread's own folder.
      auto renamed = b.rename(name, name + ".done", RenameMode::NoReplace, kNoCancel);
      EXPECT_TRUE(renamed) << name << ": " << renamed.error().message;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  // All threads must be joined before the vector is cleared for its second use; destroying a
  // thread that can still be joined ends the program.
  for (auto& th : threads) th.join();
  threads.clear();

  // One update session fed by several workers at once, as a transfer's workers do.
  auto session = b.begin_update({});
  ASSERT_TRUE(session) << session.error().message;
  // The session is shared but each worker writes to its own folder, so what is tested is the
  // session's handling of calls at once and not a clash of names.
  auto feed = [&](int t) {
    const std::string name = join(s.root, "t" + std::to_string(t) + "/in-session");
    auto writer = (*session)->create_write(name);
    EXPECT_TRUE(writer) << name;
    if (!writer) return;
    EXPECT_TRUE((*writer)->write("session " + std::to_string(t)));
    EXPECT_TRUE((*writer)->finish()) << name;
  };
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(feed, t);
  for (auto& th : threads) th.join();
  // Runs after the joins, so each writer has finished before the session is committed.
  ASSERT_TRUE((*session)->commit({}));

  for (int t = 0; t < kThreads; ++t) {
    const std::string own = join(s.root, "t" + std::to_string(t));
    // The three numbered names follow from kRounds being 3; a change of that constant needs a
    // change here. The numbering starts at 0, so "f1.done" holds the text of round 1.
    EXPECT_EQ(names_in(b, own), (Names{"f0.done", "f1.done", "f2.done", "in-session"})) << own;
    EXPECT_EQ(read_from(b, join(own, "f1.done")).value_or("?"),
              "thread " + std::to_string(t) + " round 1");
    EXPECT_EQ(read_from(b, join(own, "in-session")).value_or("?"), "session " + std::to_string(t));
  }
}

// --- faults of the connection -----------------------------------------------------------------

// Set once: by the blocked read when it is about to wait, or by the case when the read came back.
class Signal {
 public:
  // The flag changes under the lock, so a waiter that has just found it false cannot fall asleep
  // past the notification. Raising it a second time does no harm, and the blocked-read case relies
  // on that.
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  // Returns at once when the flag was raised earlier. The condition also covers wake-ups without a
  // notification.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// A read blocked on a server that stopped answering ends at once when its token is raised from
// another thread, and the backend's next call works again.
void cancel_ends_a_blocked_read(ConformanceSubject& s) {
  if (!s.block_next_read) GTEST_SKIP() << "the subject's reads cannot be made to block";
  FileBackend& b = *s.backend;
  const std::string f = join(s.root, "f");
  ASSERT_TRUE(put_file(b, f, "0123456789"));
  auto opened = b.open_read(f, 0, kNoCancel);
  ASSERT_TRUE(opened) << opened.error().message;

  CancelSource source;
  Signal blocked;
  // Armed after the open, so that the next read of this reader is the one that blocks and not
  // something the open does.
  s.block_next_read([&] { blocked.raise(); });
  // Waits until the read reports that it is about to block. A cancel raised earlier could be
  // answered by a plain check of the token and would not show that a blocked read can be ended.
  std::thread canceller([&] {
    blocked.wait();
    source.cancel();
  });
  char buf[4];
  auto n = opened->reader->read(buf, source.token());
  blocked.raise();  // lets the canceller end should the read not have blocked
  // Joined before the ASSERT below, which returns on failure; leaving the function with a thread
  // still to be joined would end the program.
  canceller.join();
  ASSERT_FALSE(n) << "the read did not block";
  EXPECT_TRUE(is_cancelled(n.error())) << n.error().message;

  EXPECT_EQ(read_from(b, f).value_or("?"), "0123456789");
  EXPECT_EQ(names_in(b, s.root), Names{"f"});
}

// The one kind of failure that a cut call may show; a not-found or a general error would mislead
// the caller.
bool lost_connection(const Error& e) { return e.kind == io_kind::kConnectionAborted; }

// A dropped connection fails the call it cut (or the backend connects again and repeats it),
// the next call works, a read cut in the middle of a file never yields bytes from elsewhere, a
// listing cut midway never shows a name twice, and a write cut midway is never committed half:
// the file is the old one or the whole new one.
void reconnects_after_a_dropped_connection(ConformanceSubject& s) {
  if (!s.drop_next_call) GTEST_SKIP() << "the subject's connection cannot be dropped";
  FileBackend& b = *s.backend;
  const std::string f = join(s.root, "f");
  const std::string old = "0123456789";
  ASSERT_TRUE(put_file(b, f, old));

  // Arms the hook for the call that follows. Either outcome is accepted there: a right answer
  // after a silent reconnect, or the lost connection.
  s.drop_next_call();
  if (auto cut = b.stat(f, false, kNoCancel); cut) {
    EXPECT_EQ(cut->size, 10u);
  } else {
    EXPECT_TRUE(lost_connection(cut.error())) << cut.error().message;
  }
  // Nothing is armed now, so this call has no excuse and must succeed.
  auto st = b.stat(f, false, kNoCancel);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->size, 10u);

  {
    auto opened = b.open_read(f, 0, kNoCancel);
    ASSERT_TRUE(opened) << opened.error().message;
    char buf[3];
    // A full 3 bytes are required, which puts the reader at offset 3 before the connection goes.
    ASSERT_EQ(opened->reader->read(buf, kNoCancel).value_or(0), 3u);
    s.drop_next_call();
    if (auto n = opened->reader->read(buf, kNoCancel); n) {
      // The read may return fewer bytes than asked, so it is compared with as much of "345" as it
      // gave: 2 bytes must be "34". A reader that reconnected and started over would give "012"
      // and fail.
      EXPECT_EQ(std::string(buf, *n), std::string("345").substr(0, *n));
    } else {
      EXPECT_TRUE(lost_connection(n.error())) << n.error().message;
    }
    EXPECT_EQ(read_from(b, f, 3).value_or("?"), "3456789");
  }

  // A listing cut midway ends with the lost connection or goes on, and never shows a name twice.
  {
    const std::string folder = join(s.root, "l");
    ASSERT_TRUE(b.create_dir(folder, kNoCancel));
    for (const char* name : {"1", "2", "3", "4", "5"})
      ASSERT_TRUE(put_file(b, join(folder, name), name));
    auto items = b.read_dir(folder, kNoCancel);
    ASSERT_TRUE(items) << items.error().message;
    // Counts each name as it comes, since the list helper would fold duplicates into one entry.
    std::map<std::string, int> seen;
    bool cut_short = false;
    for (bool armed = false; auto step = (*items)->next();) {
      if (!*step) {
        EXPECT_TRUE(lost_connection(step->error())) << step->error().message;
        cut_short = true;
        // Goes back to next instead of leaving, so a listing that fails must also come to its end
        // afterwards.
        continue;
      }
      ++seen[(*step)->name];
      // The exchange returns the old value, so the drop is armed once, after the first item has
      // arrived. At that point the listing is under way.
      if (!std::exchange(armed, true)) s.drop_next_call();
    }
    for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;
    // A listing that reported no error claims to be complete, so it must have shown all five
    // names.
    if (!cut_short) {
      EXPECT_EQ(seen.size(), 5u);
    }
    EXPECT_EQ(names_in(b, folder), (Names{"1", "2", "3", "4", "5"}));
    // Emptied by hand before remove_tree, because some subjects do not remove filled folders.
    for (const char* name : {"1", "2", "3", "4", "5"})
      ASSERT_TRUE(b.remove_file(join(folder, name), kNoCancel));
    ASSERT_TRUE(b.remove_tree(folder, kNoCancel));
  }

  // The first part has 16 characters. A file that holds only those would be the half-written
  // result that this case rules out.
  const std::string first = "the first part, ";
  const std::string whole = first + "the second part";
  // The two new files have different names, so neither cut finds what an earlier one may have
  // left.
  const struct {
    const char* what;
    std::string target;
    bool cut_at_commit;  // else between the two writes
  } cuts[] = {
      {"a replacement cut between writes", f, false},
      {"a new file cut between writes", join(s.root, "g"), false},
      {"a replacement cut at its commit", f, true},
      {"a new file cut at its commit", join(s.root, "h"), true},
  };
  for (const auto& c : cuts) {
    auto writer = b.create_write(c.target, false, kNoCancel);
    ASSERT_TRUE(writer) << c.what << ": " << writer.error().message;
    ASSERT_TRUE((*writer)->write(first)) << c.what;
    // The drop is armed right before the call it should hit: the second write here, or the finish
    // two lines down.
    if (!c.cut_at_commit) s.drop_next_call();
    const bool wrote = (*writer)->write(whole.substr(first.size())).has_value();
    if (c.cut_at_commit) s.drop_next_call();
    // Called even when the write has failed, since a writer that lost data must not be able to
    // commit what is left.
    const bool committed = (*writer)->finish().has_value();
    auto now = read_from(b, c.target);
    // If both calls reported success, nothing short of the whole content will do.
    if (committed && wrote) {
      EXPECT_EQ(now.value_or("?"), whole) << c.what;
    } else if (now) {
      // The call reported a failure, yet the whole file is accepted: the commit may have landed
      // before its answer was lost. Otherwise only the old content of "f" will do.
      EXPECT_TRUE(*now == whole || (c.target == f && *now == old)) << c.what << ": " << *now;
    } else {
      // Finding nothing is right only for the new names; a replacement must never lose the file
      // that was there.
      EXPECT_TRUE(c.target != f && missing(b, c.target)) << c.what << ": " << now.error().message;
    }
    // Brings "f" back to its old content for the next round, and shows that a plain write works
    // after the cut.
    ASSERT_TRUE(put_file(b, f, old)) << c.what;
  }
  auto items = list(b, s.root);
  ASSERT_TRUE(items) << items.error().message;
  // Only "f" is certain to be there: whether "g" and "h" exist depends on how their cuts came out.
  EXPECT_TRUE(items->contains("f"));
}

// One row of the tables below: the name GTest shows and the function it runs. A plain function
// pointer keeps the tables constexpr.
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
    // Adds the name in use to failures inside the loop, which would otherwise not tell the file
    // from the folder.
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
  // Exactly one of the two files is left, under the destination's name, and the folder is
  // untouched.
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
    // The text stored in the link, not the resolved path, which would start with the root.
    EXPECT_EQ(link->link_target, "f");
    auto items = list(b, s.root);
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_EQ(items->at("to-f").link_target, "f");
    EXPECT_FALSE(items->at("f").link_target);
    // The target is the link's, never its target's.
    EXPECT_FALSE(b.stat(join(s.root, "to-f"), true, kNoCancel)->link_target);
  }
  // These are the backend's own link calls, null where it has none, and separate from the
  // subject's hook used above. The names differ, so both blocks can run on one subject.
  if (LinkOps* links = b.links()) {
    ASSERT_TRUE(links->make_link(join(s.root, "made"), "f", kNoCancel));
    EXPECT_EQ(links->read_link(join(s.root, "made"), kNoCancel).value_or("?"), "f");
    EXPECT_EQ(read_from(b, join(s.root, "made")).value_or("?"), "F");
    auto again = links->make_link(join(s.root, "made"), "elsewhere", kNoCancel);
    // The target differs from the first one, so quietly pointing the link elsewhere would be
    // caught as well.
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
    // Asks for mode 0600, with no owner or group given, on the basis of `got`. Once this is done
    // `got` is out of date, and the later attempt to set 0640 from it relies on that to be
    // refused.
    const PermissionOutcome changed =
        permissions->set(join(s.root, "f"), *got, {0600, {}, {}}, kNoCancel);
    ASSERT_EQ(changed.kind, PermissionOutcome::Kind::Done)
        << (changed.error ? changed.error->message : "");
    EXPECT_EQ(changed.record.mode, 0600u);
    EXPECT_EQ(permissions->get(join(s.root, "f"), kNoCancel)->mode, 0600u);
    // A change made from what was read before it is refused: the item is no longer that one.
    EXPECT_EQ(permissions->set(join(s.root, "f"), *got, {0640, {}, {}}, kNoCancel).kind,
              PermissionOutcome::Kind::Refused);
    // The refused change must not have been applied in part: the mode is still the one set first.
    EXPECT_EQ(permissions->get(join(s.root, "f"), kNoCancel)->mode, 0600u);
  }
}

// A case runs only if it is listed here. The names become test names within one suite, so each
// must be unique in this table.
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
    {"ReplaceIfVersionCommitsOnlyOverTheExpectedFile",
     replace_if_version_commits_only_over_the_expected_file},
    {"VersionStampsFollowWrites", version_stamps_follow_writes},
    {"ResumedWriteContinuesAtTheExistingSize", resumed_write_continues_at_the_existing_size},
    {"ConcurrentCallsOnOneBackend", concurrent_calls_on_one_backend},
    {"CancelEndsABlockedRead", cancel_ends_a_blocked_read},
    {"ReconnectsAfterADroppedConnection", reconnects_after_a_dropped_connection},
    // Rename modes, links and owners.
    {"RenameSaysWhetherItReplaces", rename_says_whether_it_replaces},
    {"LinksAndOwnersShowInTheMeta", links_and_owners_show_in_the_meta},
};

// Holds one case until GTest runs it. The factory is called inside TestBody and not at
// registration, so each case gets a subject of its own and nothing carries over from one to the
// next.
class ConformanceTest : public ::testing::Test {
 public:
  ConformanceTest(ConformanceFactory factory, void (*run)(ConformanceSubject&))
      : factory_(std::move(factory)), run_(run) {}
  void TestBody() override {
    ConformanceSubject subject = factory_();
    ASSERT_TRUE(subject.backend);
    auto items = list(*subject.backend, subject.root);
    // Many cases compare the complete list of names in the root, so anything left there would fail
    // them for the wrong reason.
    ASSERT_TRUE(items && items->empty()) << "the subject's root must be an empty folder";
    run_(subject);
  }

 private:
  ConformanceFactory factory_;
  void (*run_)(ConformanceSubject&);
};

// --- read-only locations ----------------------------------------------------------------------

const std::vector<ConformanceItem>& read_only_tree() {
  // Built on first use and shared by all read-only tests. Folders come before what they hold, so a
  // factory can create the items in order. Several cases spell out these names and contents, so a
  // change here must be followed there.
  static const std::vector<ConformanceItem> tree = {
      {"a.txt", false, "hello", kSomeTime}, {"d", true, "", std::nullopt},
      {"d/e", true, "", std::nullopt},      {"d/e/deep", false, "12345", std::nullopt},
      {"d/x", false, "1", std::nullopt},    {"digits", false, "0123456789", std::nullopt},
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
  // There is no way out for servers with their own times here: "a.txt" must show the time given in
  // the tree, cut to the backend's granularity.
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
  // Offset 99 lies far past the end and must read as empty, just like 10. The writable case does
  // not ask for this.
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
  // Opening a folder for reading must fail, but the kind of the error is left open.
  EXPECT_FALSE(b.open_read(join(s.root, "d"), 0, kNoCancel));
}

void read_only_refuses_every_change(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  // What the backend says it offers is checked first, then each change is tried, so that the
  // capabilities and the behaviour cannot disagree.
  const BackendCaps caps = b.capabilities();
  for (BackendOp op : {BackendOp::List, BackendOp::Stat, BackendOp::Read, BackendOp::Walk})
    EXPECT_TRUE(caps.offers(op));
  for (BackendOp op : {BackendOp::Write, BackendOp::MakeDir, BackendOp::Remove, BackendOp::Rename,
                       BackendOp::SetModified})
    EXPECT_FALSE(caps.offers(op));
  const std::string a = join(s.root, "a.txt");
  // The sources named here exist and the destinations are free, so neither a missing item nor a
  // namesake can be the reason for a refusal. All the calls run before the first check.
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
  // The refusals must also have had no effect: same names, same content.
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
  auto before = walk(
      root_of(s), {},
      [&](const WalkItem&) {
        // The callback would let the walk go on, so a count of 0 shows that the token stopped it
        // before the first item.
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
  // Derived from the tree itself, so an item added there is expected here without further changes.
  // It now gives six entries: three folders or files at the top and three below "d".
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

void read_only_version_stamps_hold(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  const std::string a = join(s.root, "a.txt");
  auto first = b.version_stamp(a, kNoCancel);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->meta.size, 5u);
  EXPECT_EQ(first->meta.modified, truncated(b, kSomeTime));
  // A read and a listing between the two stamps, since neither may change what the stamp says.
  ASSERT_TRUE(read_from(b, a));
  ASSERT_TRUE(list(b, s.root));
  auto again = b.version_stamp(a, kNoCancel);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(same_stamp(*first, *again));
  auto none = b.version_stamp(join(s.root, "nope"), kNoCancel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, io_kind::kNotFound) << none.error().message;
}

// Several threads list, stat and read one location at once (a panel, a search and a copy).
void read_only_concurrent_reads(ConformanceSubject& s) {
  FileBackend& b = *s.backend;
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  const std::string digits = "0123456789";
  auto work = [&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      // Spreads the threads over different offsets: thread 3 in round 2 starts at 5 and must read
      // "56789". The modulo keeps the offset inside the ten digits if the constants grow.
      const std::uint64_t offset = (t + r) % digits.size();
      EXPECT_EQ(read_from(b, join(s.root, "digits"), offset).value_or("?"), digits.substr(offset));
      EXPECT_EQ(names_in(b, join(s.root, "d")), (Names{"e", "x"}));
      auto st = b.stat(join(s.root, "d/e/deep"), true, kNoCancel);
      EXPECT_TRUE(st && st->size == 5u);
      EXPECT_EQ(read_from(b, join(s.root, "d/e/deep")).value_or("?"), "12345");
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (auto& th : threads) th.join();
}

// Mostly its own versions of the cases, since the ones above write their fixtures first. The
// missing-folder case writes nothing and serves both tables.
constexpr Case kReadOnlyCases[] = {
    {"ListsNamesKindsSizesAndTimes", read_only_lists_names_kinds_sizes_and_times},
    {"MissingFolderListsAsNotFound", missing_folder_lists_as_not_found},
    {"ReadsFromAnOffsetToTheEnd", read_only_reads_from_an_offset_to_the_end},
    {"ErrorsByKind", read_only_errors_by_kind},
    {"RefusesEveryChange", read_only_refuses_every_change},
    {"CancelStopsListingAndWalk", read_only_cancel_stops_listing_and_walk},
    {"WalkVisitsEverythingBelow", read_only_walk_visits_everything_below},
    {"VersionStampsHold", read_only_version_stamps_hold},
    {"ConcurrentReads", read_only_concurrent_reads},
};

// Differs from ConformanceTest in what the factory is given: the tree it must provide. The root is
// therefore not checked for being empty.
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
  // A suite called "Zip" shows up as "ZipConformance". Both tables hold cases of the same name, so
  // a backend registered with both needs two suite names to keep them apart.
  const std::string suite_name = std::string(suite) + "Conformance";
  for (const Case& c : kReadOnlyCases) {
    ::testing::RegisterTest(suite_name.c_str(), c.name, nullptr, nullptr, __FILE__, __LINE__,
                            [factory, run = c.run]() -> ::testing::Test* {
                              // GTest takes ownership of the test and deletes it after the run.
                              // The lambda keeps its own copies of the factory and the function
                              // pointer, because it is called long after this function has
                              // returned.
                              return new ReadOnlyConformanceTest(factory, run);
                            });
  }
}

// Must be called before RUN_ALL_TESTS, as GTest runs only what is registered by then. The factory
// is copied into each test, so it has to stay callable many times over.
void register_backend_conformance(std::string_view suite, ConformanceFactory factory) {
  const std::string suite_name = std::string(suite) + "Conformance";
  for (const Case& c : kCases) {
    ::testing::RegisterTest(
        suite_name.c_str(), c.name, nullptr, nullptr, __FILE__, __LINE__,
        [factory, run = c.run]() -> ::testing::Test* { return new ConformanceTest(factory, run); });
  }
}

}  // namespace tw::fs
