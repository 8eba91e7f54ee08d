#pragma once
// The scripts the main page's window runs before the page's own: the language preference, the
// preferred language pack and the region flag.

#include <optional>
#include <string>
#include <vector>

#include "app/lang/lang.h"

namespace tw::app {

// "window.__twLangPref=<pref as JSON>;", then "window.__twLangPack=<pack JSON>;" when `pack`
// is given, then "window.__twRegionLock=true;" when `region_locked`.
std::vector<std::string> main_page_startup_scripts_for(const std::string& pref,
                                                       const std::optional<LangPack>& pack,
                                                       bool region_locked);

// The same from the data folder (lang-pref.txt and the pack it names) and the region flag.
std::vector<std::string> main_page_startup_scripts();

}  // namespace tw::app
