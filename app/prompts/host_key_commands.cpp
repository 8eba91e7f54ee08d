/*
 * Keeps one `HostKeys` per `ManagedStates`, made on first request or handed over ready made, and
 * serves the forget command from it. The command checks the label first, then removes the host
 * from the store file and the shared memory in one call.
 */
#include "app/prompts/host_key_commands.h"

#include "app/state/app_state.h"
#include "base/utf8.h"
#include "contract/prompts.h"

namespace tw::app {

Result<std::shared_ptr<HostKeys>> host_keys(ManagedStates& states) {
  if (auto there = states.get<HostKeys>()) return *there;
  auto app = TW_TRY(states.get<AppState>());
  // An empty folder would otherwise give the path `/known_hosts`, at the root of the file system.
  if (app->data_dir.empty()) return fail("the data folder is not chosen yet");
  auto made = std::make_shared<HostKeys>();
  made->store = app->data_dir + "/known_hosts";
  // Two first callers at once: the one registered first is everybody's.
  states.manage(made);
  return TW_TRY(states.get<HostKeys>());
}

bool share_host_keys(ManagedStates& states, std::string store,
                     std::shared_ptr<sftp::HostKeyMemory> memory) {
  if (!memory) return false;
  return states.manage(std::make_shared<HostKeys>(HostKeys{std::move(store), std::move(memory)}));
}

namespace {

// Counts UTF-8 characters, not bytes: `utf8_next` moves `pos`, so three Chinese characters of 9
// bytes count as 3.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) utf8_next(text, pos);
  return n;
}

Result<std::uint64_t> hostkey_forget(Call& call, const cmd::HostkeyForget::Args& args) {
  if (!call.context) return fail("no application context");
  const std::string_view label = trim_white_space(args.label);
  if (label.empty() || characters(label) > 300) return fail(std::string(kBadHostLabelText));
  auto keys = TW_TRY(host_keys(call.context->states));
  return TW_TRY(sftp::known_hosts_forget(keys->store, *keys->memory, label));
}

}  // namespace

std::vector<CommandRow> host_key_command_rows() {
  return {typed_row<cmd::HostkeyForget>(hostkey_forget)};
}

}  // namespace tw::app
