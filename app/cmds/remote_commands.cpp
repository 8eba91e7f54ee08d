#include "app/cmds/remote_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cmds/job_guards.h"
#include "app/prompts/host_key_commands.h"
#include "app/state/backends.h"
#include "app/state/remote_hub.h"
#include "contract/remote_commands.h"
#include "core/fs/connection.h"
#include "core/fs/place.h"
#include "core/sftp/server_features.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The probe's own limit (the command answers false when it runs out).
constexpr std::chrono::seconds kProbeLimit{5};

inline constexpr std::string_view kNotRemoteText = "不是遠端位置";

Result<vpath::RemoteKey> remote_key_of(const fs::Place& place) {
  if (place.kind() != fs::LocationKind::Remote || !place.server_key())
    return fail(std::string(kNotRemoteText), "invalid-input");
  return *place.server_key();
}

Result<std::shared_ptr<fs::BackendRegistry>> registry_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return backend_registry(call.context->states);
}

Result<std::string> remote_state(Call& call, const cmd::RemoteState::Args& args) {
  const auto key = TW_TRY(remote_key_of(args.path));
  auto registry = TW_TRY(registry_of(call));
  return std::string(fs::connection_state_name(registry->connections().state(key)));
}

Result<std::vector<ConnectedRemote>> remote_connected(Call& call,
                                                      const cmd::RemoteConnected::Args&) {
  auto registry = TW_TRY(registry_of(call));
  // In the order of their address texts, so that the list does not move between two calls.
  std::vector<std::pair<std::string, ConnectedRemote>> found;
  for (const auto& key : registry->connections().connected())
    found.emplace_back(
        vpath::remote_url_origin(vpath::remote_url_of_key(key)),
        ConnectedRemote{std::string(vpath::scheme_text(key.kind)), key.user, key.host, key.port});
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ConnectedRemote> out;
  for (auto& [text, remote] : found) out.push_back(std::move(remote));
  return out;
}

Result<std::nullptr_t> remote_disconnect(Call& call, const cmd::RemoteDisconnect::Args& args) {
  const auto key = TW_TRY(remote_key_of(args.path));
  auto registry = TW_TRY(registry_of(call));
  registry->connections().disconnect(key);
  return nullptr;
}

Result<bool> remote_probe_code(Call& call, const cmd::RemoteProbeCode::Args& args) {
  const auto key = TW_TRY(remote_key_of(args.path));
  if (key.kind != vpath::RemoteKind::Sftp) return false;
  auto service = call.context ? call.context->states.get<SftpService>()
                              : Result<std::shared_ptr<SftpService>>(std::unexpect);
  if (!service) return false;
  const auto& options = (*service)->protocol->options();
  auto settings = sftp::ssh_settings_for({key.host, key.user, key.port}, options.ssh_config_path);
  if (!settings) return false;
  return sftp::sftp_probe_code_login(options, settings->host_name, settings->port, settings->user,
                                     kProbeLimit, CancelToken());
}

}  // namespace

std::vector<CommandRow> remote_command_rows() {
  std::vector<CommandRow> rows{typed_row<cmd::RemoteState>(remote_state),
                               typed_row<cmd::RemoteConnected>(remote_connected),
                               typed_row<cmd::RemoteDisconnect>(remote_disconnect),
                               typed_row<cmd::RemoteProbeCode>(remote_probe_code)};
  for (auto& row : remote_hub_command_rows()) rows.push_back(std::move(row));
  return rows;
}

void install_production_marks(ManagedStates& states) {
  remotes::RemotesPtr hub = remote_hub(states);
  states.manage(std::make_shared<ProductionMarks>(ProductionMarks{[hub](std::string_view path) {
    const auto key = vpath::parse_remote_target(path);
    if (!key || !hub->settings) return false;
    auto found = remotes::remotes_find_for_location(*hub->settings, *key);
    return found && *found && remotes::remote_is_prod(*hub->settings, (*found)->id);
  }}));
}

void install_sftp(ManagedStates& states, const std::string& data_dir) {
  // A resolver set up before the program's own (a test server) stays.
  if (backend_registry(states)->resolver(vpath::RemoteKind::Sftp)) return;
  // Sign-ins come from the saved connections and this run's memory; a location without a saved
  // connection signs in as a typed one (agent, identity files, then the password, asked).
  auto options = sftp::ssh_client_defaults(data_dir + "/known_hosts",
                                           remotes::profile_credentials(remote_hub(states)));
  auto protocol = std::make_shared<sftp::SftpProtocol>(std::move(options));
  states.manage(std::make_shared<SftpService>(SftpService{protocol}));
  // The keys the pool accepts this run are the program's, so that forgetting a host also
  // forgets what live connections would accept without asking.
  share_host_keys(states, data_dir + "/known_hosts",
                  std::shared_ptr<sftp::HostKeyMemory>(protocol, &protocol->host_key_memory()));
  // Its backends offer the server-side tools' features (server copy, hash, permissions, TAR
  // archives, free space).
  backend_registry(states)->register_resolver(vpath::RemoteKind::Sftp,
                                              sftp::sftp_tools_resolver(protocol));
}

}  // namespace tw::app
