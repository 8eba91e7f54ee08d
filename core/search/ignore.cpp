/*
 * Decides which paths a search skips, by turning ignore-file patterns into RE2 expressions and
 * letting the last matching one speak. IgnoreTree's constructor climbs from the root to the
 * repository's top, storing each folder's rules by path, and enter() adds those of folders met on
 * the way down. ignored() then climbs from an item's folder to that top, and the nearest folder
 * with an opinion wins before the exclude file is asked. A folder must therefore be entered before
 * its items are judged. Threads share the map of levels under a reader-writer lock.
 */
#include "core/search/ignore.h"

#include <re2/re2.h>

#include <mutex>

#include "base/path_names.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::search {

namespace {

// An ignore file larger than this is read only this far.
constexpr std::size_t kMaxIgnoreFile = 4u << 20;

std::string quote(char c) { return RE2::QuoteMeta(std::string_view(&c, 1)); }

// A bracket expression from `p[i]` ('[') as an RE2 class that never matches '/'; nothing when
// it does not close (the '[' is then an ordinary character).
std::optional<std::string> bracket(std::string_view p, std::size_t& i) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  // Putting '/' into a negated class keeps it within one path part: "[!a]" becomes "[^/a]", which
  // cannot match a separator.
  std::string cls = negate ? "[^/" : "[";
  bool first = true;
  for (; j < p.size(); ++j) {
    const char c = p[j];
    // A ']' right after the opening is an ordinary member, so "[]a]" closes at its second ']' and
    // becomes "[\]a]". `i` moves to the closing bracket on success and keeps its value on failure.
    if (c == ']' && !first) {
      i = j;
      return cls + "]";
    }
    first = false;
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return std::nullopt;
      // A named class such as "[:alpha:]" is copied whole, since its own ']' would otherwise end
      // the expression early.
      cls.append(p.substr(j, close + 2 - j));
      j = close + 1;
    } else if (c == '\\') {
      if (++j >= p.size()) return std::nullopt;
      cls += '\\';
      cls += p[j];
    } else if (c == '[' || c == '^' || c == ']') {
      cls += '\\';
      cls += c;
    } else {
      cls += c;
    }
  }
  return std::nullopt;
}

// A glob of an ignore file as an anchored expression over a '/'-separated path.
std::optional<std::string> glob_expression(std::string_view p) {
  std::string out = "^";
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      const bool after_slash = i == 0 || p[i - 1] == '/';
      const bool before_slash = i + 2 == p.size() || p[i + 2] == '/';
      if (after_slash && before_slash) {
        if (i + 2 == p.size()) {
          out += ".*";  // "a/**": everything inside
          i += 1;
        } else {
          out += "(?:.*/)?";  // "**/b", "a/**/b": any folders, none included
          // Skips the second star and the slash after it, because the optional group already
          // supplies that slash.
          i += 2;
        }
        continue;
      }
      while (i + 1 < p.size() && p[i + 1] == '*') ++i;
      out += "[^/]*";
    } else if (c == '*') {
      out += "[^/]*";
    } else if (c == '?') {
      out += "[^/]";
    } else if (c == '[') {
      std::size_t j = i;
      if (auto cls = bracket(p, j)) {
        out += *cls;
        i = j;
      } else {
        out += "\\[";
      }
    } else if (c == '\\') {
      if (++i >= p.size()) return std::nullopt;  // a trailing backslash matches nothing
      out += quote(p[i]);
    } else {
      // Quoting keeps RE2's special characters literal: "*.o" becomes "^[^/]*\.o$", so the dot
      // matches a dot alone.
      out += quote(c);
    }
  }
  return out + "$";
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// `path` below `folder`, or nothing when it is not below it.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.substr(1);
  // The slash test keeps "/a/bc" from counting as below "/a/b", and the length test turns away the
  // folder itself, so the relative path is not empty here.
  if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/')
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

}  // namespace

// These are defaulted here and not in the header, where RE2 is merely declared: destroying a
// unique_ptr to it needs the complete type.
IgnoreRules::IgnoreRules() = default;
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

void IgnoreRules::add(std::string_view text) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing spaces go unless a backslash keeps one.
    while (!line.empty() && line.back() == ' ' &&
           !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.remove_suffix(1);
    Rule rule;
    // The markers come off in a fixed order, '!' first and then the trailing '/'. "!build/" ends
    // as the pattern "build" with `negate` and `dir_only` set.
    if (!line.empty() && line.front() == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Tested after the trailing slash is gone but before the leading one is: "build/" still
    // matches by name at any depth, while "/build" is tied to the rules' folder.
    rule.name_only = line.find('/') == std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    auto expression = glob_expression(line);
    if (!expression) continue;
    RE2::Options options;
    // File names may contain line feeds, so the ".*" made from "**" has to match them too.
    options.set_dot_nl(true);
    options.set_log_errors(false);
    options.set_max_mem(1 << 20);
    rule.re = std::make_unique<RE2>(*expression, options);
    if (!rule.re->ok()) continue;
    // The position in the list is the rank, as decide() reads it from the back.
    rules_.push_back(std::move(rule));
  }
}

// Judges this one item and not the folders above it: "build/" matches the folder "build" but not
// "build/x.o". A walk has to ask about each folder and stay out of the ignored ones.
std::optional<bool> IgnoreRules::decide(std::string_view relative, bool is_dir) const {
  const auto slash = relative.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // With "*.log" followed by "!keep.log", "keep.log" meets the second rule first and is taken
  // back, while "a.log" falls through to the first.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (RE2::FullMatch(it->name_only ? name : relative, *it->re)) return !it->negate;
  }
  return std::nullopt;
}

IgnoreTree::IgnoreTree(std::string_view root, ReadFile read_file, IsRepository is_repository)
    : read_file_(std::move(read_file)) {
  std::string folder(root);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  top_ = folder;
  // For "/w/repo/src" with ".git" in "/w/repo", this reads "src", then "repo", and leaves `top_`
  // at "/w/repo". Rules are read before the repository test so that the top folder's own files
  // count. No lock is taken, as no other thread can hold the object yet.
  while (!folder.empty()) {
    if (auto rules = read_folder(folder)) levels_.emplace(folder, std::move(*rules));
    top_ = folder;
    if (is_repository(folder)) {
      repository_ = folder;
      if (auto text = read_file_(join(folder, ".git/info/exclude"))) exclude_.add(*text);
      break;
    }
    if (folder == "/") break;
    // A bare name has no folder above it.
    const std::string_view up = parent_of(folder);
    if (up == ".") break;
    folder = std::string(up);
  }
}

std::optional<IgnoreRules> IgnoreTree::read_folder(std::string_view folder) const {
  IgnoreRules rules;
  // Added in rising rank: a later file's patterns outrank an earlier one's.
  for (const char* name : {".gitignore", ".ignore"})
    if (auto text = read_file_(join(folder, name))) rules.add(*text);
  // Folders without usable patterns get no entry, which keeps the map small and the climb in
  // ignored() cheap.
  if (rules.empty()) return std::nullopt;
  return rules;
}

void IgnoreTree::enter(std::string_view folder) {
  auto rules = read_folder(folder);
  if (!rules) return;
  // Taken after the files are read and the patterns compiled, so other threads are not held up by
  // that work.
  std::unique_lock lock(mu_);
  levels_.insert_or_assign(std::string(folder), std::move(*rules));
}

bool IgnoreTree::ignored(std::string_view path, bool is_dir) const {
  const auto slash = path.find_last_of('/');
  // Comes before all rules, so no "!" pattern can bring ".git" back.
  if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) == ".git") return true;
  {
    // Held across the matching as well as the lookup, because enter() may replace the very rules
    // being read.
    std::shared_lock lock(mu_);
    // A bare name has no folder ("."), which ends the walk as the root does.
    for (std::string_view folder = parent_of(path); folder != "."; folder = parent_of(folder)) {
      if (auto it = levels_.find(folder); it != levels_.end()) {
        // A decision of false also ends the climb: an item taken back by a near folder stays in
        // even if a higher one ignores it.
        if (auto relative = below(path, folder))
          if (auto decision = it->second.decide(*relative, is_dir)) return *decision;
      }
      if (folder == top_ || folder == "/") break;
    }
  }
  // Needs no lock, since the exclude rules and the repository path are set in the constructor and
  // not changed afterwards.
  if (!repository_.empty() && !exclude_.empty())
    if (auto relative = below(path, repository_))
      if (auto decision = exclude_.decide(*relative, is_dir)) return *decision;
  return false;
}

IgnoreTree::ReadFile IgnoreTree::local_reader() {
  return [](const std::string& path) -> std::optional<std::string> {
    auto opened = platform::open_read_no_wait(path, false);
    if (!opened || !opened->stat.is_regular()) return std::nullopt;
    std::string text(std::min<std::uint64_t>(opened->stat.size, kMaxIgnoreFile), '\0');
    std::size_t have = 0;
    while (have < text.size()) {
      auto got = opened->file.read(std::span(text.data() + have, text.size() - have));
      // A read may return less than asked, hence the loop. At the end of the file or on an error
      // the text read so far is kept, and the resize below drops the unused zero bytes.
      if (!got || *got == 0) break;
      have += *got;
    }
    text.resize(have);
    return text;
  };
}

IgnoreTree::IsRepository IgnoreTree::local_repository_test() {
  return [](const std::string& folder) {
    // Existence is all that counts, so a ".git" that is a plain file marks a repository as well as
    // a folder does.
    return platform::stat_path(join(folder, ".git"), false).has_value();
  };
}

}  // namespace tw::search
