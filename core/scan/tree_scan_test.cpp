/*
 * Checks both phases of the tree scan, from single helpers up to the finished JSON. The first
 * tests call the file kind lookup and the list of largest files directly. The next ones build real
 * folders on disk and run the walk, covering path lengths, missing roots, cancellation, progress
 * and very deep nesting. The last group skips the disk: the Nodes helper makes a node table by
 * hand and passes it to build_tree_report, so sizes, times and errors can be set freely. A fixed
 * reference time keeps the stale findings independent of the clock.
 */
#include "core/scan/tree_scan.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/scan/scan_testing.h"

namespace tw::scan {
namespace {

using testing::Tree;

// Less the 730 days of kStaleMs this puts the stale cutoff at 1,736,928,000,000, between the times
// of the fixture's "old" and "pics" folders.
constexpr std::uint64_t kNowMs = 1'800'000'000'000;
constexpr std::uint64_t kMiB = 1'048'576;

TEST(FileKind, ByExtension) {
  // Covers the edges of the rule: upper case is folded, only the text after the last dot counts,
  // and a leading dot, a trailing dot or an extension of more than four characters gives 7.
  const std::pair<const char*, int> cases[] = {
      {"photo.JPG", 0},  {"archive.tar.gz", 4}, {"Makefile", 7},
      {".gitignore", 7}, {"notes.markdown", 7}, {"a.c", 6},
      {"clip.WebM", 1},  {"song.flac", 2},      {"setup.msix", 5},
      {"trailing.", 7},  {"x.json", 6},         {"report.docx", 3},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(file_kind_of_name(name), kind) << name;
}

TEST(TopFiles, KeepsTheFiveLargestInListingOrder) {
  std::vector<TopFile> top;
  int n = 0;
  // After five offers the list holds 9, 9, 7, 3, 1. The 2 pushes out the 1, then the 8 pushes out
  // the 2. The two nines stay in the order they were offered, f1 before f3.
  for (std::uint64_t size : {1, 9, 3, 9, 7, 2, 8})
    offer_top_file(top, TopFile{"f" + std::to_string(n++), size, 7});
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& t : top) got.emplace_back(t.name, t.bytes);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"f1", 9}, {"f3", 9}, {"f6", 8}, {"f4", 7}, {"f2", 3}}));
}

// The report of a fixture tree, exactly as the page receives it: sparse files, times fixed,
// a link that points back at the root and a file system mounted inside the tree, neither
// entered (both count as links of the root).
TEST(TreeScan, ReportOfAFixtureTree) {
  Tree t;
  // 73,400,320 bytes here and 10 in notes.txt are the root's own 73,400,330; pics adds 5000 and
  // old 5100, which makes 73,410,430 in all.
  t.file("big.iso", 70 * kMiB, 1'780'000'000'000);
  t.file("notes.txt", 10, 1'790'000'000'000);
  t.file("pics/a.jpg", 3000, 1'770'000'000'000);
  t.file("pics/b.JPG", 2000, 1'760'000'000'000);
  t.file("old/x.mp4", 5000, 1'600'000'000'000);
  // Stale as well, but its parent is stale too, so only "old" is listed, with the 5100 bytes of
  // both.
  t.file("old/inner/y.mp3", 100, 1'500'000'000'000);
  // Both folders are counted as empty, while only "empty1" is listed.
  t.dir("empty1/nested");
  t.link("loop", ".");
  if (!t.mount("mnt")) GTEST_SKIP() << "this process may not mount a file system";

  // The number of workers can change the order of the node table, yet the report must stay the
  // same. The fixture allows this because no ranking ends in a tie: folders of equal depth differ
  // in path length, and sibling folders and files differ in size.
  for (std::size_t workers : {1, 4}) {
    TreeScanOptions options;
    options.workers = workers;
    options.now_ms = kNowMs;
    auto report = tree_scan_parallel(t.root(), options, CancelToken());
    ASSERT_TRUE(report);
    // The three child folders are far below the size threshold of 14,682 bytes but are among the
    // first eight, so the hidden counters stay 0.
    const ojson expected = ojson::parse(R"({
  "root": {"name": "scanroot", "bytes": 73410430, "files": 6, "dirs": 5, "ownFiles": 2,
    "ownBytes": 73400330, "kinds": [5000, 5000, 100, 10, 73400320, 0, 0, 0],
    "newest": 1790000000000, "err": false, "links": 2, "depth": 0,
    "topFiles": [{"name": "big.iso", "bytes": 73400320, "kind": 4},
                 {"name": "notes.txt", "bytes": 10, "kind": 3}],
    "children": [
      {"name": "old", "bytes": 5100, "files": 2, "dirs": 1, "ownFiles": 1, "ownBytes": 5000,
       "kinds": [0, 5000, 100, 0, 0, 0, 0, 0], "newest": 1600000000000, "err": false,
       "links": 0, "depth": 1, "topFiles": [{"name": "x.mp4", "bytes": 5000, "kind": 1}],
       "children": [
         {"name": "inner", "bytes": 100, "files": 1, "dirs": 0, "ownFiles": 1, "ownBytes": 100,
          "kinds": [0, 0, 100, 0, 0, 0, 0, 0], "newest": 1500000000000, "err": false,
          "links": 0, "depth": 2, "topFiles": [{"name": "y.mp3", "bytes": 100, "kind": 2}],
          "children": [], "hiddenDirs": 0, "hiddenBytes": 0, "hiddenFiles": 0}],
       "hiddenDirs": 0, "hiddenBytes": 0, "hiddenFiles": 0},
      {"name": "pics", "bytes": 5000, "files": 2, "dirs": 0, "ownFiles": 2, "ownBytes": 5000,
       "kinds": [5000, 0, 0, 0, 0, 0, 0, 0], "newest": 1770000000000, "err": false,
       "links": 0, "depth": 1,
       "topFiles": [{"name": "a.jpg", "bytes": 3000, "kind": 0},
                    {"name": "b.JPG", "bytes": 2000, "kind": 0}],
       "children": [], "hiddenDirs": 0, "hiddenBytes": 0, "hiddenFiles": 0},
      {"name": "empty1", "bytes": 0, "files": 0, "dirs": 1, "ownFiles": 0, "ownBytes": 0,
       "kinds": [0, 0, 0, 0, 0, 0, 0, 0], "newest": null, "err": false, "links": 0,
       "depth": 1, "topFiles": [],
       "children": [
         {"name": "nested", "bytes": 0, "files": 0, "dirs": 0, "ownFiles": 0, "ownBytes": 0,
          "kinds": [0, 0, 0, 0, 0, 0, 0, 0], "newest": null, "err": false, "links": 0,
          "depth": 2, "topFiles": [], "children": [], "hiddenDirs": 0, "hiddenBytes": 0,
          "hiddenFiles": 0}],
       "hiddenDirs": 0, "hiddenBytes": 0, "hiddenFiles": 0}],
    "hiddenDirs": 0, "hiddenBytes": 0, "hiddenFiles": 0},
  "findings": {
    "deepest": [{"path": "empty1/nested", "value": 2}, {"path": "old/inner", "value": 2},
                {"path": "empty1", "value": 1}, {"path": "pics", "value": 1},
                {"path": "old", "value": 1}],
    "empty": [{"path": "empty1", "value": 0}],
    "emptyCount": 2,
    "crowded": [],
    "longPaths": [],
    "longCount": 0,
    "stale": [{"path": "old", "value": 5100}],
    "biggestFiles": [{"path": "big.iso", "bytes": 73400320, "kind": 4},
                     {"path": "old/x.mp4", "bytes": 5000, "kind": 1},
                     {"path": "pics/a.jpg", "bytes": 3000, "kind": 0},
                     {"path": "pics/b.JPG", "bytes": 2000, "kind": 0},
                     {"path": "old/inner/y.mp3", "bytes": 100, "kind": 2},
                     {"path": "notes.txt", "bytes": 10, "kind": 3}]
  },
  "maxDepth": 2,
  "errorCount": 0,
  "errors": [],
  "cancelled": false
})");
    EXPECT_EQ(tree_report_json(*report).dump(1), expected.dump(1)) << workers << " workers";
  }
}

TEST(TreeScan, PathLengthsCountOneSeparatorPerLevel) {
  Tree t;
  t.dir("x/yy");
  // Starts as true so that the later check proves the scan itself wrote false.
  bool cancelled = true;
  auto nodes = tree_scan_nodes(t.root(), {}, CancelToken(), cancelled);
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_FALSE(cancelled);
  // size() counts bytes and path_length counts characters, so the two agree only for a root path
  // in plain ASCII.
  const std::uint64_t root_length = t.root().size();
  EXPECT_EQ((*nodes)[0].path_length, root_length);
  EXPECT_EQ((*nodes)[1].path_length, root_length + 2);
  // "x" adds a separator and one character, "yy" a separator and two more: 2 + 3 = 5.
  EXPECT_EQ((*nodes)[2].path_length, root_length + 5);
  EXPECT_EQ((*nodes)[2].parent, 1u);
}

TEST(TreeScan, EmptyAndUnlistableRoots) {
  Tree t;
  auto empty = tree_scan_parallel(t.root(), {}, CancelToken());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->root.name, "scanroot");
  EXPECT_FALSE(empty->root.err);
  EXPECT_EQ(empty->root.files, 0u);
  EXPECT_FALSE(empty->root.newest);
  EXPECT_EQ(empty->max_depth, 0u);
  // The root is never counted as an empty folder, even when it holds nothing.
  EXPECT_EQ(empty->findings.empty_count, 0u);
  EXPECT_TRUE(empty->findings.deepest.empty());

  auto gone = tree_scan_parallel(t.path("gone"), {}, CancelToken());
  // A root that cannot be listed still gives a successful result: a single node marked with an
  // error, whose relative path is the empty string.
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->root.err);
  EXPECT_EQ(gone->error_count, 1u);
  EXPECT_EQ(gone->errors, std::vector<std::string>{""});
}

TEST(TreeScan, ACancelledWalkIsReportedAsSuch) {
  Tree t;
  for (int i = 0; i < 50; ++i) t.file("d" + std::to_string(i) + "/f", 1);
  CancelSource source;
  // Cancelled before the scan starts, so the outcome does not depend on timing. The scan still
  // returns a report, and only its flag tells that the walk was cut short.
  source.cancel();
  auto report = tree_scan_parallel(t.root(), {}, source.token());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
}

TEST(TreeScan, ReportsProgressWithTheRunningTotals) {
  Tree t;
  for (int i = 0; i < 20; ++i) t.file("d" + std::to_string(i) + "/f", 10);
  std::uint64_t last_files = 0, last_bytes = 0;
  TreeScanOptions options;
  options.workers = 3;
  // Workers call this one at a time, so the captured variables need no lock of their own.
  options.on_progress = [&](std::uint64_t files, std::uint64_t bytes, const std::string&) {
    EXPECT_GE(files, last_files);
    last_files = files;
    last_bytes = bytes;
  };
  auto report = tree_scan_parallel(t.root(), options, CancelToken());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->root.files, 20u);
  // Only an upper bound can be checked: reports are limited to one per 80 ms, so the last one may
  // come before the walk has seen all 200 bytes.
  EXPECT_LE(last_bytes, 200u);
}

// A folder nested far deeper than any stack frame budget would allow a recursive build.
TEST(TreeScan, DeepChainsNeedNoRecursion) {
  Tree t;
  // Made level by level through descriptors: the path grows past what one call may name.
  int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 1001; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // The next level is opened through the current descriptor before that one is closed, so only
    // one or two levels are open at any time.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(leaf, "1234567", 7), 7);
  ::close(leaf);
  ::close(fd);
  auto report = tree_scan_parallel(t.root(), {}, CancelToken());
  ASSERT_TRUE(report);
  // The root has depth 0, so 1001 nested folders end at depth 1001. The leaf's 7 bytes must climb
  // through all of them to reach the root's total.
  EXPECT_EQ(report->max_depth, 1001u);
  EXPECT_EQ(report->root.bytes, 7u);
  EXPECT_FALSE(tree_report_json(*report).dump().empty());
}

// --- the report of hand-made node tables ---------------------------------------------------

struct Nodes {
  std::vector<FolderNode> nodes;
  Nodes() {
    FolderNode root;
    root.name = "R";
    // An arbitrary length for the root's path; the long path check further down adds to it.
    root.path_length = 5;
    nodes.push_back(root);
  }
  // The parent must already be in the table, which gives every child a higher index than its
  // parent, as the backward pass of the totals requires.
  std::uint32_t add(std::uint32_t parent, std::string name) {
    FolderNode n;
    n.parent = parent;
    n.depth = nodes[parent].depth + 1;
    n.path_length = nodes[parent].path_length + 1 + name.size();
    // The name is moved only after its size has been read for the path length.
    n.name = std::move(name);
    nodes.push_back(n);
    const auto index = static_cast<std::uint32_t>(nodes.size() - 1);
    // Both links are needed: the totals follow `parent`, while the summary tree follows
    // `children`.
    nodes[parent].children.push_back(index);
    return index;
  }
  // Replaces the folder's own figures rather than adding to them, with all bytes under kind 7. A
  // count of 0 clears the time, as for a folder without files. The list of largest files is left
  // alone.
  void files(std::uint32_t node, std::uint64_t count, std::uint64_t bytes,
             std::optional<std::uint64_t> newest = kNowMs) {
    nodes[node].own_files = count;
    nodes[node].own_bytes = bytes;
    nodes[node].kinds[7] = bytes;
    nodes[node].newest = count ? newest : std::nullopt;
  }
  TreeReport report(std::size_t max_children = 400) const {
    return build_tree_report(nodes, max_children, kNowMs, false);
  }
};

std::vector<std::string> paths(const std::vector<Finding>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.path);
  return out;
}

TEST(TreeReport, EmptyFoldersListOnlyTheTopmost) {
  Nodes n;
  n.files(0, 1, 10);
  const auto a = n.add(0, "a");
  n.add(n.add(a, "b"), "c");
  const auto d = n.add(0, "d");
  n.files(d, 0, 0);
  const auto e = n.add(d, "e");  // empty, beside an unreadable sibling, in a folder with no files
  n.nodes[n.add(d, "f")].err = true;
  (void)e;
  const TreeReport r = n.report();
  EXPECT_EQ(r.findings.empty_count, 4u);  // a, a/b, a/b/c, d/e
  // "d" is not empty because of the unreadable "d/f". "d/e" is counted, but its parent holds no
  // files, so it is not listed.
  EXPECT_EQ(paths(r.findings.empty), (std::vector<std::string>{"a"}));
  EXPECT_EQ(r.error_count, 1u);
  EXPECT_EQ(r.errors, std::vector<std::string>{"d/f"});
  // The error of "d/f" climbs through "d" to the root's flag, while error_count stays at 1.
  EXPECT_TRUE(r.root.err);
}

TEST(TreeReport, StaleFoldersListOnlyTheOutermost) {
  Nodes n;
  // 1095 days, well past the limit of 730.
  const std::uint64_t three_years_ago = kNowMs - 3 * 365 * 86'400'000ull;
  const auto fresh = n.add(0, "fresh");
  n.files(fresh, 1, 1, kNowMs - 7 * 86'400'000ull);
  // Listed because its parent has a file from a week ago. "older" lies under a stale parent and
  // only adds its 50 bytes to the 500 here.
  const auto old = n.add(fresh, "old");
  n.files(old, 1, 500, three_years_ago);
  n.files(n.add(old, "older"), 1, 50, three_years_ago);
  const auto top = n.add(0, "top");
  n.files(top, 1, 900, three_years_ago);
  n.files(n.add(top, "under"), 1, 5, three_years_ago);
  const TreeReport r = n.report();
  // Larger subtrees come first: 900 + 5 = 905 before 500 + 50 = 550.
  ASSERT_EQ(r.findings.stale.size(), 2u);
  EXPECT_EQ(r.findings.stale[0].path, "top");
  EXPECT_EQ(r.findings.stale[0].value, 905u);
  EXPECT_EQ(r.findings.stale[1].path, "fresh/old");
  EXPECT_EQ(r.findings.stale[1].value, 550u);
}

TEST(TreeReport, DeepestCrowdedAndLongPaths) {
  Nodes n;
  std::uint32_t deep = 0;
  for (int i = 0; i < 3; ++i) deep = n.add(deep, "level");
  // 30 folders one level deeper, the later ones with longer names.
  for (int i = 0; i < 30; ++i) n.add(deep, std::string(1 + i, 'z'));
  // Values on both sides of the limit of 500: the root just reaches it, node 1 misses it by one
  // and node 2 passes it.
  n.files(0, 500, 1);
  n.files(1, 499, 1);
  n.files(2, 501, 1);
  const auto long_one = n.add(0, std::string(250, 'L'));
  n.add(long_one, "x");
  const TreeReport r = n.report();
  ASSERT_EQ(r.findings.deepest.size(), 5u);
  EXPECT_EQ(r.findings.deepest[0].path, "level/level/level/" + std::string(30, 'z'));
  EXPECT_EQ(r.findings.deepest[0].value, 4u);
  // Equal depths are ranked by path length, so names of 30 down to 26 letters fill the five
  // places.
  EXPECT_EQ(r.findings.deepest[4].path, "level/level/level/" + std::string(26, 'z'));
  ASSERT_EQ(r.findings.crowded.size(), 2u);
  EXPECT_EQ(r.findings.crowded[0].path, "level/level");
  EXPECT_EQ(r.findings.crowded[0].value, 501u);
  EXPECT_EQ(r.findings.crowded[1].path, "");
  // The long folder has 5 + 1 + 250 = 256 characters and its child 258. The longest path in the
  // deep chain has only 54, far below 240.
  EXPECT_EQ(r.findings.long_count, 2u);
  EXPECT_EQ(r.findings.long_paths[0].value, 5u + 1 + 250 + 2);
}

TEST(TreeReport, ChildrenAreFoldedBelowTheThreshold) {
  {
    Nodes n;
    n.files(n.add(0, "huge"), 1, 1'000'000);
    for (int i = 0; i < 20; ++i) n.files(n.add(0, "tiny" + std::to_string(i)), 1, 1);
    const TreeReport r = n.report();
    // The threshold is 1,000,020 / 5000 = 200, so the one-byte folders are too small. Eight
    // children are shown all the same, "huge" and seven tiny ones, and the other 13 are folded.
    EXPECT_EQ(r.root.children.size(), 8u);
    EXPECT_EQ(r.root.children[0].name, "huge");
    EXPECT_EQ(r.root.hidden_dirs, 13u);
    EXPECT_EQ(r.root.hidden_bytes, 13u);
    EXPECT_EQ(r.root.hidden_files, 13u);
  }
  {
    Nodes n;
    for (int i = 0; i < 500; ++i) n.files(n.add(0, "big" + std::to_string(i)), 1, 1000);
    // Each folder's 1000 bytes pass the threshold of 500,000 / 5000 = 100, so here only
    // max_children limits the list.
    EXPECT_EQ(n.report().root.children.size(), 400u);
    EXPECT_EQ(n.report(50).root.children.size(), 50u);
  }
  {
    // Equal sizes: names compared in lower case.
    Nodes n;
    // Without folding, "C" would sort before "b", since capitals come first in ASCII.
    for (const char* name : {"b", "A", "C"}) n.add(0, name);
    std::vector<std::string> names;
    for (const auto& c : n.report().root.children) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "C"}));
  }
}

TEST(TreeReport, BiggestFilesKeepEqualSizesApart) {
  Nodes n;
  const auto a = n.add(0, "a");
  n.nodes[a].top_files = {{"one.bin", 100, 7}, {"two.bin", 100, 7}};
  // The root comes first in the table, but size decides: its smaller file ends up last, and its
  // path has no leading slash.
  n.nodes[0].top_files = {{"r.txt", 50, 3}};
  const TreeReport r = n.report();
  ASSERT_EQ(r.findings.biggest_files.size(), 3u);
  // The two files of 100 bytes keep the order they have in their folder's list.
  EXPECT_EQ(r.findings.biggest_files[0].path, "a/one.bin");
  EXPECT_EQ(r.findings.biggest_files[1].path, "a/two.bin");
  EXPECT_EQ(r.findings.biggest_files[2].path, "r.txt");
}

}  // namespace
}  // namespace tw::scan
