#include "app/prompts/host_key_commands.h"

#include "app/state/app_state.h"
#include "base/utf8.h"

namespace tw::app {

Result<std::shared_ptr<HostKeys>> host_keys(ManagedStates& states) {
  if (auto there = states.get<HostKeys>()) return *there;
  auto app = TW_TRY(states.get<AppState>());
  if (app->data_dir.empty()) return fail("the data folder is not chosen yet");
  auto made = std::make_shared<HostKeys>();
  made->store = app->data_dir + "/known_hosts";
  // Two first callers at once: the one registered first is everybody's.
  states.manage(made);
  return TW_TRY(states.get<HostKeys>());
}

namespace {

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) utf8_next(text, pos);
  return n;
}

Result<shell::Reply> hostkey_forget(Call& call) {
  if (!call.context) return fail("no application context");
  auto args = call.args();
  const auto given = TW_TRY(args.get<std::string>("label"));
  const std::string_view label = trim_white_space(given);
  if (label.empty() || characters(label) > 300) return fail(std::string(kBadHostLabelText));
  auto keys = TW_TRY(host_keys(call.context->states));
  const std::size_t removed = TW_TRY(sftp::known_hosts_forget(keys->store, *keys->memory, label));
  return json(removed);
}

}  // namespace

std::vector<CommandRow> host_key_command_rows() {
  return {{"hostkey_forget", HandlerKind::Blocking, hostkey_forget}};
}

}  // namespace tw::app
