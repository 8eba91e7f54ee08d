#include "app/cmds/settings/settings_commands.h"

#include "app/lang/lang.h"
#include "app/state/managed.h"
#include "contract/settings_commands.h"
#include "core/settings/settings.h"

namespace tw::app {

namespace {

Result<json> load_settings(Call& call, const cmd::LoadSettings::Args&) {
  auto store = TW_TRY(call.context->states.get<settings::SettingsStore>());
  return store->load_without_remotes();
}

Result<shell::Reply> lang_packs(Call&) { return shell::JsonText{to_json_text(lang_pack_list())}; }

Result<shell::Reply> lang_pack(Call& call) {
  auto code = TW_TRY(call.args().get<std::string>("code"));
  auto pack = read_lang_pack(code);
  if (!pack) return json(nullptr);
  // Written as text so the fields keep their order.
  return shell::JsonText{to_json_text(lang_pack_json(*pack))};
}

Result<shell::Reply> set_lang(Call& call) {
  lang_state().set_lang(TW_TRY(call.args().get<std::string>("lang")));
  return json(nullptr);
}

Result<shell::Reply> set_lang_pref_command(Call& call) {
  set_lang_pref(TW_TRY(call.args().get<std::string>("pref")));
  return json(nullptr);
}

Result<shell::Reply> ed_lang(Call&) {
  auto lang = current_lang();
  return lang ? json(*lang) : json(nullptr);
}

}  // namespace

std::vector<CommandRow> settings_command_rows() {
  constexpr auto kI = HandlerKind::Immediate;
  return {
      // The settings read waits for the lock file, which another program of the suite may hold
      // for a while: never on the main thread.
      typed_row<cmd::LoadSettings>(load_settings),
      {"lang_packs", kI, lang_packs},
      {"lang_pack", kI, lang_pack},
      {"set_lang", kI, set_lang},
      {"set_lang_pref", kI, set_lang_pref_command},
      {"ed_lang", kI, ed_lang},
  };
}

}  // namespace tw::app
