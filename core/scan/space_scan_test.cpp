#include "core/scan/space_scan.h"

#include <gtest/gtest.h>

#include "core/scan/scan_testing.h"

namespace tw::scan {
namespace {

using testing::Tree;

constexpr std::uint64_t kMebibyte = 1'048'576;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The report of a fixture tree, exactly as the page receives it: sparse files for the size
// thresholds, a version-control folder that is skipped, a link back to the root and a mounted
// file system, neither entered.
TEST(SpaceScan, ReportOfAFixtureTree) {
  Tree t;
  t.file("app/package.json", 20);
  t.file("app/node_modules/lib.js", 1000);
  t.file("app/dist/bundle.js", 300);
  t.file("media/movie.mkv", 60 * kMebibyte);
  t.file("media/clip.mp4", 10 * kMebibyte);
  for (const char* name : {"a.bin", "b.bin", "c.bin"})
    t.file(std::string("data/") + name, 100 * kMebibyte);
  t.file("dominated/small.bin", 30 * kMebibyte);
  t.file("dominated/inner/x.bin", 110 * kMebibyte);
  t.file("dominated/inner/y.bin", 110 * kMebibyte);
  t.file(".git/huge.pack", 100 * kMebibyte);
  t.link("loop", ".");
  if (!t.mount("mnt")) GTEST_SKIP() << "this process may not mount a file system";

  const SpaceReport report = space_scan(t.root(), {}, CancelToken());
  const std::string expected = replace_all(R"({
 "root": "$ROOT",
 "totalBytes": 650118440,
 "totalFiles": 11,
 "findings": [
  {"path": "$ROOT/app/node_modules", "rel": "app/node_modules", "project": "$ROOT/app",
   "what": "Node.js 相依套件", "regen": "npm install", "sure": true, "bytes": 1000, "files": 1,
   "partial": false},
  {"path": "$ROOT/app/dist", "rel": "app/dist", "project": "$ROOT/app",
   "what": "前端 / Node 建置輸出", "regen": "npm run build", "sure": false, "bytes": 300,
   "files": 1, "partial": false}
 ],
 "big": [
  {"path": "$ROOT/data", "rel": "data", "isDir": true, "bytes": 314572800, "files": 3},
  {"path": "$ROOT/dominated/inner", "rel": "dominated/inner", "isDir": true,
   "bytes": 230686720, "files": 2},
  {"path": "$ROOT/media/movie.mkv", "rel": "media/movie.mkv", "isDir": false,
   "bytes": 62914560, "files": 1}
 ],
 "visited": 19,
 "cut": false,
 "cancelled": false,
 "unreadable": 0
})",
                                           "$ROOT", t.root());
  EXPECT_EQ(space_report_json(report).dump(1), ojson::parse(expected).dump(1));
}

TEST(SpaceRules, NameAndProjectFiles) {
  struct Case {
    const char* folder;
    std::vector<std::string> siblings;
    const char* what;  // null: no rule
    bool sure;
  };
  const Case cases[] = {
      {"build", {"package.json"}, "前端 / Node 建置輸出", false},
      {"build", {"package.json", "build.gradle"}, "Gradle / Kotlin 建置輸出", true},
      {"target", {"Cargo.toml", "pom.xml"}, "Rust 建置輸出", true},
      {"CMAKE-BUILD-DEBUG", {"cmakelists.txt"}, "CLion / CMake 建置輸出", true},
      {"cmake-build-x", {"meson.build"}, "C++ 建置輸出(CMake / Meson)", false},
      {"obj", {"App.CSPROJ"}, ".NET / C++ 編譯中間檔", true},
      {"dist", {}, nullptr, false},
      {"node_modules", {}, "Node.js 相依套件", true},
      {"NODE_MODULES", {}, "Node.js 相依套件", true},
      {"out", {"x.iml"}, "IntelliJ IDEA 編譯輸出", false},
      {"Debug", {"a.sln"}, "Visual C++ 建置輸出", false},
  };
  for (const Case& c : cases) {
    const ProjectRule* rule = match_project_rule(c.folder, "/nonexistent", c.siblings);
    if (!c.what) {
      EXPECT_EQ(rule, nullptr) << c.folder;
      continue;
    }
    ASSERT_NE(rule, nullptr) << c.folder;
    EXPECT_EQ(rule->what, c.what) << c.folder;
    EXPECT_EQ(rule->sure, c.sure) << c.folder;
  }
  EXPECT_EQ(project_rules().size(), 59u);
}

// A folder's project file may be listed before or after the folder itself: the rule is asked
// once the whole folder is listed either way. Projects made in both orders (a folder lists its
// entries in an order of its own), and one without the project file, whose folder is walked.
TEST(SpaceScan, ProjectFilesListedAfterTheFolderCount) {
  Tree t;
  for (int i = 0; i < 8; ++i) {
    const std::string project = "p" + std::to_string(i) + "/";
    if (i % 2) t.file(project + "Cargo.toml", 1);
    t.file(project + "target/out.rlib", 100);
    if (i % 2 == 0) t.file(project + "Cargo.toml", 1);
  }
  t.file("loose/target/out.rlib", 100);
  const SpaceReport r = space_scan(t.root(), {}, CancelToken());
  ASSERT_EQ(r.findings.size(), 8u);
  for (const SpaceFinding& f : r.findings) {
    EXPECT_TRUE(f.rel.ends_with("/target")) << f.rel;
    EXPECT_FALSE(f.rel.starts_with("loose")) << f.rel;
    EXPECT_EQ(f.bytes, 100u);
  }
  EXPECT_EQ(r.total_bytes, 8u * 101 + 100);
  EXPECT_EQ(r.total_files, 8u * 2 + 1);
}

TEST(SpaceRules, MarkersInsideTheFolder) {
  Tree t;
  t.file("venv/pyvenv.cfg", 10);
  t.file("venv/lib/x.py", 5000);
  t.file("env/lib/x.py", 7000);
  const SpaceReport r = space_scan(t.root(), {}, CancelToken());
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].rel, "venv");
  EXPECT_EQ(r.findings[0].bytes, 5010u);
  // "env" without the marker is walked like any folder and counted.
  EXPECT_EQ(r.total_bytes, 12010u);
}

TEST(SpaceScan, BudgetsCutTheWalk) {
  Tree t;
  for (int i = 0; i < 30; ++i) t.file("d" + std::to_string(i) + "/f", 1);
  SpaceScanOptions options;
  options.max_entries = 10;
  const SpaceReport r = space_scan(t.root(), options, CancelToken());
  EXPECT_TRUE(r.cut);
  EXPECT_FALSE(r.cancelled);
  EXPECT_LT(r.total_files, 30u);

  CancelSource source;
  source.cancel();
  const SpaceReport cancelled = space_scan(t.root(), {}, source.token());
  EXPECT_TRUE(cancelled.cut);
  EXPECT_TRUE(cancelled.cancelled);
}

TEST(SpaceScan, DepthLimitStillTestsRules) {
  Tree t;
  t.file("a/b/c/package.json", 1);
  t.file("a/b/c/node_modules/m.js", 40);
  t.file("a/b/c/plain/deep.txt", 50);
  SpaceScanOptions options;
  options.max_depth = 3;  // a is 1, b 2, c 3: c is listed, its plain sub-folder not walked
  const SpaceReport r = space_scan(t.root(), options, CancelToken());
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].rel, "a/b/c/node_modules");
  EXPECT_EQ(r.total_bytes, 41u);
}

TEST(SpaceScan, RelativeText) {
  EXPECT_EQ(relative_text("/a/b", "/a/b/c/d"), "c/d");
  EXPECT_EQ(relative_text("/a/b/", "/a/b/c"), "c");
  EXPECT_EQ(relative_text("/a/b", "/a/b"), "");
  EXPECT_EQ(relative_text("/a/b", "/a/bc"), "/a/bc");
  EXPECT_EQ(relative_text("/", "/etc"), "etc");
}

}  // namespace
}  // namespace tw::scan
