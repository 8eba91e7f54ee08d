/*
 * Turns location text into one normal form of remote path, and derives names from such paths.
 * sftp_remote_path checks and rebuilds the text; split_remote_path and sibling_temp_path then work
 * on its result by plain string cuts, relying on "/" being the only separator left. The name
 * checks and the quoting take raw bytes, since a server may list names that are not valid UTF-8.
 */
#include "core/sftp/remote_path.h"

#include <fmt/format.h>

#include <vector>

#include "base/blake3.h"
#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/vpath/names.h"

namespace tw::sftp {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A Windows path prefix at the start: a drive ("C:"), or two backslashes (UNC, verbatim
// "\\?\", device "\\.\").
bool has_windows_prefix(std::string_view text) {
  // Only the start counts: "C:x" is refused, while "/C:/x" passes with "C:" as an ordinary name.
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return true;
  return text.starts_with("\\\\");
}

// Counted in bytes, not characters: 70 three-byte characters make 210 and are over it.
constexpr std::size_t kShortNameBytes = 200;

}  // namespace

// Names are collected as a stack and joined at the end: "/a/./b//../c\d" pushes a and b, drops b,
// pushes c and d, and gives "/a/c/d".
Result<std::string> sftp_remote_path(std::string_view location_path) {
  if (has_windows_prefix(location_path))
    return fail(std::string(kDriveLetterPathText), std::string(io_kind::kInvalidInput));
  std::vector<std::string_view> names;
  std::size_t at = 0;
  // `<=` lets the loop run once for empty text; the empty part is skipped and the result is "/".
  // After the last part `at` is one past the size, which ends the loop.
  while (at <= location_path.size()) {
    std::size_t end = at;
    while (end < location_path.size() && !is_separator(location_path[end])) ++end;
    const std::string_view part = location_path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to drop, so "../x" becomes "/x".
      if (!names.empty()) names.pop_back();
      continue;
    }
    // Checked before the name is stored, so a bad name fails the path even if a later ".." would
    // remove it.
    if (!utf8_valid(part))
      return fail(std::string(kPathNotUtf8Text), std::string(io_kind::kInvalidInput));
    names.push_back(part);
  }
  if (names.empty()) return std::string("/");
  std::string out;
  for (auto n : names) {
    out.push_back('/');
    out += n;
  }
  return out;
}

// "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and text without a slash counts as a name in
// the root.
std::pair<std::string_view, std::string_view> split_remote_path(std::string_view remote_path) {
  const auto slash = remote_path.rfind('/');
  if (slash == std::string_view::npos) return {"/", remote_path};
  if (slash == 0) return {"/", remote_path.substr(1)};
  return {remote_path.substr(0, slash), remote_path.substr(slash + 1)};
}

// The result depends only on its two arguments, so callers that need distinct files must vary
// `suffix`.
std::string sibling_temp_path(std::string_view target, std::string_view suffix) {
  auto [parent, name] = split_remote_path(target);
  std::string temp;
  if (name.size() <= kShortNameBytes)
    temp = fmt::format(".{}{}", name, suffix);
  else
    temp = fmt::format(".tw-{}{}", blake3_hex(name).substr(0, 16), suffix);
  std::string out(parent);
  // The root already ends with a slash; without the test "/a" would give a path starting with
  // "//".
  if (!out.ends_with('/')) out.push_back('/');
  return out + temp;
}

bool is_safe_windows_name(std::string_view name) {
  return utf8_valid(name) && vpath::is_safe_windows_name(name);
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const unsigned char c = static_cast<unsigned char>(name[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\u{{{:x}}}", c);
          else
            out.push_back(char(c));
      }
      continue;
    }
    // A multi-byte sequence: kept when it is valid UTF-8, else its bytes escaped one by one.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // substr stops at the end of the name, so a sequence cut off there comes out shorter than
    // `len` and fails the size test below.
    std::string_view seq = name.substr(start, len);
    if (len > 1 && seq.size() == len && utf8_valid(seq)) {
      const char32_t cp = [&] {
        std::size_t p = 0;
        return utf8_next(seq, p);
      }();
      if (cp >= 0x80 && cp <= 0x9F)
        out += fmt::format("\\u{{{:x}}}", std::uint32_t(cp));
      else
        out += seq;
      pos = start + len;
    } else {
      // Only one byte is consumed, so the text after a bad byte survives: E4 followed by "ab"
      // gives \xe4ab.
      out += fmt::format("\\x{:02x}", c);
      pos = start + 1;
    }
  }
  out.push_back('"');
  return out;
}

bool is_not_found_error(const Error& e) {
  if (e.kind == io_kind::kNotFound) return true;
  // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND, the Windows numbers the system errors carry.
  return e.os_code == 2 || e.os_code == 3;
}

}  // namespace tw::sftp
