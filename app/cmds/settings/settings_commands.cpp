/*
 * Binds the settings and language commands to their handlers in one table of rows. The settings
 * read takes its store from the call's managed states, while the language handlers ignore the call
 * and pass their arguments on to app/lang.
 */
#include "app/cmds/settings/settings_commands.h"

#include "app/lang/lang.h"
#include "app/state/managed.h"
#include "contract/settings_commands.h"
#include "core/settings/settings.h"

namespace tw::app {

namespace {

// If the store cannot be had from the states, TW_TRY ends the command with that error before
// anything is read.
Result<json> load_settings(Call& call, const cmd::LoadSettings::Args&) {
  auto store = TW_TRY(call.context->states.get<settings::SettingsStore>());
  return store->load_without_remotes();
}

Result<std::vector<LangPackInfo>> lang_packs(Call&, const cmd::LangPacks::Args&) {
  return lang_pack_list();
}

Result<std::optional<LangPack>> lang_pack(Call&, const cmd::LangPack::Args& args) {
  return read_lang_pack(args.code);
}

// A command with nothing to report answers null, which the `nullptr_t` result stands for.
Result<std::nullptr_t> set_lang(Call&, const cmd::SetLang::Args& args) {
  lang_state().set_lang(args.lang);
  return nullptr;
}

Result<std::nullptr_t> set_lang_pref_command(Call&, const cmd::SetLangPref::Args& args) {
  set_lang_pref(args.pref);
  return nullptr;
}

Result<std::optional<std::string>> ed_lang(Call&, const cmd::EdLang::Args&) {
  return current_lang();
}

}  // namespace

std::vector<CommandRow> settings_command_rows() {
  return {
      // The settings read waits for the lock file, which another program of the suite may hold
      // for a while: never on the main thread.
      typed_row<cmd::LoadSettings>(load_settings),
      typed_row<cmd::LangPacks>(lang_packs),
      typed_row<cmd::LangPack>(lang_pack),
      typed_row<cmd::SetLang>(set_lang),
      typed_row<cmd::SetLangPref>(set_lang_pref_command),
      typed_row<cmd::EdLang>(ed_lang),
  };
}

}  // namespace tw::app
