/*
 * Builds short scripts that assign values to globals of the window, with the preference and the
 * pack written as JSON. One function gathers the saved preference, its pack and the region flag,
 * then leaves the building to the other, which works from its arguments alone.
 */
#include "app/main/startup_scripts.h"

#include "app/main/region.h"
#include "base/json.h"

namespace tw::app {

std::vector<std::string> main_page_startup_scripts_for(const std::string& pref,
                                                       const std::optional<LangPack>& pack,
                                                       bool region_locked) {
  std::vector<std::string> scripts;
  std::string pref_script = "window.__twLangPref=";
  // Adds the quotes and escapes, so a quote inside the preference cannot end the string early.
  append_json_string(pref_script, pref);
  scripts.push_back(pref_script + ";");
  if (pack) scripts.push_back("window.__twLangPack=" + to_json_text(lang_pack_json(*pack)) + ";");
  if (region_locked) scripts.emplace_back("window.__twRegionLock=true;");
  return scripts;
}

std::vector<std::string> main_page_startup_scripts() {
  std::string pref = read_lang_pref();
  // Only a pack code names a pack; "auto", "en" and "zh-TW" never do.
  std::optional<LangPack> pack;
  if (lang_code_ok(pref)) pack = read_lang_pack(pref);
  return main_page_startup_scripts_for(pref, pack, region_restricted());
}

}  // namespace tw::app
