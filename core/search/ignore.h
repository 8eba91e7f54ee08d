#pragma once
// The ignore files a search honours when asked to: ".gitignore" and ".ignore" in every folder
// walked and in the folders above the root (up to the repository's top, or to "/" outside a
// repository), and the repository's ".git/info/exclude". Their patterns are read as git reads
// them: "#" comments, "!" to take an item back, a trailing "/" for folders only, a pattern with
// a "/" before its end anchored at its file's folder, "*", "?", "[...]" and "**". Within a
// folder ".ignore" outranks ".gitignore"; a nearer folder outranks the ones above it; the
// exclude file ranks last. The ".git" folder itself is never searched.
//
// Patterns become RE2 expressions, so no ignore file can make a walk slow; a pattern that does
// not translate is left out. Ignore files that are links are not followed (as git does).

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace re2 {
class RE2;
}

namespace tw::search {

// The rules of one ignore file (or of several, later ones outranking earlier ones), for paths
// below the folder that holds it.
class IgnoreRules {
 public:
  IgnoreRules();
  ~IgnoreRules();
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;

  // Adds the patterns of an ignore file's text.
  void add(std::string_view text);
  bool empty() const { return rules_.empty(); }

  // What the last matching pattern says of `relative` (below the rules' folder, '/'-separated):
  // true ignored, false taken back, nothing when no pattern matches.
  std::optional<bool> decide(std::string_view relative, bool is_dir) const;

 private:
  struct Rule {
    std::unique_ptr<re2::RE2> re;
    bool negate = false;
    bool dir_only = false;
    bool name_only = false;  // no '/' before its end: matches the name at any depth
  };
  std::vector<Rule> rules_;
};

// The ignore rules of one search over a local folder tree, filled in as the walk enters
// folders; safe to use from every walk thread at once.
class IgnoreTree {
 public:
  // Reads the ignore files of `root` and the folders above it. `read_file` gives a file's text
  // (nothing when it is missing, a link or unreadable); `is_repository` tells whether a folder
  // holds a ".git".
  using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;
  using IsRepository = std::function<bool(const std::string& folder)>;
  IgnoreTree(std::string_view root, ReadFile read_file, IsRepository is_repository);

  // Reads the ignore files of a folder the walk is about to enter.
  void enter(std::string_view folder);
  // Whether the item at the absolute `path` below the root is ignored.
  bool ignored(std::string_view path, bool is_dir) const;

  // The local file system's readers: regular files only, links not followed.
  static ReadFile local_reader();
  static IsRepository local_repository_test();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::optional<IgnoreRules> read_folder(std::string_view folder) const;

  ReadFile read_file_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, IgnoreRules, Hash, std::equal_to<>> levels_;
  std::string top_;  // the highest folder whose rules count
  std::string repository_;
  IgnoreRules exclude_;
};

}  // namespace tw::search
