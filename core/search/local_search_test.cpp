/*
 * Runs local_search on real files in a temporary folder and compares what arrives at the sink, and
 * the returned counts, with fixed expectations. SetUp builds a small tree whose file sizes and
 * names the cases rely on; a test starts from query(), changes some fields and passes the result
 * to run(), which collects the hits. Since walk threads find items in no fixed order, results are
 * sorted before they are compared. Some tests add their own subfolder and move the root there,
 * which keeps the common tree out of their results.
 */
#include "core/search/local_search.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/search/content.h"
#include "core/search/matchers.h"

namespace tw::search {
namespace {

using tw::testing::TempDir;
namespace stdfs = std::filesystem;

// root/
//   top.txt (3 bytes)   big.bin (5000 bytes)   .hidden.txt
//   a/  mid.txt   b/  deep.txt   .secret/  in.txt
//   link -> a (not followed)
class LocalSearchTest : public ::testing::Test {
 protected:
  // The sizes matter to the size cases: the texts hold 1 to 4 bytes, so "deep" (4) passes a
  // minimum of 4 while "mid" and "top" (3) do not.
  void SetUp() override {
    write("top.txt", "top");
    write("big.bin", std::string(5000, 'x'));
    write(".hidden.txt", "h");
    write("a/mid.txt", "mid");
    write("a/b/deep.txt", "deep");
    write(".secret/in.txt", "in");
    // Were the link followed, mid.txt and deep.txt would turn up a second time below link/. Its
    // target is the full path of a, so its own size exceeds 4 bytes.
    stdfs::create_directory_symlink(dir_ / "a", dir_ / "link");
  }
  // Makes the parent folders first, so a test can name a nested file without preparing its folder.
  void write(const std::string& rel, std::string_view bytes) {
    const std::string path = dir_ / rel;
    stdfs::create_directories(stdfs::path(path).parent_path());
    tw::testing::write_text(path, bytes);
  }
  SearchQuery query() {
    SearchQuery q;
    q.root = dir_.path();
    return q;
  }
  // The hits' paths below the root, sorted, folders marked with a trailing '/'.
  struct Run {
    // Holds the error when the search was refused, so tests check it before they read the counts.
    Result<SearchStats> stats;
    std::vector<std::string> paths;
    // In the order of delivery, unlike paths: index i of one does not belong to index i of the
    // other.
    std::vector<SearchHit> hits;
  };
  // The sink can fill a plain vector without a lock because local_search calls it on this thread.
  // Paths lose the temporary folder and the slash after it, so the query's root has to be that
  // folder or lie below it.
  Run run(const SearchQuery& q) {
    Run r;
    r.stats = local_search(q, [&](SearchHit&& h) { r.hits.push_back(std::move(h)); }, {});
    for (const auto& h : r.hits)
      r.paths.push_back(h.path.substr(dir_.path().size() + 1) + (h.is_dir ? "/" : ""));
    std::sort(r.paths.begin(), r.paths.end());
    return r;
  }
  TempDir dir_;
};

using V = std::vector<std::string>;

TEST_F(LocalSearchTest, FiltersTheTree) {
  struct Case {
    std::string what;
    std::function<void(SearchQuery&)> set;
    V paths;
  };
  // The expected paths stand in byte order, as run() sorts them: "a/b/" comes before
  // "a/b/deep.txt", and that before "a/mid.txt". A case must list them the same way.
  const Case cases[] = {
      {"everything",
       [](SearchQuery&) {},
       {".hidden.txt", ".secret/", ".secret/in.txt", "a/", "a/b/", "a/b/deep.txt", "a/mid.txt",
        "big.bin", "link", "top.txt"}},
      {"no hidden items, none entered",
       [](SearchQuery& q) { q.include_hidden = false; },
       {"a/", "a/b/", "a/b/deep.txt", "a/mid.txt", "big.bin", "link", "top.txt"}},
      {"files only", [](SearchQuery& q) { q.dirs = false; },
       {".hidden.txt", ".secret/in.txt", "a/b/deep.txt", "a/mid.txt", "big.bin", "link",
        "top.txt"}},
      {"depth 1", [](SearchQuery& q) { q.max_depth = 1; },
       {".hidden.txt", ".secret/", "a/", "big.bin", "link", "top.txt"}},
      {"depth 2", [](SearchQuery& q) { q.max_depth = 2; q.dirs = false; },
       {".hidden.txt", ".secret/in.txt", "a/mid.txt", "big.bin", "link", "top.txt"}},
      {"depth 0", [](SearchQuery& q) { q.max_depth = 0; }, {}},
      {"wildcards", [](SearchQuery& q) { q.name = "*.TXT"; q.include_hidden = false; },
       {"a/b/deep.txt", "a/mid.txt", "top.txt"}},
      {"regex", [](SearchQuery& q) { q.name = "^(a|b)$"; q.name_regex = true; }, {"a/", "a/b/"}},
      {"case sensitive", [](SearchQuery& q) { q.name = "TOP"; q.case_sensitive = true; }, {}},
      // Sizes leave folders out; the size of a file counts inclusively. A link is an item of
      // its own, with its own size (the length of its target's path).
      {"at least 4 bytes", [](SearchQuery& q) { q.min_size = 4; q.include_hidden = false; },
       {"a/b/deep.txt", "big.bin", "link"}},
      {"at most 3 bytes", [](SearchQuery& q) { q.max_size = 3; q.name = "*.txt"; },
       {".hidden.txt", ".secret/in.txt", "a/mid.txt", "top.txt"}},
      {"listed items only, folders not entered",
       [this](SearchQuery& q) {
         // The missing item fails its stat and is passed over without an error. Folder a is a hit
         // itself, but mid.txt below it is not, since a list is not walked.
         q.only_files = V{dir_ / "top.txt", dir_ / "a", dir_ / "missing"};
       },
       {"a/", "top.txt"}},
      {"an empty list", [](SearchQuery& q) { q.only_files = V{}; }, {}},
  };
  for (const auto& c : cases) {
    auto q = query();
    c.set(q);
    auto r = run(q);
    ASSERT_TRUE(r.stats) << c.what << ": " << r.stats.error().message;
    EXPECT_EQ(r.paths, c.paths) << c.what;
    // Holds because no case passes the limit; beyond it the count is capped at the limit.
    EXPECT_EQ(r.stats->hits, c.paths.size()) << c.what;
    EXPECT_FALSE(r.stats->truncated) << c.what;
  }
}

TEST_F(LocalSearchTest, HitRecords) {
  const std::int64_t t = 1700000000123;  // ms
  // Splits the milliseconds into 1700000000 s and 123000000 ns, which the search has to join again
  // to exactly t.
  const struct timespec times[2] = {{t / 1000, (t % 1000) * 1'000'000},
                                    {t / 1000, (t % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "top.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  auto q = query();
  // Two pieces without wildcards, each found anywhere in a name. At depth 1 no other name contains
  // an "a", so exactly two hits are due.
  q.name = "top.txt;a";
  q.max_depth = 1;
  auto r = run(q);
  ASSERT_TRUE(r.stats);
  ASSERT_EQ(r.hits.size(), 2u);
  // Either hit may arrive first; sorting by name puts the folder at index 0.
  std::sort(r.hits.begin(), r.hits.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(r.hits[0].path, dir_ / "a");
  EXPECT_EQ(r.hits[0].name, "a");
  EXPECT_TRUE(r.hits[0].is_dir);
  // The filter reports 0 for a folder, whatever size the file system gives it.
  EXPECT_EQ(r.hits[0].size, 0u);
  EXPECT_EQ(r.hits[1].path, dir_ / "top.txt");
  EXPECT_EQ(r.hits[1].size, 3u);
  EXPECT_EQ(r.hits[1].modified, t);
  EXPECT_FALSE(r.hits[1].line);
  EXPECT_FALSE(r.hits[1].snippet);

  // Times bound inclusively; an item outside them is left out.
  q.name = "top.txt";
  // With both bounds at t the file stays; moving one bound a single millisecond past it drops the
  // file.
  for (auto [after, before, found] : {std::tuple{t, t, 1u}, {t + 1, INT64_MAX, 0u},
                                      {INT64_MIN, t - 1, 0u}}) {
    q.modified_after = after;
    q.modified_before = before;
    auto r2 = run(q);
    ASSERT_TRUE(r2.stats);
    EXPECT_EQ(r2.hits.size(), found) << after << ".." << before;
  }
}

TEST_F(LocalSearchTest, LimitTruncates) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t hits;
    bool truncated;
  };
  // 7 files without hidden ones: exactly the limit is not truncated; 0 works as 1.
  for (auto c : {Case{7, 7, false}, Case{6, 6, true}, Case{1, 1, true}, Case{0, 1, true}}) {
    // The seven are the files and the link of the whole tree, the two hidden files among them.
    // With limit 6 the seventh find is what sets truncated; with limit 7 no eighth comes, so the
    // flag stays down.
    auto q = query();
    q.dirs = false;
    q.limit = c.limit;
    auto r = run(q);
    ASSERT_TRUE(r.stats);
    // Which hits get through depends on the threads, so the number is compared and not the paths.
    EXPECT_EQ(r.hits.size(), c.hits) << c.limit;
    EXPECT_EQ(r.stats->hits, c.hits) << c.limit;
    EXPECT_EQ(r.stats->truncated, c.truncated) << c.limit;
  }
}

TEST_F(LocalSearchTest, CancelStopsTheWalk) {
  // Spreads 300 empty files over 30 folders, ten in each, to give the walk threads plenty still to
  // find when the first hit arrives.
  for (int i = 0; i < 300; ++i) write("many/d" + std::to_string(i % 30) + "/f" + std::to_string(i), "");
  auto q = query();
  std::size_t seen = 0;
  CancelSource cancel;
  auto stats = local_search(
      q,
      [&](SearchHit&&) {
        ++seen;
        // Raised inside the sink. The draining loop looks at the token before it takes the next
        // hit, so seen stays 1 even when more hits are already queued.
        cancel.cancel();
      },
      cancel.token());
  // Cancelling is no failure: the search returns the counts reached so far.
  ASSERT_TRUE(stats);
  EXPECT_EQ(seen, 1u);
  EXPECT_LT(stats->scanned, 350u);
  // Passing the hit limit is what sets this flag; a cancelled search leaves it down.
  EXPECT_FALSE(stats->truncated);
}

TEST_F(LocalSearchTest, Refusals) {
  struct Case {
    std::string what;
    std::function<void(SearchQuery&)> set;
    std::string text;  // the start of the error
  };
  // An empty text fits any message, so the two root cases ask just for some message, while the
  // pattern cases also fix how it starts.
  const Case cases[] = {
      {"missing root", [this](SearchQuery& q) { q.root = dir_ / "missing"; }, ""},
      {"file as root", [this](SearchQuery& q) { q.root = dir_ / "top.txt"; }, ""},
      {"bad regex", [](SearchQuery& q) { q.name = "("; q.name_regex = true; },
       std::string(kBadPatternText)},
      {"bad content regex", [](SearchQuery& q) { q.content = "(a"; q.content_regex = true; },
       std::string(kBadContentPatternText)},
  };
  for (const auto& c : cases) {
    auto q = query();
    c.set(q);
    auto r = run(q);
    ASSERT_FALSE(r.stats) << c.what;
    EXPECT_TRUE(r.stats.error().message.starts_with(c.text)) << c.what << ": " << r.stats.error().message;
    EXPECT_FALSE(r.stats.error().message.empty()) << c.what;
    // Bad patterns are refused before the walk thread starts, and a root that cannot be listed
    // yields no items, so the sink is not called.
    EXPECT_TRUE(r.hits.empty()) << c.what;
  }
}

// Content hits: a hit per matching line (at most five a file), binary files passed over and
// counted, UTF-16 found by ordinary text, folders never content hits.
TEST_F(LocalSearchTest, ContentHits) {
  write("code/a.txt", "one\r\ntwo needle\r\nthree\r\n\r\n\r\n\r\nseven NEEDLE\r\n");
  write("code/many.txt", "needle\nneedle\nneedle\nneedle\nneedle\nneedle\nneedle\nneedle\n");
  // The explicit length 7 keeps the zero byte, where a plain C string would end; that byte is what
  // makes the file binary.
  write("code/bin.dat", std::string("needle\0", 7) + "needle");
  std::string utf16 = "\xFF\xFE";
  // Little-endian UTF-16 after its byte order mark: each ASCII character is followed by a zero
  // byte. These zeros must not get the file counted as binary.
  for (char c : std::string("x needle y\n")) utf16 += std::string{c, '\0'};
  write("code/wide.txt", utf16);
  write("code/needle", "");  // the name alone is no content hit
  auto q = query();
  q.root = dir_ / "code";
  q.content = "needle";
  auto r = run(q);
  ASSERT_TRUE(r.stats) << r.stats.error().message;
  std::vector<std::string> lines;
  for (const auto& h : r.hits)
    lines.push_back(h.name + ":" + std::to_string(h.line.value_or(0)) + ":" + h.snippet.value_or(""));
  std::sort(lines.begin(), lines.end());
  // Two lines of a.txt, the first five of the eight in many.txt and one of wide.txt make the 8
  // hits counted below.
  EXPECT_EQ(lines, (std::vector<std::string>{"a.txt:2:two needle", "a.txt:7:seven NEEDLE",
                                             "many.txt:1:needle", "many.txt:2:needle",
                                             "many.txt:3:needle", "many.txt:4:needle",
                                             "many.txt:5:needle", "wide.txt:1:x needle y"}));
  EXPECT_EQ(r.stats->skipped_binary, 1u);
  EXPECT_EQ(r.stats->hits, 8u);
  EXPECT_EQ(r.stats->mapped, 0u);

  q.skip_binary = false;  // the binary file is searched as text
  q.case_sensitive = true;
  r = run(q);
  ASSERT_TRUE(r.stats);
  EXPECT_EQ(r.stats->skipped_binary, 0u);
  // Both words in bin.dat stand on the same line, as it has no line break, so they make one hit.
  EXPECT_EQ(std::count_if(r.hits.begin(), r.hits.end(), [](auto& h) { return h.name == "bin.dat"; }),
            1);
  EXPECT_EQ(std::count_if(r.hits.begin(), r.hits.end(), [](auto& h) { return h.name == "a.txt"; }),
            1);

  // The limit counts line hits: one delivered, the walk ends truncated.
  q.limit = 1;
  // The settings above still apply and many.txt alone has five lines to offer, so a second find is
  // certain to pass the limit.
  r = run(q);
  ASSERT_TRUE(r.stats);
  EXPECT_EQ(r.hits.size(), 1u);
  EXPECT_TRUE(r.stats->truncated);
}

// With ignore files honoured the walk leaves out what they exclude, in the root, below it and
// from the folder above the root; without the option everything is searched.
TEST_F(LocalSearchTest, IgnoreFiles) {
  // Three kinds of rule: a name at any depth, a folder with all below it, and a path tied to the
  // folder of this file.
  write("repo/.gitignore", "*.log\nbuild/\n/only-top.txt\n");
  write("repo/src/.gitignore", "!keep.log\n");
  write("repo/.git/info/exclude", "secret*\n");
  // Neither this file nor info/exclude may show up in the first two runs: .git is left out without
  // any rule naming it.
  write("repo/.git/config", "x");
  for (const char* f : {"repo/a.txt", "repo/x.log", "repo/only-top.txt", "repo/src/only-top.txt",
                        "repo/src/b.log", "repo/src/keep.log", "repo/build/c.txt",
                        "repo/secret.txt", "repo/src/.ignore"})
    write(f, "");
  // Fills the empty file made by the loop. Its rule is the one that drops src/b.txt.
  write("repo/src/.ignore", "b.txt\n");
  write("repo/src/b.txt", "");
  auto q = query();
  q.root = dir_ / "repo";
  q.dirs = false;
  q.respect_gitignore = true;
  auto r = run(q);
  ASSERT_TRUE(r.stats) << r.stats.error().message;
  // keep.log returns because the rule in src is nearer than "*.log" above it, while src/b.log
  // stays out. src/only-top.txt stays in, since the leading slash ties that rule to repo.
  EXPECT_EQ(r.paths, (std::vector<std::string>{"repo/.gitignore", "repo/a.txt", "repo/src/.gitignore",
                                               "repo/src/.ignore", "repo/src/keep.log",
                                               "repo/src/only-top.txt"}));
  // A root below the repository's top still follows the top's rules.
  q.root = dir_ / "repo/src";
  r = run(q);
  ASSERT_TRUE(r.stats);
  // b.log is still missing although its rule lies in the folder above this root.
  EXPECT_EQ(r.paths, (std::vector<std::string>{"repo/src/.gitignore", "repo/src/.ignore",
                                               "repo/src/keep.log", "repo/src/only-top.txt"}));
  q.respect_gitignore = false;
  q.root = dir_ / "repo";
  r = run(q);
  ASSERT_TRUE(r.stats);
  // All files written above, those in .git included; folders are still left out by q.dirs.
  EXPECT_EQ(r.paths.size(), 14u);
}

// A file cut short by someone else while it is searched ends its search early; the program
// goes on (a memory-mapped read would die of SIGBUS here).
TEST_F(LocalSearchTest, FileTruncatedDuringTheSearch) {
  const std::string path = dir_ / "grow/big.txt";
  std::string text;
  // 400000 lines of 22 bytes make 8.8 million bytes, long enough for a cut to fall into a running
  // search.
  for (int i = 0; i < 400000; ++i) text += "line without the word\n";
  text += "needle at the end\n";
  write("grow/big.txt", text);
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    while (!done) {
      ::truncate(path.c_str(), 1000);
      ::truncate(path.c_str(), static_cast<off_t>(text.size()));
    }
  });
  auto q = query();
  q.root = dir_ / "grow";
  q.content = "needle";
  // Whether a cut meets a read is chance, so the search is repeated.
  for (int i = 0; i < 20; ++i) {
    auto r = run(q);
    ASSERT_TRUE(r.stats);
    // The word stands once, on the last line. Growing the file again fills the lost part with zero
    // bytes, so a run finds it once or not at all.
    EXPECT_LE(r.hits.size(), 1u);
  }
  // Has to come before the join, which would otherwise wait forever for the loop.
  done = true;
  cutter.join();
}

}  // namespace
}  // namespace tw::search
