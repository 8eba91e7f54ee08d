#include "core/search/ignore.h"

#include <gtest/gtest.h>

#include <map>

namespace tw::search {
namespace {

// The patterns of one ignore file against paths below its folder ("d/" marks a folder).
TEST(IgnoreRules, Patterns) {
  const struct {
    const char* file;
    std::map<std::string, std::optional<bool>> paths;
  } cases[] = {
      {"# comment\n\n*.o\n", {{"a.o", true}, {"x/y/b.o", true}, {"a.c", {}}, {"# comment", {}}}},
      {"build/\n", {{"build/", true}, {"x/build/", true}, {"build", {}}}},
      {"/top.txt\n", {{"top.txt", true}, {"x/top.txt", {}}}},
      {"doc/*.md\n", {{"doc/a.md", true}, {"doc/x/a.md", {}}, {"x/doc/a.md", {}}}},
      {"**/logs\n", {{"logs", true}, {"a/b/logs/", true}}},
      {"a/**/b\n", {{"a/b", true}, {"a/x/y/b", true}, {"x/a/b", {}}}},
      {"out/**\n", {{"out/a", true}, {"out/a/b", true}, {"out/", {}}}},
      {"*.log\n!keep.log\n", {{"a.log", true}, {"keep.log", false}}},
      {"!keep.log\n*.log\n", {{"keep.log", true}}},
      {"file?.[ch]\n", {{"file1.c", true}, {"file1.h", true}, {"file12.c", {}}, {"file/.c", {}}}},
      {"[!a]x\n", {{"bx", true}, {"ax", {}}}},
      {"\\#hash\n\\!bang\n", {{"#hash", true}, {"!bang", true}}},
      {"trail  \nkept\\ \n", {{"trail", true}, {"kept ", true}}},
      {"crlf\r\n", {{"crlf", true}}},
      {"[unclosed\n", {{"[unclosed", true}}},
      {"bad\\\n", {{"bad\\", {}}, {"bad", {}}}},
      {"[[:digit:]]*\n", {{"1a", true}, {"a1", {}}}},
  };
  for (const auto& c : cases) {
    IgnoreRules rules;
    rules.add(c.file);
    for (const auto& [path, want] : c.paths) {
      const bool dir = path.ends_with('/');
      const std::string p = dir ? path.substr(0, path.size() - 1) : path;
      EXPECT_EQ(rules.decide(p, dir), want) << c.file << " / " << path;
    }
  }
}

// Which files of which folders count, and their ranks.
TEST(IgnoreTree, FoldersAndRanks) {
  std::map<std::string, std::string> files = {
      {"/w/.gitignore", "*.tmp\n"},                // above the repository: not read
      {"/w/repo/.gitignore", "*.log\n/sub/x\n"},
      {"/w/repo/.git/info/exclude", "*.bak\nkeep.tmp\n"},
      {"/w/repo/sub/.gitignore", "!*.log\n*.bak\n"},
      {"/w/repo/sub/.ignore", "*.log\n"},
      {"/w/repo/sub/deep/.gitignore", "!a.bak\n"},
  };
  auto read = [&](const std::string& path) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  IgnoreTree tree("/w/repo/sub", read, [](const std::string& f) { return f == "/w/repo"; });
  tree.enter("/w/repo/sub/deep");
  const struct {
    const char* path;
    bool ignored;
  } cases[] = {
      {"/w/repo/sub/a.log", true},    // .ignore outranks .gitignore of the same folder
      {"/w/repo/sub/x", true},        // anchored in the repository's top
      {"/w/repo/sub/a.tmp", false},   // the file above the repository is not read
      {"/w/repo/sub/b.bak", true},
      {"/w/repo/sub/deep/a.bak", false},  // the nearer folder takes it back
      {"/w/repo/sub/deep/b.bak", true},
      {"/w/repo/sub/c.txt", false},
      {"/w/repo/sub/.git", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.ignored(c.path, false), c.ignored) << c.path;

  // Outside a repository the folders up to "/" count.
  files["/.gitignore"] = "*.root\n";
  IgnoreTree loose("/w/x", read, [](const std::string&) { return false; });
  EXPECT_TRUE(loose.ignored("/w/x/a.tmp", false));
  EXPECT_TRUE(loose.ignored("/w/x/y/a.root", false));
  EXPECT_FALSE(loose.ignored("/w/x/a.txt", false));
}

}  // namespace
}  // namespace tw::search
