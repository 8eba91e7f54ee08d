#pragma once
// The two legacy code pages of the user's locale: Traditional Chinese locales use 950 for both,
// every other locale 1252 (ANSI) and 437 (OEM).

#include <cstdint>
#include <string_view>

namespace tw::platform {

struct CodePages {
  std::uint32_t ansi = 1252;
  std::uint32_t oem = 437;
  bool operator==(const CodePages&) const = default;
};

// For a locale name such as "zh_TW.UTF-8", "zh_HK", "zh-Hant-TW" or "en_US.UTF-8".
CodePages code_pages_of_locale(std::string_view locale);
// For the locale of the character types (LC_ALL, LC_CTYPE, LANG, the first one set).
CodePages locale_code_pages();

}  // namespace tw::platform
