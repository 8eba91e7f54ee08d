#pragma once
// The page commands of the data folder and the language choice: load_settings, the language
// packs (lang_packs, lang_pack) and the language in force (set_lang, set_lang_pref, ed_lang).

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// load_settings reads through the SettingsStore that every command entry registers as managed
// state.
std::vector<CommandRow> settings_command_rows();

}  // namespace tw::app
