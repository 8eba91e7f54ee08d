#include "core/search/local_search.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/testing/temp_dir.h"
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
  void SetUp() override {
    write("top.txt", "top");
    write("big.bin", std::string(5000, 'x'));
    write(".hidden.txt", "h");
    write("a/mid.txt", "mid");
    write("a/b/deep.txt", "deep");
    write(".secret/in.txt", "in");
    stdfs::create_directory_symlink(dir_ / "a", dir_ / "link");
  }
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
    Result<SearchStats> stats;
    std::vector<std::string> paths;
    std::vector<SearchHit> hits;
  };
  Run run(const SearchQuery& q, const CancelQuery& cancelled = [] { return false; }) {
    Run r;
    r.stats = local_search(q, [&](SearchHit&& h) { r.hits.push_back(std::move(h)); }, cancelled);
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
    EXPECT_EQ(r.stats->hits, c.paths.size()) << c.what;
    EXPECT_FALSE(r.stats->truncated) << c.what;
  }
}

TEST_F(LocalSearchTest, HitRecords) {
  const std::int64_t t = 1700000000123;  // ms
  const struct timespec times[2] = {{t / 1000, (t % 1000) * 1'000'000},
                                    {t / 1000, (t % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "top.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  auto q = query();
  q.name = "top.txt;a";
  q.max_depth = 1;
  auto r = run(q);
  ASSERT_TRUE(r.stats);
  ASSERT_EQ(r.hits.size(), 2u);
  std::sort(r.hits.begin(), r.hits.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(r.hits[0].path, dir_ / "a");
  EXPECT_EQ(r.hits[0].name, "a");
  EXPECT_TRUE(r.hits[0].is_dir);
  EXPECT_EQ(r.hits[0].size, 0u);
  EXPECT_EQ(r.hits[1].path, dir_ / "top.txt");
  EXPECT_EQ(r.hits[1].size, 3u);
  EXPECT_EQ(r.hits[1].modified, t);
  EXPECT_FALSE(r.hits[1].line);
  EXPECT_FALSE(r.hits[1].snippet);

  // Times bound inclusively; an item outside them is left out.
  q.name = "top.txt";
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
    auto q = query();
    q.dirs = false;
    q.limit = c.limit;
    auto r = run(q);
    ASSERT_TRUE(r.stats);
    EXPECT_EQ(r.hits.size(), c.hits) << c.limit;
    EXPECT_EQ(r.stats->hits, c.hits) << c.limit;
    EXPECT_EQ(r.stats->truncated, c.truncated) << c.limit;
  }
}

TEST_F(LocalSearchTest, CancelStopsTheWalk) {
  for (int i = 0; i < 300; ++i) write("many/d" + std::to_string(i % 30) + "/f" + std::to_string(i), "");
  auto q = query();
  std::size_t seen = 0;
  auto stats = local_search(
      q, [&](SearchHit&&) { ++seen; }, [&] { return seen > 0; });
  ASSERT_TRUE(stats);
  EXPECT_EQ(seen, 1u);
  EXPECT_LT(stats->scanned, 350u);
  EXPECT_FALSE(stats->truncated);
}

TEST_F(LocalSearchTest, Refusals) {
  struct Case {
    std::string what;
    std::function<void(SearchQuery&)> set;
    std::string text;  // the start of the error
  };
  const Case cases[] = {
      {"missing root", [this](SearchQuery& q) { q.root = dir_ / "missing"; }, ""},
      {"file as root", [this](SearchQuery& q) { q.root = dir_ / "top.txt"; }, ""},
      {"bad regex", [](SearchQuery& q) { q.name = "("; q.name_regex = true; },
       std::string(kBadPatternText)},
      {"content", [](SearchQuery& q) { q.content = "x"; }, std::string(kContentNotBuiltText)},
      {"ignore files", [](SearchQuery& q) { q.respect_gitignore = true; },
       std::string(kIgnoreFilesNotBuiltText)},
  };
  for (const auto& c : cases) {
    auto q = query();
    c.set(q);
    auto r = run(q);
    ASSERT_FALSE(r.stats) << c.what;
    EXPECT_TRUE(r.stats.error().message.starts_with(c.text)) << c.what << ": " << r.stats.error().message;
    EXPECT_FALSE(r.stats.error().message.empty()) << c.what;
    EXPECT_TRUE(r.hits.empty()) << c.what;
  }
}

}  // namespace
}  // namespace tw::search
