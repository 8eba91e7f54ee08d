#pragma once
// The text of a recognised line, rebuilt from its words: spaces between Latin words, none
// between Chinese or Japanese characters, and ASCII sentence punctuation after such characters in
// its full-width form.

#include <string>
#include <string_view>
#include <vector>

namespace tw::ocr {

// True for the code points counted as CJK when words are joined (Hangul is not among them).
bool is_cjk_for_joining(char32_t cp);

std::string join_ocr_words(const std::vector<std::string>& words);

}  // namespace tw::ocr
