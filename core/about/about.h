#pragma once
// The notice files shown by the About dialog (LICENSE, THIRD-PARTY-LICENSES.txt): the folders
// they are looked for in, and the lookup itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::about {

// True when two folder texts name the same components: '\' and '/' both separate, repeated and
// trailing separators do not count, "." counts only at the start, ".." is kept; a drive letter
// compares without case, network server and share names exactly, prefixes of different kinds
// never match; every other component compares exactly. Nothing is resolved or made absolute.
bool same_folder(std::string_view a, std::string_view b);

// The folders to search, in order, none twice: the program's folder and its "resources"
// sub-folder (when the program's folder is known), then the resource folder (when known).
// Touches no file.
std::vector<std::string> about_text_folders(const std::optional<std::string>& program_folder,
                                            const std::optional<std::string>& resource_folder);

// `folders` followed by each of `more` that is not among them yet.
std::vector<std::string> add_folders(std::vector<std::string> folders,
                                     const std::vector<std::string>& more);

// The largest notice file that is read.
inline constexpr std::uint64_t kNoticeLimit = 8ull << 20;

struct NoticeLookup {
  std::string file;
  bool found = false;
  std::optional<std::string> path;
  std::string text;
  std::optional<std::string> problem;
  bool operator==(const NoticeLookup&) const = default;
};

// Looks for the regular file `name` (links followed; folders and other items are skipped) in
// each folder in order; the first one that is at most kNoticeLimit bytes and can be read wins,
// its text with ill-formed UTF-8 replaced. Otherwise the built-in text stands in (or
// "找不到 {name}。" when that is empty) and the problem is the first one met, or the list of
// searched folders when there was none. Never fails.
NoticeLookup find_notice_file(std::string_view name, const std::vector<std::string>& folders,
                              std::string_view builtin_text);

}  // namespace tw::about
