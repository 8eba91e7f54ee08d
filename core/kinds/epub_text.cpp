/*
 * Turns the hrefs written inside an EPUB into paths within its archive, and finds a path among the
 * chapters. resolve_package_href trims the href, rejects addresses that point outside the package,
 * splits off fragment and query, decodes the rest and hands it to join_package_path together with
 * the folder of the base document. The functions work on strings alone and never look into the
 * archive, so a returned path may name no entry.
 */
#include "core/kinds/epub_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace tw::kinds {

namespace {

std::string_view trim_unicode(std::string_view text) {
  // White space by Unicode's property; the text is valid UTF-8 here or treated byte-wise.
  auto space_at = [&](std::size_t i, bool back, std::size_t& len) {
    // `text` is captured by reference and shrinks as the loops below run, so pointer and length
    // are taken afresh on each call.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t at = static_cast<int32_t>(i);
    UChar32 c;
    if (back)
      U8_PREV(s, 0, at, c);
    else
      U8_NEXT(s, at, n, c);
    // The ICU macros move `at` across one whole character, so the distance from `i` is its length
    // in bytes, as the trimming needs.
    len = static_cast<std::size_t>(back ? static_cast<int32_t>(i) - at
                                        : at - static_cast<int32_t>(i));
    // Malformed bytes give a negative code point, which counts as no space and stops the trimming
    // there.
    return c >= 0 && u_isUWhiteSpace(c);
  };
  std::size_t len = 0;
  while (!text.empty() && space_at(0, false, len)) text.remove_prefix(len);
  while (!text.empty() && space_at(text.size(), true, len)) text.remove_suffix(len);
  return text;
}

// An address with a server part: a ':' followed by two slashes anywhere in the href.
bool names_a_server(std::string_view href) {
  for (std::size_t colon = href.find(':'); colon != std::string_view::npos;
       colon = href.find(':', colon + 1))
    if (href.substr(colon + 1).starts_with("//")) return true;
  return false;
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two hex digits must follow the percent sign: "%41" becomes "A", while "%4" and "%zz" are
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Converted only once all bytes are collected, because one character can span several escapes,
  // as in "%C3%A9".
  return utf8_lossy(bytes);
}

std::optional<std::string> join_package_path(std::vector<std::string> parts,
                                             std::string_view path) {
  // The last segment sets `at` to one past the size, which ends the loop. Empty segments are
  // dropped, so doubled and trailing slashes do no harm.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view seg = path.substr(at, slash - at);
    at = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Climbing above the root is an error rather than being clamped: from {"OEBPS"},
      // "../img/a.png" gives "img/a.png", but "../../a.png" gives none.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(seg);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& s : parts) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::optional<PackageHref> resolve_package_href(std::string_view base, std::string_view href) {
  href = trim_unicode(href);
  if (href.empty() || href.starts_with("//") || names_a_server(href)) return std::nullopt;
  const std::size_t colon = href.find(':');
  // A colon counts as the end of a scheme only when scheme characters alone precede it: "mailto:x"
  // is rejected, while "a/b:c" goes on as a path because of the slash.
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(href.begin(), href.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char))
    return std::nullopt;
  PackageHref out;
  // The fragment is cut before the query, so a '?' after the '#' stays in the fragment. Cutting
  // before decoding keeps an escaped "%23" as part of the file name.
  if (const std::size_t hash = href.find('#'); hash != std::string_view::npos) {
    std::string fragment = percent_decode_lossy(href.substr(hash + 1));
    if (!fragment.empty()) out.fragment = std::move(fragment);
    href = href.substr(0, hash);
  }
  href = href.substr(0, std::min(href.find('?'), href.size()));
  // A bare "#note" refers to the base document itself, so its path is returned as given.
  if (href.empty()) {
    out.path = std::string(base);
    return out;
  }
  std::vector<std::string> parts;
  // A leading slash means the package root, so the base folder is left out.
  if (!href.starts_with('/')) {
    std::string_view folder =
        base.substr(0, base.rfind('/') == std::string_view::npos ? 0 : base.rfind('/'));
    for (std::size_t at = 0; !folder.empty() && at <= folder.size();) {
      const std::size_t slash = std::min(folder.find('/', at), folder.size());
      if (slash > at) parts.emplace_back(folder.substr(at, slash - at));
      at = slash + 1;
    }
  }
  // Decoding comes before the split into segments, so "%2E%2E" is treated as ".." and meets the
  // same root check.
  auto path = join_package_path(std::move(parts), percent_decode_lossy(href));
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  return out;
}

std::optional<std::size_t> find_chapter_index(const std::vector<std::string>& chapters,
                                              std::string_view path) {
  // Exact matches are sought through the whole list before case is ignored, so a chapter spelled
  // exactly like the path wins over an earlier one differing only in case. Folding covers ASCII
  // letters alone.
  for (std::size_t i = 0; i < chapters.size(); ++i)
    if (chapters[i] == path) return i;
  auto folded_equal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < chapters.size(); ++i)
    if (folded_equal(chapters[i], path)) return i;
  return std::nullopt;
}

}  // namespace tw::kinds
