#include "app/cmds/sftp_tool_jobs.h"

#include <utility>

#include "app/cmds/remote_commands.h"
#include "app/gate/gate.h"
#include "app/gate/gate_rules.h"
#include "app/state/backends.h"
#include "base/io_kind.h"
#include "core/fs/connection.h"
#include "core/fs/place.h"
#include "core/settings/settings.h"
#include "core/sftp/error.h"
#include "core/sftp/remote_hash.h"
#include "core/sftp/sftp_backend.h"
#include "core/sftp/space.h"

namespace tw::app {

namespace {

Error not_sftp() {
  return Error(std::string(sftp::kNotSftpText), std::string(io_kind::kInvalidInput));
}

Result<ManagedStates*> states_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return &call.context->states;
}

struct Sha256Run {
  std::shared_ptr<settings::SettingsStore> settings;
  Result<sftp::SftpSlotPtr> slot;
  std::vector<vpath::RemoteUrl> items;
};

bool server_tools_off(const std::shared_ptr<settings::SettingsStore>& store) {
  if (!store) return false;
  const json value = store->load_without_remotes();
  if (!value.is_object()) return false;
  auto it = value.find("sftpServerTools");
  return it != value.end() && it->is_boolean() && !it->get<bool>();
}

Result<json> sha256_work(JobContext& ctx, const Sha256Run& run) {
  // The setting may have been switched off since the command accepted the request.
  if (server_tools_off(run.settings)) return fail(std::string(kServerToolsOffText));
  if (!run.slot) return std::unexpected(run.slot.error());
  json report = json::array();
  json errors = json::array();
  const auto total = run.items.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (ctx.cancelled()) break;
    const vpath::RemoteUrl& item = run.items[i];
    const std::string text = vpath::remote_url_text(item);
    JobProgress progress;
    progress.files_done = i;
    progress.files_total = total;
    progress.current = text;
    ctx.report(progress);
    auto digest = sftp::sftp_remote_sha256(*run.slot, sftp_absolute_path(item),
                                           [&ctx] { return ctx.cancelled(); });
    // The file being computed when the job was cancelled gets no entry.
    if (ctx.cancelled()) break;
    if (digest) {
      report.push_back({{"path", text}, {"sha256", *digest}});
    } else {
      errors.push_back(digest.error().message);
      report.push_back({{"path", text}, {"error", digest.error().message}});
    }
  }
  return json{{"report", std::move(report)}, {"errors", std::move(errors)}};
}

Result<JobWork> sftp_sha256_check(Call& call) {
  auto args = call.args();
  const auto directory = TW_TRY(args.get<fs::Place>("directory"));
  const auto paths = TW_TRY(args.get<std::vector<std::string>>("paths"));
  ManagedStates& states = *TW_TRY(states_of(call));
  auto targets = gate::sftp_tool_targets(gate::gate_rules(), directory, paths);
  if (!targets) return failing_work(targets.error().message, false);
  if (auto refusal = check_sftp_server_tools(states)) return failing_work(*refusal, false);
  auto store = states.get<settings::SettingsStore>();
  Sha256Run run{store ? *store : nullptr, sftp_tool_slot(states, targets->directory),
                std::move(targets->items)};
  return JobWork([run = std::move(run)](JobContext& ctx) { return sha256_work(ctx, run); });
}

Result<shell::Reply> sftp_space(Call& call) {
  auto args = call.args();
  const auto place = TW_TRY(args.get<fs::Place>("path"));
  const bool refresh = TW_TRY(args.get_or<bool>("refresh", false));
  ManagedStates& states = *TW_TRY(states_of(call));
  const vpath::RemoteUrl url = TW_TRY(gate::require_sftp_path(gate::gate_rules(), place));
  const auto slot = TW_TRY(sftp_tool_slot(states, url));
  const auto space = TW_TRY(sftp::sftp_disk_space(slot, sftp_absolute_path(url), refresh));
  return json{{"total", space.total},
              {"used", space.used},
              {"available", space.available},
              {"readOnly", space.read_only}};
}

}  // namespace

std::optional<std::string> check_sftp_server_tools(ManagedStates& states) {
  auto store = states.get<settings::SettingsStore>();
  if (store && server_tools_off(*store)) return std::string(kServerToolsOffText);
  return std::nullopt;
}

Result<sftp::SftpSlotPtr> sftp_tool_slot(ManagedStates& states, const vpath::RemoteUrl& url) {
  if (url.kind != vpath::RemoteKind::Sftp) return fail(not_sftp());
  auto service = states.get<SftpService>();
  if (!service || !(*service)->protocol) return fail(not_sftp());
  const auto& protocol = (*service)->protocol;
  const vpath::RemoteKey key{url.user, url.host, url.port, url.kind};
  auto connection = backend_registry(states)->connections().connection(key, protocol);
  return sftp::make_sftp_slot(std::move(connection), protocol->options());
}

std::string sftp_absolute_path(const vpath::RemoteUrl& url) {
  std::string out;
  for (const auto& segment : url.segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::vector<CommandRow> sftp_tool_command_rows() {
  return {job_row("run_sftp_sha256", "sftp-sha256", sftp_sha256_check),
          {"sftp_space", HandlerKind::Blocking, sftp_space}};
}

}  // namespace tw::app
