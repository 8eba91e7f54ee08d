/*
 * Finds a notice text on disk, or falls back to the built-in one, and builds the folder list for
 * that search. Folder texts are compared by splitting each into prefix, root flag and components
 * with parse, purely on the text, so links and relative paths are not resolved. add_folders uses
 * that comparison to drop repeats while keeping the order, and find_notice_file then walks the
 * list and stops at the first usable file. No state is kept between calls.
 */
#include "core/about/about.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::about {

namespace {

enum class PrefixKind { None, Disk, Unc, Verbatim };

struct Parsed {
  PrefixKind kind = PrefixKind::None;
  std::string prefix;  // drive letter upper-cased, "server\share", or the verbatim prefix text
  // Tells C:\App (true) from C:App (false), which otherwise parse to the same values.
  bool root = false;
  // Views into the text given to parse, which must outlive this struct.
  std::vector<std::string_view> parts;
  bool operator==(const Parsed&) const = default;
};

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Splits `rest` at separators into the non-empty components.
std::vector<std::string_view> components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that a last component without a trailing separator is pushed
  // too.
  for (std::size_t i = 0; i <= rest.size(); ++i)
    if (i == rest.size() || is_sep(rest[i])) {
      if (i > start) out.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

Parsed parse(std::string_view path) {
  Parsed p;
  std::string_view rest = path;
  if (rest.starts_with("\\\\?\\")) {
    // Verbatim: the prefix is what follows up to the next backslash; it compares as written.
    rest.remove_prefix(4);
    const auto end = rest.find('\\');
    p.kind = PrefixKind::Verbatim;
    p.prefix = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1]) &&
             (rest.size() == 2 || !is_sep(rest[2]))) {
    // A network path: server and share are part of the prefix.
    auto parts = components(rest.substr(2));
    if (parts.size() >= 2) {
      p.kind = PrefixKind::Unc;
      p.prefix = std::string(parts[0]) + "\\" + std::string(parts[1]);
      // parts[1] points into rest, so pointer subtraction gives the offset just after the share:
      // for \\srv\share\x it is 11, leaving \x.
      const std::size_t share_end = std::size_t(parts[1].data() + parts[1].size() - rest.data());
      rest = rest.substr(share_end);
      p.root = true;
    }
  } else if (rest.size() >= 2 && rest[1] == ':' &&
             ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    p.kind = PrefixKind::Disk;
    // Clearing bit 0x20 upper-cases an ASCII letter (c, 0x63, becomes C, 0x43); the test above has
    // let only letters through.
    p.prefix = std::string(1, char(rest[0] & ~0x20));
    rest.remove_prefix(2);
  }
  if (!rest.empty() && is_sep(rest[0])) p.root = true;
  auto parts = components(rest);
  // "." counts only as the first component of a path that has neither prefix nor root.
  const bool keep_first_dot = p.kind == PrefixKind::None && !p.root;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i] != "." || (i == 0 && keep_first_dot)) p.parts.push_back(parts[i]);
  return p;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !is_sep(out.back())) out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) { return parse(a) == parse(b); }

std::vector<std::string> add_folders(std::vector<std::string> folders,
                                     const std::vector<std::string>& more) {
  for (const auto& f : more) {
    bool seen = false;
    // Compares with the growing list, so a repeat within more is dropped too, and the spelling
    // that came first stays.
    for (const auto& g : folders) seen = seen || same_folder(f, g);
    if (!seen) folders.push_back(f);
  }
  return folders;
}

std::vector<std::string> about_text_folders(const std::optional<std::string>& program_folder,
                                            const std::optional<std::string>& resource_folder) {
  std::vector<std::string> out;
  if (program_folder) out = add_folders({*program_folder}, {join(*program_folder, "resources")});
  if (resource_folder) out = add_folders(std::move(out), {*resource_folder});
  return out;
}

NoticeLookup find_notice_file(std::string_view name, const std::vector<std::string>& folders,
                              std::string_view builtin_text) {
  NoticeLookup out;
  out.file = std::string(name);
  for (const auto& folder : folders) {
    const std::string path = join(folder, name);
    auto st = platform::stat_path(path, true);
    if (!st || !st->is_regular()) continue;
    if (st->size > kNoticeLimit) {
      // Only the first problem is kept, and the search goes on, since a later folder may hold a
      // usable file.
      if (!out.problem) out.problem = fmt::format("{} 太大({} 位元組),不載入", path, st->size);
      continue;
    }
    auto file = platform::File::open_read(path);
    std::string data;
    std::optional<Error> failure;
    if (!file) failure = file.error();
    // Reading stops once data exceeds the limit, so a file that grows after the size check costs
    // at most one 65536-byte buffer more than kNoticeLimit.
    while (file && !failure && data.size() <= kNoticeLimit) {
      char buf[65536];
      auto n = file->read(buf);
      if (!n)
        failure = n.error();
      else if (*n == 0)
        break;
      else
        data.append(buf, *n);
    }
    // A file that grew past the limit while it was read is refused like a large one.
    if (!failure && data.size() > kNoticeLimit) {
      if (!out.problem) out.problem = fmt::format("{} 太大({} 位元組),不載入", path, data.size());
      continue;
    }
    if (failure) {
      if (!out.problem) out.problem = fmt::format("無法讀取 {}:{}", path, failure->message);
      continue;
    }
    out.found = true;
    out.path = path;
    // Converted after the last read, so a character split between two reads is not taken for
    // ill-formed.
    out.text = utf8_lossy(data);
    out.problem.reset();
    return out;
  }
  out.text = builtin_text.empty() ? fmt::format("找不到 {}。", name) : std::string(builtin_text);
  if (!out.problem) {
    std::string searched;
    for (const auto& f : folders) searched += (searched.empty() ? "" : ";") + f;
    out.problem = fmt::format("找不到 {}(已搜尋:{})", name, folders.empty() ? "(無)" : searched);
  }
  return out;
}

}  // namespace tw::about
