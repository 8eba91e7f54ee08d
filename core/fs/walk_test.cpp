/*
 * Runs `walk` over small trees and compares what its callbacks saw with hand-written lists. The
 * tree used by most tests exists twice, on disk and in an in-memory backend, so one expectation
 * can be held against both. A recording visitor turns each visit into a string. Full sequences are
 * compared on the in-memory backend, which lists in insertion order, while results from disk or
 * from several workers are sorted or compared by position. Links at the root, swapped folders,
 * mounts and inode identity are tested on disk, and broken listings and folder hand-offs in
 * memory.
 */
#include "core/fs/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "platform/linux/test_dirs.h"

namespace tw::fs {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;
namespace stdfs = std::filesystem;

// There is no default case, so a compiler that warns about enums can point out a kind added later.
// A value outside the listed kinds falls through to "?".
const char* kind_name(WalkKind k) {
  switch (k) {
    case WalkKind::File:
      return "file";
    case WalkKind::Folder:
      return "dir";
    case WalkKind::Link:
      return "link";
    case WalkKind::MountPoint:
      return "mount";
    case WalkKind::Other:
      return "other";
  }
  return "?";
}

// What a walk visited, in order: "<relative path>:<kind>[:post]".
struct Seen {
  // Guards `items` while a walk with several workers calls the visitor from more than one thread.
  std::mutex mu;
  std::vector<std::string> items;

  // The returned visitor holds a pointer to this object, so the object must stay in place until
  // the walk has returned.
  TreeVisitor visitor() {
    return [this](const WalkItem& item) {
      std::string s = std::string(item.relative_path()) + ":" + kind_name(item.kind);
      // A folder visited both before and after its contents gives two different strings, such as
      // "sub:dir" and "sub:dir:post", so the two visits can be told apart in the expected lists.
      if (item.after_contents) s += ":post";
      std::lock_guard lock(mu);
      items.push_back(std::move(s));
      return WalkAction::Continue;
    };
  }
  // Reads `items` without the lock, so call it once the walk has returned. It sorts a copy, which
  // leaves `items` in visit order for tests that check positions.
  std::vector<std::string> sorted() {
    auto out = items;
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A backend held in memory: folders list what they were given, in that order, and an error
// given for a folder ends its listing.
class FakeBackend final : public FileBackend {
 public:
  // The bare index creates an empty listing if there is none and keeps an existing one. A folder
  // without an entry cannot be opened, so even an empty folder needs this.
  void folder(const std::string& path) { listings_[path]; }
  // Appends without looking for duplicates, and creates the parent's listing if it is missing. A
  // folder gets a listing of its own under the joined path, so adding "sub" to "/r" makes "/r/sub"
  // openable. A symlink gets none.
  void add(const std::string& folder, const std::string& name, ItemMeta meta) {
    listings_[folder].push_back(DirItem{name, meta});
    if (meta.is_dir && !meta.is_symlink) listings_[folder + "/" + name];
  }
  // Sets the error without creating a listing. It takes effect only for a folder that has one,
  // because `read_dir` looks for the listing first.
  void fail_listing(const std::string& folder, std::string text) { errors_[folder] = text; }
  // The parent still lists the name, so a walk meets the folder as an item and then fails to open
  // it.
  void forget(const std::string& folder) { listings_.erase(folder); }

  BackendCaps capabilities() const override { return {}; }
  // There are two ways to fail here: an unknown path fails at once, as a failed open, while an
  // error given through `fail_listing` comes out of the iterator after the items. The lookup uses
  // `find`, so a walk does not add entries to the maps that its workers share.
  Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    auto it = listings_.find(std::string(path));
    if (it == listings_.end()) return fail("no such folder: " + std::string(path));
    struct Items final : DirIterator {
      std::vector<DirItem> items;
      std::optional<std::string> error;
      std::size_t at = 0;
      std::optional<Result<DirItem>> next() override {
        if (at < items.size()) return Result<DirItem>(items[at++]);
        // The exchange empties `error` as it is reported, so the next call gives the end of the
        // listing. For "/r/bad" in the error test the calls give "one", then "disk on fire", then
        // nothing.
        if (error) return Result<DirItem>(fail(*std::exchange(error, std::nullopt)));
        return std::nullopt;
      }
    };
    auto items = std::make_unique<Items>();
    // The iterator gets its own copy of the items, so later changes to the fake do not reach a
    // listing already begun.
    items->items = it->second;
    if (auto e = errors_.find(it->first); e != errors_.end()) items->error = e->second;
    return cancellable(std::move(items), cancel);
  }
  // This and the operations below answer with an error, so a walk over the fake has to get
  // everything it reports from `read_dir`.
  Result<ItemMeta> stat(std::string_view, bool, const CancelToken&) override {
    return fail("unused");
  }
  Result<ItemStamp> version_stamp(std::string_view, const CancelToken&) override {
    return fail("unused");
  }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t, const CancelToken&) override {
    return fail("unused");
  }
  Result<BackendWriterPtr> create_write(std::string_view, bool, const CancelToken&) override {
    return fail("unused");
  }
  Result<void> create_dir(std::string_view, const CancelToken&) override { return fail("unused"); }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return fail("unused"); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return fail("unused"); }
  Result<void> rename(std::string_view, std::string_view, RenameMode, const CancelToken&) override {
    return fail("unused");
  }
  Result<void> set_modified(std::string_view, FileTime, const CancelToken&) override {
    return fail("unused");
  }

 private:
  // Keyed by full path. An empty vector is a folder with nothing in it, a missing key is a folder
  // that cannot be opened, and the vector's order is the order of listing.
  std::map<std::string, std::vector<DirItem>> listings_;
  std::map<std::string, std::string> errors_;
};

// No hidden flag is set here, not even for ".hidden", yet the behaviour table expects that item to
// be left out of the fake's walk as well.
ItemMeta file_meta(std::uint64_t size) {
  ItemMeta m;
  m.size = size;
  m.size_known = true;
  return m;
}
ItemMeta folder_meta() {
  ItemMeta m;
  m.is_dir = true;
  return m;
}
// `is_dir` is not set, and `add` gives no listing to a symlink, so there is nothing behind the
// link to enter.
ItemMeta link_meta() {
  ItemMeta m;
  m.is_symlink = true;
  return m;
}

// The same tree on disk and in the fake: a.txt, .hidden, sub/b.txt, sub/deeper/c.txt and a link
// to a folder outside the tree.
struct Trees {
  // Must stay above `local_root`, whose initializer uses it: members are initialized in the order
  // they are declared.
  TempDir dir;
  std::string local_root = dir / "tree";
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();

  // Both halves must be changed together. The sizes given to the fake are the lengths of the texts
  // on disk, such as 3 for "abc".
  Trees() {
    stdfs::create_directories(dir / "tree/sub/deeper");
    stdfs::create_directories(dir / "outside");
    // This name would turn up among the visited items if a walk followed the link out of the tree.
    write_text(dir / "outside/secret", "s");
    write_text(dir / "tree/a.txt", "abc");
    write_text(dir / "tree/.hidden", "h");
    write_text(dir / "tree/sub/b.txt", "bb");
    write_text(dir / "tree/sub/deeper/c.txt", "c");
    // A non-fatal check, because googletest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/link").c_str()), 0);

    fake->folder("/r");
    fake->add("/r", "a.txt", file_meta(3));
    fake->add("/r", ".hidden", file_meta(1));
    fake->add("/r", "sub", folder_meta());
    fake->add("/r/sub", "b.txt", file_meta(2));
    fake->add("/r/sub", "deeper", folder_meta());
    fake->add("/r/sub/deeper", "c.txt", file_meta(1));
    // Added after "sub" on purpose: the tests of exact sequence expect the link as the last item
    // of the root.
    fake->add("/r", "link", link_meta());
  }

  // Each call makes a new local backend but hands out the same fake, so what a test changes in the
  // fake shows in later walks.
  std::vector<std::pair<std::string, ResolvedPath>> roots() {
    return {{"local", {make_local_backend(), local_root}}, {"fake", {fake, "/r"}}};
  }
};

TEST(Walk, BehaviourTableOnEveryBackend) {
  struct Case {
    const char* name;
    WalkOptions options;
    std::vector<std::string> expected;  // sorted
  };
  // Starts from default options, so a case spells out just what it changes.
  auto with = [](auto change) {
    WalkOptions o;
    change(o);
    return o;
  };
  // Written in byte order to match `sorted()`. As '/' sorts before ':', "sub/deeper/c.txt:file"
  // comes before "sub/deeper:dir", and that before "sub:dir". The root itself is not among the
  // visited items.
  const std::vector<std::string> everything = {
      ".hidden:file",          "a.txt:file",     "link:link", "sub/b.txt:file",
      "sub/deeper/c.txt:file", "sub/deeper:dir", "sub:dir"};
  // Depth counts from the root's own items, which are at 1. With a limit of 1 "sub" is therefore
  // visited but not entered, and with 2 "sub/deeper" is visited while "c.txt" below it, at 3, is
  // not.
  const std::vector<Case> cases = {
      {"everything, links not followed", {}, everything},
      {"parallel workers see the same", with([](WalkOptions& o) { o.workers = 4; }), everything},
      {"hidden left out",
       with([](WalkOptions& o) { o.include_hidden = false; }),
       {"a.txt:file", "link:link", "sub/b.txt:file", "sub/deeper/c.txt:file", "sub/deeper:dir",
        "sub:dir"}},
      {"depth 1",
       with([](WalkOptions& o) { o.max_depth = 1; }),
       {".hidden:file", "a.txt:file", "link:link", "sub:dir"}},
      {"depth 2 on workers",
       with([](WalkOptions& o) {
         o.max_depth = 2;
         o.workers = 3;
       }),
       {".hidden:file", "a.txt:file", "link:link", "sub/b.txt:file", "sub/deeper:dir", "sub:dir"}},
      {"post order",
       with([](WalkOptions& o) { o.order = WalkOrder::Post; }),
       {".hidden:file", "a.txt:file", "link:link", "sub/b.txt:file", "sub/deeper/c.txt:file",
        "sub/deeper:dir:post", "sub:dir:post"}},
      {"pre and post order",
       with([](WalkOptions& o) { o.order = WalkOrder::PreAndPost; }),
       {".hidden:file", "a.txt:file", "link:link", "sub/b.txt:file", "sub/deeper/c.txt:file",
        "sub/deeper:dir", "sub/deeper:dir:post", "sub:dir", "sub:dir:post"}},
      {"breadth first, depth 2",
       with([](WalkOptions& o) {
         // "sub/deeper" lies at the depth limit and is not entered, and in breadth order it then
         // gets no ":post" visit. Pre-and-post order differs: there such a folder is left at once,
         // with both visits.
         o.order = WalkOrder::Breadth;
         o.max_depth = 2;
       }),
       {".hidden:file", "a.txt:file", "link:link", "sub/b.txt:file", "sub/deeper:dir", "sub:dir",
        "sub:dir:post"}},
  };
  Trees trees;
  for (auto& [backend, root] : trees.roots()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(backend + std::string(": ") + c.name);
      Seen seen;
      ASSERT_TRUE(walk(root, c.options, seen.visitor(), {}));
      // Sorted, because neither the order of a folder on disk nor that of parallel workers is
      // fixed.
      EXPECT_EQ(seen.sorted(), c.expected);
    }
  }
}

// Checks relative positions rather than a full list, since the order of siblings on disk can
// differ from one file system to another.
TEST(Walk, PostOrderVisitsAFolderAfterItsContents) {
  Trees trees;
  for (auto& [backend, root] : trees.roots()) {
    SCOPED_TRACE(backend);
    Seen seen;
    WalkOptions o;
    o.order = WalkOrder::Post;
    ASSERT_TRUE(walk(root, o, seen.visitor(), {}));
    // Gives the size of `items` for a string that was not visited, so a missing left-hand entry
    // fails its EXPECT_LT.
    auto at = [&](const std::string& s) {
      return std::find(seen.items.begin(), seen.items.end(), s) - seen.items.begin();
    };
    EXPECT_LT(at("sub/deeper/c.txt:file"), at("sub/deeper:dir:post"));
    EXPECT_LT(at("sub/deeper:dir:post"), at("sub:dir:post"));
    EXPECT_LT(at("sub/b.txt:file"), at("sub:dir:post"));
  }
}

// The exact order of the orders that keep one, on the fake (which lists in the order given):
// a.txt, .hidden, sub (b.txt, deeper (c.txt)), link.
TEST(Walk, OrdersVisitInTheirSequence) {
  struct Case {
    const char* name;
    WalkOptions options;
    std::vector<std::string> expected;
    std::vector<std::string> left_out;  // "<folder>=<count>"
  };
  // Shared by the callbacks of all cases, which hold it by reference. It has to outlive them and
  // is cleared before each walk.
  std::vector<std::string> left_out;
  auto with = [&](auto change) {
    WalkOptions o;
    change(o);
    // Set for every case, also those that cut nothing, so an unexpected report of left-out items
    // fails them too.
    o.breadth.on_left_out = [&](const WalkItem& folder, std::size_t n) {
      left_out.push_back(std::string(folder.relative_path()) + "=" + std::to_string(n));
    };
    return o;
  };
  auto by_name_descending = [](std::vector<WalkItem>& items) {
    std::sort(items.begin(), items.end(),
              [](const WalkItem& a, const WalkItem& b) { return a.name() > b.name(); });
  };
  const std::vector<Case> cases = {
      {"pre and post",
       with([](WalkOptions& o) { o.order = WalkOrder::PreAndPost; }),
       {"a.txt:file", ".hidden:file", "sub:dir", "sub/b.txt:file", "sub/deeper:dir",
        "sub/deeper/c.txt:file", "sub/deeper:dir:post", "sub:dir:post", "link:link"},
       {}},
      {"pre and post, a folder at the depth limit is left at once",
       with([](WalkOptions& o) {
         o.order = WalkOrder::PreAndPost;
         o.max_depth = 2;
       }),
       {"a.txt:file", ".hidden:file", "sub:dir", "sub/b.txt:file", "sub/deeper:dir",
        "sub/deeper:dir:post", "sub:dir:post", "link:link"},
       {}},
      {"breadth first: a folder's own items, then it is left, then the next level",
       with([](WalkOptions& o) { o.order = WalkOrder::Breadth; }),
       {"a.txt:file", ".hidden:file", "sub:dir", "link:link", "sub/b.txt:file", "sub/deeper:dir",
        "sub:dir:post", "sub/deeper/c.txt:file", "sub/deeper:dir:post"},
       {}},
      {"breadth first, arranged and cut per folder",
       with([&](WalkOptions& o) {
         // The root arranged by descending name is sub, link, a.txt, .hidden. Its limit of 2 keeps
         // the first two and reports "=2", the root's relative path being empty. In "sub" the
         // limit of 1 keeps "deeper" and leaves out "b.txt", hence "sub=1". "deeper" holds a
         // single item, so nothing is reported for it.
         o.order = WalkOrder::Breadth;
         o.breadth.arrange = by_name_descending;
         o.breadth.limit = [](const WalkItem& folder) -> std::size_t {
           return folder.depth == 0 ? 2 : 1;
         };
       }),
       {"sub:dir", "link:link", "sub/deeper:dir", "sub:dir:post", "sub/deeper/c.txt:file",
        "sub/deeper:dir:post"},
       {"=2", "sub=1"}},
      {"breadth first, a folder read only so far",
       with([&](WalkOptions& o) {
         o.order = WalkOrder::Breadth;
         // The read limit applies before the arranging: with all four items read, "sub" would come
         // first, but only "a.txt" was read. Items that were not read are not reported as left
         // out.
         o.breadth.read_limit = 1;
         o.breadth.arrange = by_name_descending;
       }),
       {"a.txt:file"},
       {}},
  };
  Trees trees;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    left_out.clear();
    Seen seen;
    ASSERT_TRUE(walk({trees.fake, "/r"}, c.options, seen.visitor(), {}));
    EXPECT_EQ(seen.items, c.expected);
    EXPECT_EQ(left_out, c.left_out);
  }
}

// Both visits of a folder pair up: one that cannot be opened is still left (after its error), one
// skipped on its first visit is not; and a stop ends the walk without the visits still owed.
TEST(Walk, VisitsAfterContentsPairWithTheEnteredFolders) {
  for (WalkOrder order : {WalkOrder::PreAndPost, WalkOrder::Breadth}) {
    SCOPED_TRACE(order == WalkOrder::Breadth ? "breadth" : "pre and post");
    Trees trees;
    // "deeper" stays listed in "sub", so it is visited as a folder before its opening fails.
    trees.fake->forget("/r/sub/deeper");
    std::vector<std::string> trace;
    WalkOptions o;
    o.order = order;
    // Answering true lets the walk go on after the error, which the later ":post" visit depends
    // on.
    o.on_error = [&](const WalkError& e) {
      trace.push_back("error " + e.path);
      return true;
    };
    auto visit = [&](WalkAction on_link) {
      // `on_link` is captured by value because it is a parameter of `visit` and is gone once
      // `visit` returns. `trace` outlives the walks and is shared by reference.
      return [&trace, on_link](const WalkItem& item) {
        if (item.kind == WalkKind::File) return WalkAction::Continue;
        trace.push_back(std::string(item.relative_path()) + (item.after_contents ? ":post" : ""));
        return item.kind == WalkKind::Link ? on_link : WalkAction::Continue;
      };
    };
    ASSERT_TRUE(walk({trees.fake, "/r"}, o, visit(WalkAction::Continue), {}));
    auto at = [&](const std::string& s) {
      return std::find(trace.begin(), trace.end(), s) - trace.begin();
    };
    EXPECT_LT(at("sub/deeper"), at("error /r/sub/deeper"));
    EXPECT_LT(at("error /r/sub/deeper"), at("sub/deeper:post"));
    // An absent entry gets the position `trace.size()`, which would satisfy the comparison above.
    // This check shows that the visit did take place.
    EXPECT_NE(at("sub/deeper:post"), static_cast<std::ptrdiff_t>(trace.size()));

    trace.clear();
    // This visitor records files as well, so the list below is complete: a "sub:post" or anything
    // from inside "sub" would show up in it.
    ASSERT_TRUE(walk({trees.fake, "/r"}, o,
                     [&](const WalkItem& item) {
                       trace.push_back(std::string(item.relative_path()) +
                                       (item.after_contents ? ":post" : ""));
                       return item.name() == "sub" ? WalkAction::SkipFolder : WalkAction::Continue;
                     },
                     {}));
    EXPECT_EQ(trace, (std::vector<std::string>{"a.txt", ".hidden", "sub", "link"}));

    trace.clear();
    // Gives the walk something after the link, so that a stop that did not work would show "zz".
    // In breadth order "sub:post" is still owed at that moment too, and must not come.
    trees.fake->add("/r", "zz", folder_meta());
    ASSERT_TRUE(walk({trees.fake, "/r"}, o, visit(WalkAction::Stop), {}));
    EXPECT_EQ(trace.back(), "link");
  }
}

TEST(Walk, ItemRecordsCarryMetaAndLocalIdentity) {
  Trees trees;
  std::map<std::string, WalkItem> items;
  ASSERT_TRUE(walk({make_local_backend(), trees.local_root}, {},
                   [&](const WalkItem& item) {
                     // Stores a copy of the record, which the checks below read after the walk has
                     // ended.
                     items[std::string(item.relative_path())] = item;
                     return WalkAction::Continue;
                   },
                   {}));
  const WalkItem& c = items.at("sub/deeper/c.txt");
  EXPECT_EQ(c.path, trees.dir / "tree/sub/deeper/c.txt");
  EXPECT_EQ(c.name(), "c.txt");
  // "sub" is at depth 1, "sub/deeper" at 2 and the file at 3.
  EXPECT_EQ(c.depth, 3u);
  EXPECT_EQ(c.meta.size, 1u);
  EXPECT_TRUE(c.meta.modified.has_value());
  struct stat st {};
  // `lstat` gives the device and inode independently of the walk, and does not follow a link
  // standing at the path.
  ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
  ASSERT_TRUE(c.identity);
  EXPECT_EQ(c.identity->inode, st.st_ino);
  EXPECT_EQ(c.identity->device, st.st_dev);
  ASSERT_TRUE(c.parent);
  // The walk is over by now, yet the parent kept by the copied record still has a descriptor that
  // is not negative.
  EXPECT_GE(c.parent->descriptor(), 0);
  EXPECT_TRUE(items.at("link").meta.is_symlink);
  EXPECT_TRUE(items.at(".hidden").meta.hidden);
}

// Without details a local walk tells kinds only; asked for file sizes it has each file's size too.
TEST(Walk, LocalWalkWithoutDetailsGivesFileSizesWhenAsked) {
  Trees trees;
  for (bool sizes : {false, true}) {
    SCOPED_TRACE(sizes ? "file sizes" : "kinds only");
    WalkOptions o;
    // Without details the sizes stay 0 unless `file_sizes` asks for them, and then only files get
    // one: the link and the folders show 0 in both rounds.
    o.details = false;
    o.file_sizes = sizes;
    std::map<std::string, std::string> seen;
    ASSERT_TRUE(walk({make_local_backend(), trees.local_root}, o,
                     [&](const WalkItem& item) {
                       seen[std::string(item.relative_path())] =
                           std::string(kind_name(item.kind)) + ":" + std::to_string(item.meta.size);
                       return WalkAction::Continue;
                     },
                     {}));
    const std::map<std::string, std::string> expected = {
        {".hidden", sizes ? "file:1" : "file:0"},
        {"a.txt", sizes ? "file:3" : "file:0"},
        {"link", "link:0"},
        {"sub", "dir:0"},
        {"sub/b.txt", sizes ? "file:2" : "file:0"},
        {"sub/deeper", "dir:0"},
        {"sub/deeper/c.txt", sizes ? "file:1" : "file:0"}};
    EXPECT_EQ(seen, expected);
  }
}

TEST(Walk, VisitorStopsAndSkipsFolders) {
  Trees trees;
  for (auto& [backend, root] : trees.roots()) {
    SCOPED_TRACE(backend);
    std::vector<std::string> seen;
    ASSERT_TRUE(walk(root, {},
                     [&](const WalkItem& item) {
                       seen.emplace_back(item.relative_path());
                       return item.name() == "sub" ? WalkAction::SkipFolder : WalkAction::Continue;
                     },
                     {}));
    // "sub" itself is visited, since skipping is the answer to its visit; no path below it may
    // appear.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& s) { return s.starts_with("sub/"); }),
              0);
    int visits = 0;
    ASSERT_TRUE(walk(
        root, {},
        [&](const WalkItem&) { return ++visits == 2 ? WalkAction::Stop : WalkAction::Continue; },
        {}));
    EXPECT_EQ(visits, 2);
  }
}

TEST(Walk, CancelEndsTheWalkWithTheCancelledError) {
  Trees trees;
  for (auto& [backend, root] : trees.roots()) {
    for (unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(backend + " workers " + std::to_string(workers));
      CancelSource source;
      int visits = 0;
      WalkOptions o;
      o.workers = workers;
      auto r = walk(
          root, o,
          [&](const WalkItem&) {
            // Cancels from inside the first visit. The count must stay at 1 with four workers too,
            // so not even the next item of the same folder may follow.
            if (++visits == 1) source.cancel();
            return WalkAction::Continue;
          },
          source.token());
      // Cancelling makes the walk fail, unlike a visitor's Stop, which ends it as a success.
      ASSERT_FALSE(r);
      EXPECT_TRUE(is_cancelled(r.error()));
      EXPECT_EQ(visits, 1);
    }
  }
}

TEST(Walk, ErrorPolicyReportsAndGoesOnOrStops) {
  // A plain pointer for filling the fake; the shared pointer below owns it.
  FakeBackend* fake = nullptr;
  auto backend = std::make_shared<FakeBackend>();
  fake = backend.get();
  fake->folder("/r");
  fake->add("/r", "bad", folder_meta());
  fake->add("/r/bad", "one", file_meta(1));
  // The listing breaks after "one", so that file is still visited and the error follows it.
  fake->fail_listing("/r/bad", "disk on fire");
  fake->add("/r", "good", folder_meta());
  fake->add("/r/good", "two", file_meta(2));
  fake->add("/r", "gone", folder_meta());
  fake->forget("/r/gone");
  fake->fail_listing("/r", "after the last item");
  // "gone" is listed but has no listing of its own: its open fails.
  const ResolvedPath root{backend, "/r"};

  std::vector<std::string> errors;
  Seen seen;
  WalkOptions report;
  report.on_error = [&](const WalkError& e) {
    // The stage is written as a number: 0 for the folder that could not be opened, 1 for a listing
    // that broke off.
    errors.push_back(e.path + "|" + e.error.message + "|" +
                     std::to_string(static_cast<int>(e.stage)));
    return true;
  };
  ASSERT_TRUE(walk(root, report, seen.visitor(), {}));
  // "gone" is among the visited items although it cannot be opened, and the folders of the root
  // are entered in spite of the error at the end of the root's own listing.
  EXPECT_EQ(seen.sorted(), (std::vector<std::string>{"bad/one:file", "bad:dir", "gone:dir",
                                                     "good/two:file", "good:dir"}));
  // In byte order '/' comes before '|', which puts the root's own error last.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors,
            (std::vector<std::string>{"/r/bad|disk on fire|1", "/r/gone|no such folder: /r/gone|0",
                                      "/r|after the last item|1"}));

  WalkOptions stop;
  stop.errors = WalkOptions::Errors::Stop;
  auto r = walk(root, stop, [](const WalkItem&) { return WalkAction::Continue; }, {});
  ASSERT_FALSE(r);
  // "bad" is entered before the root's listing has reached its end, so its error comes first and
  // the root's "after the last item" is not the one returned.
  EXPECT_EQ(r.error().message, "disk on fire");

  // An on_error that answers false ends the walk as a success.
  int heard = 0;
  WalkOptions enough;
  // The first call raises `heard` to 1, and 1 < 1 is false, so the first error already ends the
  // walk.
  enough.on_error = [&](const WalkError&) { return ++heard < 1; };
  EXPECT_TRUE(walk(root, enough, [](const WalkItem&) { return WalkAction::Continue; }, {}));
  EXPECT_EQ(heard, 1);

  auto missing =
      walk({backend, "/nowhere"}, {}, [](const WalkItem&) { return WalkAction::Continue; }, {});
  ASSERT_FALSE(missing);
  // A root that cannot be opened makes the walk itself fail with the backend's message, even under
  // default options.
  EXPECT_EQ(missing.error().message, "no such folder: /nowhere");
}

TEST(Walk, LocalRootRules) {
  Trees trees;
  auto local = make_local_backend();
  auto noop = [](const WalkItem&) { return WalkAction::Continue; };
  // The link stands beside the tree, not in it, so it does not add to the items counted below.
  ASSERT_EQ(::symlink(trees.local_root.c_str(), (trees.dir / "root-link").c_str()), 0);

  // A link at the root is refused unless asked for.
  EXPECT_FALSE(walk({local, trees.dir / "root-link"}, {}, noop, {}));
  WalkOptions follow;
  follow.follow_root_link = true;
  Seen seen;
  ASSERT_TRUE(walk({local, trees.dir / "root-link"}, follow, seen.visitor(), {}));
  // Four items in the root, two in "sub" and one in "sub/deeper". Following the root link does not
  // extend to the link inside the tree: entering that would add "secret" as an eighth.
  EXPECT_EQ(seen.items.size(), 7u);

  // Another folder in the root's place since the caller looked.
  struct stat st {};
  ASSERT_EQ(::lstat((trees.dir / "outside").c_str(), &st), 0);
  WalkOptions expect;
  // This is the identity of "outside". Walking the tree with it must fail, while walking "outside"
  // itself with the same options succeeds.
  expect.expected_root = ItemIdentity{st.st_dev, st.st_ino};
  auto r = walk({local, trees.local_root}, expect, noop, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("os error"), std::string::npos);
  EXPECT_TRUE(walk({local, trees.dir / "outside"}, expect, noop, {}));

  EXPECT_FALSE(walk({local, "relative/path"}, {}, noop, {}));
  EXPECT_FALSE(walk({local, trees.dir / "tree/a.txt"}, {}, noop, {}));
}

TEST(Walk, LocalFolderSwappedForALinkIsNotFollowed) {
  Trees trees;
  for (auto order : {WalkOrder::Pre, WalkOrder::Post}) {
    // The previous round left a link where "sub" was, so the tree is built afresh. `remove_all`
    // deletes a link itself and not what it points to, so "outside/secret" survives for the next
    // round.
    stdfs::remove_all(trees.dir / "tree");
    stdfs::create_directories(trees.dir / "tree/sub");
    write_text(trees.dir / "tree/sub/b.txt", "b");
    WalkOptions o;
    o.order = order;
    std::vector<WalkError> errors;
    o.on_error = [&](const WalkError& e) {
      errors.push_back(e);
      return true;
    };
    // Called between the listing of a folder and its opening, which is the moment the test needs
    // for the swap.
    o.before_opening_folder = [&](std::string_view path) {
      // The folder is listed as a folder; by the time it is opened a link stands there.
      stdfs::rename(std::string(path), trees.dir / "moved-away");
      ASSERT_EQ(::symlink((trees.dir / "outside").c_str(), std::string(path).c_str()), 0);
    };
    Seen seen;
    ASSERT_TRUE(walk({make_local_backend(), trees.local_root}, o, seen.visitor(), {}));
    for (const auto& s : seen.items) EXPECT_EQ(s.find("secret"), std::string::npos) << s;
    // The swapped folder must be reported, once and as a failed open, and not be passed over in
    // silence.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].path, trees.dir / "tree/sub");
    EXPECT_EQ(errors[0].stage, WalkErrorStage::Open);
    // The moved folder holds a file, and renaming a folder onto one that is not empty fails, so it
    // has to go before the next round.
    stdfs::remove_all(trees.dir / "moved-away");
  }
}

TEST(Walk, LocalMountsAreNotEntered) {
  TempDir dir;
  stdfs::create_directories(dir / "tree/mnt");
  // Where the mount cannot be made, the test is skipped with the reason given.
  if (auto reason = tw::testing::mount_tmpfs(dir / "tree/mnt")) GTEST_SKIP() << *reason;
  // Declared after `dir`, so it is destroyed before it.
  tw::testing::Unmount unmount{dir / "tree/mnt"};
  // Written after mounting, so the file lands in the mounted file system and not in the folder
  // beneath it.
  write_text(dir / "tree/mnt/inside", "i");
  write_text(dir / "tree/beside", "b");
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    WalkOptions o;
    o.workers = workers;
    Seen seen;
    ASSERT_TRUE(walk({make_local_backend(), dir / "tree"}, o, seen.visitor(), {}));
    EXPECT_EQ(seen.sorted(), (std::vector<std::string>{"beside:file", "mnt:mount"}));
  }
  // A mount point as the root is walked: the walk stays on the root's own file system.
  Seen seen;
  ASSERT_TRUE(walk({make_local_backend(), dir / "tree/mnt"}, {}, seen.visitor(), {}));
  EXPECT_EQ(seen.sorted(), (std::vector<std::string>{"inside:file"}));
}

// Grants at most `limit` extra workers at a time and remembers the most it granted at once.
struct CountingSlots final : WorkerSlots {
  explicit CountingSlots(int limit) : limit(limit) {}
  // Takes a slot with a compare-and-exchange loop. When another thread changes `taken` first, the
  // failed exchange reloads `now` and the limit is checked again, so the count cannot pass it.
  // With a limit of 2 and both taken the answer is false; with a limit of 0 it is false from the
  // start.
  bool try_take() override {
    int now = taken.load();
    do {
      if (now >= limit) return false;
    } while (!taken.compare_exchange_weak(now, now + 1));
    int high = most.load();
    // Raises the recorded peak to the count this call reached. A failed exchange reloads `high`,
    // and the loop ends as soon as another thread has stored a value at least as large.
    while (now + 1 > high && !most.compare_exchange_weak(high, now + 1)) {
    }
    return true;
  }
  // Call once for each `try_take` that returned true; `taken` is not checked and would otherwise
  // fall below zero.
  void give_back() override { --taken; }
  const int limit;
  std::atomic<int> taken{0}, most{0};
};

TEST(Walk, ParallelWorkersTakeSlotsAndGiveThemBack) {
  TempDir dir;
  for (int d = 0; d < 40; ++d) {
    stdfs::create_directories(dir / ("tree/d" + std::to_string(d) + "/e"));
    for (int f = 0; f < 20; ++f)
      write_text(dir / ("tree/d" + std::to_string(d) + "/e/f" + std::to_string(f)), "x");
  }
  // With a limit of 0 no extra worker is granted, and the walk must still visit all 40 * 20 = 800
  // files.
  for (int limit : {0, 2}) {
    SCOPED_TRACE(limit);
    CountingSlots slots(limit);
    WalkOptions o;
    o.workers = 8;
    o.slots = &slots;
    // Atomic, because the visitor may run on several workers at once.
    std::atomic<int> files{0};
    ASSERT_TRUE(walk({make_local_backend(), dir / "tree"}, o,
                     [&](const WalkItem& item) {
                       if (item.kind == WalkKind::File) ++files;
                       return WalkAction::Continue;
                     },
                     {}));
    EXPECT_EQ(files.load(), 800);
    EXPECT_LE(slots.most.load(), limit);
    // By the time the walk returns, each granted slot must have been given back.
    EXPECT_EQ(slots.taken.load(), 0);
  }
}

// The hand-off of each listed folder: on the worker that visited the folder's items, right after
// them, with the folders found in it, whose tags reach their own hand-off. A folder that could
// not be opened or read on is handed over too, after its error.
TEST(Walk, ParallelWalkHandsEachFolderOverOnceListed) {
  auto backend = std::make_shared<FakeBackend>();
  backend->folder("/r");
  for (int d = 0; d < 6; ++d) {
    const std::string sub = "/r/d" + std::to_string(d);
    backend->add("/r", "d" + std::to_string(d), folder_meta());
    for (int f = 0; f < 3; ++f) backend->add(sub, "f" + std::to_string(f), file_meta(1));
    backend->add(sub, "e", folder_meta());
    backend->add(sub + "/e", "g", file_meta(1));
  }
  backend->add("/r", "top", file_meta(1));
  backend->add("/r", "gone", folder_meta());
  backend->forget("/r/gone");
  // The error follows the four items of "d2", so its sub-folder "e" has been found by then and
  // still gets a hand-off of its own.
  backend->fail_listing("/r/d2", "disk on fire");

  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    std::mutex mu;
    // What each thread visited, heard or was handed since its last hand-off.
    std::map<std::thread::id, std::vector<std::string>> pending;
    // Tags by relative path. The root starts the map with 0, the tag its hand-off is expected to
    // carry.
    std::map<std::string, std::uint64_t> tags{{"", 0}};
    std::vector<std::string> listed, problems;
    WalkOptions o;
    o.workers = workers;
    o.on_error = [&](const WalkError& e) {
      std::lock_guard lock(mu);
      pending[std::this_thread::get_id()].push_back("error " + e.path);
      return true;
    };
    o.on_folder_listed = [&](const WalkItem& folder, std::span<WalkItem> found) {
      std::lock_guard lock(mu);
      const std::string at(folder.relative_path());
      std::vector<std::string> expected;
      if (at.empty()) expected = {"d0", "d1", "d2", "d3", "d4", "d5", "top", "gone"};
      // A length of 2 matches "d0" to "d5" but not paths such as "d0/e", which the next check
      // handles.
      if (at.starts_with('d') && at.size() == 2)
        expected = {at + "/f0", at + "/f1", at + "/f2", at + "/e"};
      if (at.ends_with("/e")) expected = {at + "/g"};
      // "gone" cannot be opened; "d2" cannot be read on after its items.
      if (at == "gone" || at == "d2") expected.push_back("error /r/" + at);
      auto& got = pending[std::this_thread::get_id()];
      // The order counts as well. If another worker had visited some of the items, or this one had
      // taken up another folder in between, the two lists would differ.
      if (got != expected) problems.push_back("items of '" + at + "'");
      got.clear();
      // Testing `contains` first keeps the index from inserting an entry. The check also fails for
      // a folder handed over before the one it was found in.
      if (!tags.contains(at) || tags[at] != folder.tag) problems.push_back("tag of '" + at + "'");
      for (WalkItem& sub : found) {
        if (sub.kind != WalkKind::Folder) problems.push_back("found a non-folder");
        // Each folder found adds an entry to `tags`, so the numbers differ: the first gets 100 + 1
        // = 101. The tag is written through the span into the walk's own record, and must come
        // back when this folder is handed over.
        sub.tag = 100 + tags.size();
        tags[std::string(sub.relative_path())] = sub.tag;
      }
      listed.push_back(at);
    };
    ASSERT_TRUE(walk({backend, "/r"}, o,
                     [&](const WalkItem& item) {
                       std::lock_guard lock(mu);
                       pending[std::this_thread::get_id()].emplace_back(item.relative_path());
                       return WalkAction::Continue;
                     },
                     {}));
    EXPECT_EQ(problems, std::vector<std::string>{});
    // Sorted, since workers may finish folders in varying order. The list still shows a folder
    // handed over twice or not at all.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"", "d0", "d0/e", "d1", "d1/e", "d2", "d2/e", "d3",
                                                "d3/e", "d4", "d4/e", "d5", "d5/e", "gone"}));
  }
}

// A folder's siblings decide on it: the hand-off may keep a found folder out of the walk, and
// with the folders taken in the order found, each folder is listed whole and then every folder
// entered from it with everything below it, in turn (the last found first otherwise).
TEST(Walk, HandOffKeepsFoldersOutAndKeepsTheirOrder) {
  auto backend = std::make_shared<FakeBackend>();
  backend->folder("/r");
  for (const char* d : {"a", "skip", "b"}) {
    const std::string sub = std::string("/r/") + d;
    backend->add("/r", d, folder_meta());
    backend->add(sub, "f", file_meta(1));
    backend->add(sub, "in", folder_meta());
    backend->add(sub + "/in", "g", file_meta(1));
  }
  // Added last, so it is listed after the three folders. It must nevertheless be visited before
  // any of them is entered.
  backend->add("/r", "marker", file_meta(1));

  for (bool in_order : {true, false}) {
    SCOPED_TRACE(in_order);
    Seen seen;
    WalkOptions o;
    o.found_in_order = in_order;
    std::vector<std::string> listed;
    o.on_folder_listed = [&](const WalkItem& folder, std::span<WalkItem> found) {
      listed.emplace_back(folder.relative_path());
      // Only a folder listed whole knows it holds "marker" after its sub-folders.
      for (WalkItem& sub : found)
        if (sub.name() == "skip") sub.enter = false;
    };
    ASSERT_TRUE(walk({backend, "/r"}, o, seen.visitor(), {}));
    const std::vector<std::string> root_items{"a:dir", "skip:dir", "b:dir", "marker:file"};
    const std::vector<std::string> a{"a/f:file", "a/in:dir", "a/in/g:file"};
    const std::vector<std::string> b{"b/f:file", "b/in:dir", "b/in/g:file"};
    std::vector<std::string> expected = root_items;
    // The root's items come first in both rounds; then the whole of "a" and the whole of "b", or
    // the reverse when the last folder found is taken first.
    for (const auto* part : in_order ? std::vector{&a, &b} : std::vector{&b, &a})
      expected.insert(expected.end(), part->begin(), part->end());
    EXPECT_EQ(seen.items, expected);
    // A folder is handed over before the folders inside it, so "a" precedes "a/in" in both rounds.
    EXPECT_EQ(listed, in_order ? (std::vector<std::string>{"", "a", "a/in", "b", "b/in"})
                               : (std::vector<std::string>{"", "b", "b/in", "a", "a/in"}));
  }
}

}  // namespace
}  // namespace tw::fs
