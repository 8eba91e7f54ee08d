/*
 * Serves commands on an SFTP server: hashing files, reading and changing permissions, naming
 * accounts and reporting free space. Hashing and permission changes are jobs: a check step
 * validates the request and packs what is needed into a run struct, and the work step later
 * resolves the folder to a backend, takes the items one at a time and gathers a report. The other
 * commands answer directly. Errors of single items go into the report, so one bad item does not
 * stop the rest. The settings switch and the path conversion near the end also serve other SFTP
 * jobs.
 */
#include "app/cmds/sftp_tool_jobs.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <utility>

#include "app/cmds/job_guards.h"
#include "app/cmds/remote_commands.h"
#include "app/cmds/transfer_jobs.h"
#include "app/gate/gate.h"
#include "app/gate/gate_rules.h"
#include "base/io_kind.h"
#include "base/record.h"
#include "contract/sftp_tool_jobs.h"
#include "core/fs/location.h"
#include "core/fs/place.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "core/sftp/error.h"
#include "core/sftp/permissions.h"
#include "core/sftp/ssh_client.h"

namespace tw::app {

namespace {

Error not_sftp() {
  return Error(std::string(sftp::kNotSftpText), std::string(io_kind::kInvalidInput));
}

// The pointer leads into the call's context, so a job must not keep it; the run structs take
// shared or copied values instead.
Result<ManagedStates*> states_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return &call.context->states;
}

struct Sha256Run {
  std::shared_ptr<settings::SettingsStore> settings;
  JobEnv env;
  fs::Place directory;
  std::vector<vpath::RemoteUrl> items;
};

// One file of a server-side hash: its digest, or why it has none.
struct Sha256Entry {
  std::string path;
  std::optional<std::string> sha256;
  std::optional<std::string> error;
};
// One of sha256 and error is set per entry, and the key of the empty one is left out.
inline auto record_fields(const Sha256Entry*) {
  return record<Sha256Entry>("Sha256Entry", field("path", &Sha256Entry::path),
                             field("sha256", &Sha256Entry::sha256, Absent::omit),
                             field("error", &Sha256Entry::error, Absent::omit));
}

// The server-side hash job's data: an entry per file reached, and every error's text.
struct Sha256Data {
  std::vector<Sha256Entry> report;
  std::vector<std::string> errors;
};
inline auto record_fields(const Sha256Data*) {
  return record<Sha256Data>("Sha256Data", field("report", &Sha256Data::report),
                            field("errors", &Sha256Data::errors));
}

// The permission job's data: the folder, an entry per target and every error's text.
struct PermissionsData {
  std::string directory;
  std::vector<json> report;  // a PermTargetDone or a PermTargetRefused per target
  std::vector<std::string> errors;
};
inline auto record_fields(const PermissionsData*) {
  return record<PermissionsData>("PermissionsData",
                                 field("directory", &PermissionsData::directory),
                                 field("report", &PermissionsData::report),
                                 field("errors", &PermissionsData::errors));
}

// Off means an explicit false. No store, settings that are no object, a missing key and a value
// such as 0 or "false" all leave the tools on.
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
  Sha256Data data;
  // Serialises data as it stands at the call, so a cancelled run returns the entries finished so
  // far.
  auto result = [&] { return record_json<json>(data); };
  fs::OpContext op{ctx.token(), &ctx.asker(), run.env.window, run.env.registry};
  auto at = fs::resolve(run.directory, op);
  // A cancel before (or while) the server is opened computed nothing.
  if (!at && is_cancelled(at.error())) return result();
  if (!at) return std::unexpected(std::move(at.error()));
  fs::ServerHash* hash = at->backend->server_hash();
  if (!hash) return fail(not_sftp());
  const auto total = run.items.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (ctx.cancelled()) break;
    const vpath::RemoteUrl& item = run.items[i];
    const std::string text = vpath::remote_url_text(item);
    JobProgress progress;
    // Counts the files already behind, so the first of three reports 0 of 3 and the last 2 of 3.
    progress.files_done = i;
    progress.files_total = total;
    progress.current = text;
    ctx.report(progress);
    auto digest = hash->sha256(sftp_absolute_path(item), ctx.token());
    // The file being computed when the job was cancelled gets no entry.
    if (ctx.cancelled()) break;
    if (digest) {
      data.report.push_back(Sha256Entry{text, *digest, std::nullopt});
    } else {
      data.errors.push_back(digest.error().message);
      data.report.push_back(Sha256Entry{text, std::nullopt, digest.error().message});
    }
  }
  return result();
}

// A refused folder or path list, or a switched-off setting, becomes a work that fails with its
// text; a missing context or job environment fails the command itself. The false marks the work as
// not destructive, since hashing only reads.
Result<JobWork> sftp_sha256_check(Call& call, const cmd::RunSftpSha256::Args& args) {
  const auto& directory = args.directory;
  const auto& paths = args.paths;
  ManagedStates& states = *TW_TRY(states_of(call));
  auto targets = gate::sftp_tool_targets(gate::gate_rules(), directory, paths);
  if (!targets) return failing_work(targets.error().message, false);
  if (auto refusal = check_sftp_server_tools(states)) return failing_work(*refusal, false);
  auto store = states.get<settings::SettingsStore>();
  Sha256Run run{store ? *store : nullptr, TW_TRY(job_env(call)), directory,
                std::move(targets->items)};
  return JobWork([run = std::move(run)](JobContext& ctx) { return sha256_work(ctx, run); });
}

// Three outcomes are possible: an error for a place that is not SFTP or cannot be resolved or
// queried, an empty answer where the backend offers no free-space interface, and the numbers. The
// sftpServerTools setting is not consulted here.
Result<std::optional<SftpSpace>> sftp_space(Call& call, const cmd::SftpSpace::Args& args) {
  const auto& place = args.path;
  const bool refresh = args.refresh;
  TW_TRY(gate::require_sftp_path(gate::gate_rules(), place));
  fs::OpContext ctx = op_context(call);
  const fs::ResolvedPath at = TW_TRY(fs::resolve(place, ctx));
  // A location whose backend reports no free space has no answer, as a server that reports none.
  fs::FreeSpace* offered = at.backend->free_space();
  if (!offered) return std::nullopt;
  const fs::SpaceInfo space = TW_TRY(offered->space(at.path, refresh, ctx.cancel));
  return SftpSpace{space.available, space.read_only, space.total, space.used};
}

// --- permissions ------------------------------------------------------------------------------

SftpPermAttrs perm_attrs(const fs::ItemPermissions& a) {
  // A 64-bit size does not fit a page number: it travels as decimal text.
  const auto size = a.size ? std::optional(std::to_string(*a.size)) : std::nullopt;
  // Filled by position, so this order must follow the fields of SftpPermAttrs: group before mode,
  // owner last.
  return SftpPermAttrs{a.editable, a.file_type, a.group_id, a.mode, a.modified, size, a.owner_id};
}

// One target of the permission job: what the server holds after the change (none when it could
// not be read back), whether anything changed, and the error when one came.
struct PermTargetDone {
  std::string path;
  std::optional<SftpPermAttrs> attrs;
  bool updated = false;
  std::optional<std::string> error;
};
inline auto record_fields(const PermTargetDone*) {
  using R = PermTargetDone;
  return record<R>("PermTargetDone", field("path", &R::path), field("attrs", &R::attrs),
                   field("updated", &R::updated), field("error", &R::error));
}

// A target the server refused before anything changed.
struct PermTargetRefused {
  std::string path;
  std::string error;
};
inline auto record_fields(const PermTargetRefused*) {
  return record<PermTargetRefused>("PermTargetRefused", field("path", &PermTargetRefused::path),
                                   field("error", &PermTargetRefused::error));
}

// A size as its decimal text: digits only, without a leading zero (but "0"), within 64 bits.
std::optional<std::uint64_t> size_from_text(const std::string& text) {
  // from_chars would read 007 as 7, so a leading zero is refused first; 0 alone passes.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, n);
  // Refuses what from_chars cannot take whole: 12a stops before the end, -1 does not match for an
  // unsigned type, and 18446744073709551616 is one past the largest 64-bit value.
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// An unsigned 32-bit number or null under `key` of `v`; false for anything else.
bool read_u32(const json& v, const char* key, std::optional<std::uint32_t>& out) {
  auto it = v.find(key);
  // An absent key and a null both succeed and leave `out` as it was, so a caller can tell "not
  // given" from "malformed".
  if (it == v.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  // Catches negatives by their sign, before the unsigned read below would wrap them.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
  const auto n = it->get<std::uint64_t>();
  // 4294967295 is the largest number that passes; 4294967296 is refused rather than cut to 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  out = std::uint32_t(n);
  return true;
}

// Reads attributes from the page in the form perm_attrs gives them, the size as text. The numbers
// and the size may be missing, but `editable` must be there as a boolean. One malformed field
// voids the whole record, so no half-read expectation reaches the server.
std::optional<fs::ItemPermissions> perm_attrs_from(const json& v) {
  if (!v.is_object()) return std::nullopt;
  fs::ItemPermissions a;
  if (!read_u32(v, "mode", a.mode) || !read_u32(v, "uid", a.owner_id) ||
      !read_u32(v, "gid", a.group_id) || !read_u32(v, "mtime", a.modified) ||
      !read_u32(v, "fileType", a.file_type))
    return std::nullopt;
  if (auto it = v.find("size"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    a.size = size_from_text(it->get<std::string>());
    if (!a.size) return std::nullopt;
  }
  auto editable = v.find("editable");
  if (editable == v.end() || !editable->is_boolean()) return std::nullopt;
  a.editable = editable->get<bool>();
  return a;
}

std::optional<fs::PermissionChange> perm_patch_from(const json& v) {
  if (!v.is_object()) return std::nullopt;
  fs::PermissionChange p;
  if (!read_u32(v, "mode", p.mode) || !read_u32(v, "uid", p.owner_id) ||
      !read_u32(v, "gid", p.group_id))
    return std::nullopt;
  // A patch that names none of the three would change nothing, so it counts as invalid.
  if (!p.mode && !p.owner_id && !p.group_id) return std::nullopt;
  // 07777 is octal: the nine permission bits with setuid, setgid and sticky. So 493 (0755) passes,
  // and 4096 (010000), the lowest file-type bit, is refused. An owner or group that was not given
  // compares unequal to kUnknownId and passes.
  if ((p.mode && *p.mode > 07777) || p.owner_id == sftp::kUnknownId ||
      p.group_id == sftp::kUnknownId)
    return std::nullopt;
  return p;
}

inline constexpr std::string_view kPermConfirmText = "請確認要修改這些 SFTP 項目的權限";
inline constexpr std::string_view kPermConfirmProdText = "請另外確認正式環境的 SFTP 權限變更";

// Without registered marks, or with no predicate set in them, the answer is false. The text is a
// remote address, not a bare server path.
bool is_production(ManagedStates& states, const std::string& remote_text) {
  auto marks = states.get<ProductionMarks>();
  return marks && (*marks)->is_production && (*marks)->is_production(remote_text);
}

// Fails as a whole when the request, the setting or the connection does not hold. After that a
// failing item gets an error in its own row, and the rows keep the order of the targets.
Result<SftpPermissions> sftp_permissions(Call& call, const cmd::SftpPermissions::Args& args) {
  const auto& directory = args.directory;
  const auto& paths = args.paths;
  ManagedStates& states = *TW_TRY(states_of(call));
  const auto targets = TW_TRY(gate::sftp_tool_targets(gate::gate_rules(), directory, paths));
  if (auto refusal = check_sftp_server_tools(states)) return fail(*refusal);
  fs::OpContext ctx = op_context(call);
  const fs::ResolvedPath at = TW_TRY(fs::resolve(directory, ctx));
  fs::PermissionOps* permissions = at.backend->permissions();
  if (!permissions) return fail(not_sftp());
  SftpPermissions out;
  out.production = is_production(states, vpath::remote_url_text(targets.directory));
  for (const auto& item : targets.items) {
    SftpPermissionRow row;
    row.path = vpath::remote_url_text(item);
    auto attrs = permissions->get(sftp_absolute_path(item), ctx.cancel);
    if (attrs)
      row.attrs = perm_attrs(*attrs);
    else
      row.error = attrs.error().message;
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Only a missing context or a folder that is not SFTP is an error; a switched-off setting, a
// failed connection and a backend without permissions all give the empty answer.
Result<SftpAccountNames> sftp_account_names(Call& call,
                                            const cmd::SftpAccountNames::Args& args) {
  const auto& directory = args.directory;
  const auto& uids = args.uids;
  const auto& gids = args.gids;
  ManagedStates& states = *TW_TRY(states_of(call));
  TW_TRY(gate::require_sftp_path(gate::gate_rules(), directory));
  SftpAccountNames out;
  fs::OpContext ctx = op_context(call);
  // Names the server cannot give are simply missing, whatever the reason.
  if (!check_sftp_server_tools(states))
    if (auto at = fs::resolve(directory, ctx))
      if (fs::PermissionOps* permissions = at->backend->permissions()) {
        const auto names = permissions->account_names(uids, gids, ctx.cancel);
        // Ids become text keys, 1000 turning into "1000", because JSON objects have string keys.
        for (const auto& [id, name] : names.users) out.users[std::to_string(id)] = name;
        for (const auto& [id, name] : names.groups) out.groups[std::to_string(id)] = name;
      }
  return out;
}

struct PermTarget {
  vpath::RemoteUrl url;
  fs::ItemPermissions expected;
};

struct PermRun {
  JobEnv env;
  fs::Place directory_place;
  vpath::RemoteUrl directory;
  std::vector<PermTarget> targets;
  fs::PermissionChange patch;
};

// Applies one patch to the targets in turn. The report has an entry for each target tried, and a
// cancel stops the loop before the next one. What was changed until then is still journaled.
Result<json> permissions_work(JobContext& ctx, const PermRun& run) {
  const JobEnv& env = run.env;
  std::vector<json> report;
  std::vector<std::string> errors;
  // Moves report and errors out, so it can serve once; each path that calls it returns at once.
  auto result = [&] {
    return record_json<json>(
        PermissionsData{vpath::remote_url_text(run.directory), std::move(report), std::move(errors)});
  };
  fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
  auto at = fs::resolve(run.directory_place, op);
  // A cancel before (or while) the server is opened changed nothing.
  if (!at && is_cancelled(at.error())) return result();
  if (!at) return std::unexpected(std::move(at.error()));
  fs::PermissionOps* permissions = at->backend->permissions();
  if (!permissions) return fail(not_sftp());
  const auto& targets = run.targets;
  std::vector<std::string> changed, unconfirmed;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (ctx.cancelled()) break;
    const std::string text = vpath::remote_url_text(targets[i].url);
    JobProgress progress;
    progress.files_done = i;
    progress.files_total = targets.size();
    progress.current = text;
    ctx.report(progress);
    // Unlike in the hash job, no cancel test follows this call: the server may have changed, so
    // the outcome is kept.
    auto out = permissions->set(sftp_absolute_path(targets[i].url), targets[i].expected, run.patch,
                                ctx.token());
    using Kind = fs::PermissionOutcome::Kind;
    const std::string message = out.error ? out.error->message : std::string();
    // A refusal changed nothing on the server, so the target stays out of both journal lists.
    if (out.kind == Kind::Refused) {
      errors.push_back(message);
      report.push_back(record_json<json>(PermTargetRefused{text, message}));
      continue;
    }
    // Any kind other than Refused and Done leaves the final state unknown: attrs goes out empty
    // and the target counts as unconfirmed. `updated` is judged separately, so a change can be
    // known without the attributes that followed it.
    const bool read_back = out.kind == Kind::Done;
    if (out.updated) changed.push_back(text);
    if (!read_back) unconfirmed.push_back(text);
    if (out.error) errors.push_back(message);
    report.push_back(record_json<json>(
        PermTargetDone{text, read_back ? std::optional(perm_attrs(out.record)) : std::nullopt,
                       out.updated, out.error ? std::optional(message) : std::nullopt}));
  }
  if (!changed.empty() || !unconfirmed.empty()) {
    std::vector<std::string> paths = changed;
    paths.insert(paths.end(), unconfirmed.begin(), unconfirmed.end());
    // A journal that cannot be written changes nothing in the job's result.
    (void)journal::journal_append(
        env.data_dir,
        fmt::format("SFTP 權限變更 {} 個項目，{} 個結果未確認", changed.size(), unconfirmed.size()),
        journal::Action{journal::act::SftpPermissions{std::move(paths)}}, env.log.get());
  }
  return result();
}

// The refusals come in a fixed order: the confirmation first, then the form of the patch and the
// targets, the paths, the setting, and last the production mark, which asks for a second
// confirmation. They become works that fail with their text, marked destructive like the change
// itself.
Result<JobWork> sftp_permissions_check(Call& call, const cmd::RunSftpPermissions::Args& args) {
  const auto& directory = args.directory;
  const json& patch_value = args.patch;
  const json& list = args.targets;
  const bool confirmed = args.confirmed;
  const bool confirm_prod = args.confirm_prod;
  ManagedStates& states = *TW_TRY(states_of(call));
  JobEnv env = TW_TRY(job_env(call));
  if (!confirmed) return failing_work(std::string(kPermConfirmText), true);
  const auto patch = perm_patch_from(patch_value);
  if (!patch) return failing_work(std::string(sftp::kPermInvalidPatchText), true);
  if (!list.is_array()) return failing_work(std::string(sftp::kPermInvalidPatchText), true);
  std::vector<std::string> paths;
  std::vector<fs::ItemPermissions> expected;
  for (const auto& t : list) {
    auto attrs = t.is_object() ? perm_attrs_from(t.value("expected", json())) : std::nullopt;
    if (!attrs || !t["path"].is_string())
      return failing_work(std::string(sftp::kPermInvalidPatchText), true);
    paths.push_back(t["path"].get<std::string>());
    expected.push_back(*attrs);
  }
  auto targets = gate::sftp_tool_targets(gate::gate_rules(), directory, paths);
  if (!targets) return failing_work(targets.error().message, true);
  if (auto refusal = check_sftp_server_tools(states)) return failing_work(*refusal, true);
  if (is_production(states, vpath::remote_url_text(targets->directory)) && !confirm_prod)
    return failing_work(std::string(kPermConfirmProdText), true);
  PermRun run{std::move(env), directory, std::move(targets->directory), {}, *patch};
  // Pairs by index: this needs the gate to return one item per path, in the order given.
  for (std::size_t i = 0; i < paths.size(); ++i)
    run.targets.push_back({std::move(targets->items[i]), expected[i]});
  return JobWork([run = std::move(run)](JobContext& ctx) { return permissions_work(ctx, run); },
                 true);
}

}  // namespace

std::optional<std::string> check_sftp_server_tools(const ManagedStates& states) {
  auto store = states.get<settings::SettingsStore>();
  return check_sftp_server_tools(store ? *store : nullptr);
}

// A returned value is the refusal's text; none means go ahead. The TAR job keeps the store and
// calls this form again when it runs, as the setting can change in between.
std::optional<std::string> check_sftp_server_tools(
    const std::shared_ptr<settings::SettingsStore>& store) {
  if (server_tools_off(store)) return std::string(kServerToolsOffText);
  return std::nullopt;
}

// Puts a slash before each segment: home, a.txt gives /home/a.txt. No segments means the root,
// written as / because an empty path would not name it.
std::string sftp_absolute_path(const vpath::RemoteUrl& url) {
  std::string out;
  for (const auto& segment : url.segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::vector<CommandRow> sftp_tool_command_rows() {
  return {typed_job_row<cmd::RunSftpSha256>("sftp-sha256", sftp_sha256_check),
          typed_job_row<cmd::RunSftpPermissions>("sftp-permissions", sftp_permissions_check),
          typed_row<cmd::SftpSpace>(sftp_space),
          typed_row<cmd::SftpPermissions>(sftp_permissions),
          typed_row<cmd::SftpAccountNames>(sftp_account_names)};
}

}  // namespace tw::app
