/*
 * Picks the pair of code pages that goes with a locale name, taking the name from the environment
 * when none is given.
 */
#include <cstdlib>
#include <string>

#include "platform/locale_code_pages.h"

namespace tw::platform {

CodePages code_pages_of_locale(std::string_view locale) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  std::string name;
  // Encoding and modifier are cut off and the rest is normalised: "zh-Hant-TW" becomes
  // "zh_hant_tw", "zh_TW.Big5@x" becomes "zh_tw".
  for (char c : locale.substr(0, locale.find_first_of(".@"))) name += lower(c == '-' ? '_' : c);
  const bool chinese = name == "zh" || name.starts_with("zh_");
  const bool traditional = name.find("hant") != std::string::npos || name.starts_with("zh_tw") ||
                           name.starts_with("zh_hk") || name.starts_with("zh_mo");
  if (chinese && traditional) return {950, 950};
  return {1252, 437};
}

CodePages locale_code_pages() {
  // POSIX precedence, first match wins; a variable set to nothing counts as unset.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(var); v && *v) return code_pages_of_locale(v);
  return {};
}

}  // namespace tw::platform
