#include "core/sftp/ssh_config_text.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::sftp {

std::vector<std::string> ssh_config_split_args(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool started = false;
  bool quoted = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t begin = pos;
    char32_t cp = utf8_next(text, pos);
    if (cp == U'"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && is_white_space(cp)) {
      if (started) out.push_back(std::move(current));
      current.clear();
      started = false;
    } else {
      // The bytes as written, so an ill-formed sequence passes through unchanged.
      current.append(text.substr(begin, pos - begin));
      started = true;
    }
  }
  if (started) out.push_back(std::move(current));
  return out;
}

namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8_next(text, pos));
  return out;
}

}  // namespace

bool glob_match_chars(std::u32string_view pattern, std::u32string_view text) {
  // Two pointers with one back-track point: on a mismatch the last star takes one more
  // character. An earlier star never needs to take more, since the later star can absorb
  // anything it would, so the walk is linear in pattern and text (a run of stars is one star).
  std::size_t p = 0, t = 0;
  std::size_t star = std::u32string_view::npos;  // pattern index just past the last star
  std::size_t star_text = 0;                     // text index that star's run started at
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      while (p < pattern.size() && pattern[p] == U'*') ++p;
      star = p;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::u32string_view::npos) {
      p = star;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool ssh_host_pattern_match(std::string_view pattern, std::string_view host) {
  return glob_match_chars(code_points(vpath::unicode_lower(pattern)),
                          code_points(vpath::unicode_lower(host)));
}

std::string ssh_config_expand_path(std::string_view value, std::string_view home,
                                   std::string_view local_user, std::string_view remote_user,
                                   std::string_view host) {
  std::string tilde;
  if (value == "~" || value.starts_with("~/") || value.starts_with("~\\")) {
    tilde.append(home);
    tilde.append(value.substr(1));
  } else {
    tilde.assign(value);
  }
  std::string out;
  out.reserve(tilde.size());
  for (std::size_t i = 0; i < tilde.size(); ++i) {
    if (tilde[i] != '%' || i + 1 == tilde.size()) {
      out.push_back(tilde[i]);
      continue;
    }
    char next = tilde[i + 1];
    switch (next) {
      case 'd':
        out.append(home);
        break;
      case 'u':
        out.append(local_user);
        break;
      case 'r':
        out.append(remote_user);
        break;
      case 'h':
        out.append(host);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(next);
    }
    ++i;
  }
  return out;
}

Result<void> check_known_hosts_host(std::string_view host) {
  std::size_t pos = 0;
  while (pos < host.size()) {
    char32_t cp = utf8_next(host, pos);
    if (cp == U',' || is_white_space(cp))
      return fail(fmt::format("主機名稱無法記入已知主機檔:{}", host),
                  std::string(io_kind::kInvalidInput));
  }
  return {};
}

}  // namespace tw::sftp
