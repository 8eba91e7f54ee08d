// Bytes of any kind as an ignore file and as file content: ignore patterns never fail to read and
// decide any path; the text test answers for anything; the line search over any bytes answers at
// most five lines, numbered in order, each a valid UTF-8 snippet of at most 240 characters.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "core/search/content.h"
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
  return 0;
}
