// Bytes of any kind as an ignore file and as file content: ignore patterns never fail to read and
// decide any path; the text test answers for anything; the line search over any bytes answers at
// most five lines, numbered in order, each a valid UTF-8 snippet of at most 240 characters. The
// lines that literals ignoring case turn up through their scans are those the line test finds
// one line at a time, and the scan for an ASCII literal finds what a byte compare finds.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/search/content.h"
#include "core/search/folded_literal.h"
#include "core/search/ignore.h"

namespace {

const tw::search::ContentMatcher& matcher(bool regex, bool case_sensitive, bool whole_word) {
  static auto make = [](bool r, bool c, bool w) {
    tw::search::SearchQuery q;
    q.content = r ? "[a-z]+\\d" : "ab";
    q.content_regex = r;
    q.case_sensitive = c;
    q.whole_word = w;
    return std::move(**tw::search::ContentMatcher::build(q));
  };
  static const tw::search::ContentMatcher all[8] = {
      make(false, false, false), make(false, false, true), make(false, true, false),
      make(false, true, true),   make(true, false, false), make(true, false, true),
      make(true, true, false),   make(true, true, true)};
  return all[(regex ? 4 : 0) + (case_sensitive ? 2 : 0) + (whole_word ? 1 : 0)];
}

// Literals ignoring case, each found through a scan of its own kind: an ASCII literal whose
// 's' and 'k' may be spelt outside ASCII, one with a carriage return, one whose ASCII piece
// stands for it, and the same as whole words.
const std::vector<tw::search::ContentMatcher>& folded_matchers() {
  static const auto all = [] {
    std::vector<tw::search::ContentMatcher> out;
    for (const char* text : {"Sk", "k\r", "straße"})
      for (bool whole_word : {false, true}) {
        tw::search::SearchQuery q;
        q.content = text;
        q.whole_word = whole_word;
        out.push_back(std::move(**tw::search::ContentMatcher::build(q)));
      }
    return out;
  }();
  return all;
}

// The line numbers of the first five lines the matcher's line test accepts.
std::vector<std::uint32_t> lines_one_by_one(const tw::search::ContentMatcher& m,
                                            std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (std::uint32_t n = 1; start < text.size() && out.size() < tw::search::kMaxLinesPerFile; ++n) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (m.line_matches(line)) out.push_back(n);
    start = end + 1;
  }
  return out;
}

std::size_t naive_folded_find(std::string_view text, std::string_view needle, std::size_t from) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t p = from; p + needle.size() <= text.size(); ++p) {
    std::size_t i = 0;
    while (i < needle.size() && fold(text[p + i]) == fold(needle[i])) ++i;
    if (i == needle.size()) return p;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::search;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  IgnoreRules rules;
  rules.add(bytes);
  for (std::string_view path : {"a", "a/b.c", "x/y/z/", ".git", "dir/sub/file.txt"})
    (void)rules.decide(path, path.ends_with('/'));

  for (bool nul : {false, true}) (void)classify_text_bytes(bytes, nul);

  std::atomic<bool> stop{false};
  for (int m = 0; m < 8; ++m) {
    std::vector<LineMatch> pending;
    search_text(matcher(m & 4, m & 2, m & 1), bytes, 0, pending, stop);
    if (pending.size() > kMaxLinesPerFile) std::abort();
    std::uint32_t last = 0;
    for (const auto& p : pending) {
      if (p.line <= last || !tw::utf8_valid(p.snippet)) std::abort();
      std::size_t chars = 0;
      for (std::size_t pos = 0; pos < p.snippet.size(); ++chars) tw::utf8_next(p.snippet, pos);
      if (chars > kSnippetChars) std::abort();
      last = p.line;
    }
  }
  for (const auto& m : folded_matchers()) {
    std::vector<LineMatch> pending;
    search_text(m, bytes, 0, pending, stop);
    std::vector<std::uint32_t> lines;
    for (const auto& p : pending) lines.push_back(p.line);
    if (lines != lines_one_by_one(m, bytes)) std::abort();
  }

  // The first byte tells how many of the next make the needle (ASCII: the top bit dropped).
  if (size >= 2) {
    const std::size_t n = std::min<std::size_t>(1 + data[0] % 24, size - 1);
    std::string needle(bytes.substr(1, n));
    for (char& c : needle) c = static_cast<char>(c & 0x7F);
    const std::string_view text = bytes.substr(1 + n);
    const FoldedLiteral literal(needle);
    for (std::size_t from = 0;;) {
      const std::size_t at = literal.find(text, from);
      if (at != naive_folded_find(text, needle, from)) std::abort();
      if (at == std::string_view::npos) break;
      from = at + 1;
    }
  }
  return 0;
}
