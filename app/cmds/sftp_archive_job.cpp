/*
 * Turns a request for a server-side TAR preview, pack or unpack into a job and runs it. The check
 * step validates the format and the locations into a TarJob, then joins it with the environment
 * and the settings in a TarRun that the job's closure owns. When the job runs, the work step looks
 * at the setting again, resolves the panel's folder to a backend, hands it absolute server paths
 * and the cancel token, and shapes the outcome as JSON. A pack or unpack that succeeded is also
 * written to the journal.
 */
#include "app/cmds/sftp_archive_job.h"

#include <array>
#include <memory>
#include <utility>
#include <variant>

#include "app/cmds/sftp_tool_jobs.h"
#include "app/cmds/transfer_jobs.h"
#include "app/gate/gate.h"
#include "app/gate/gate_rules.h"
#include "contract/sftp_archive_job.h"
#include "base/io_kind.h"
#include "base/record.h"
#include "core/fs/location.h"
#include "core/fs/place.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "core/sftp/server_archive.h"
#include "core/sftp/ssh_client.h"

namespace tw::app {

namespace {

enum class TarVariant { Preview, Pack, Unpack };

// What the job works on, checked: every location on the connection of `directory`.
struct TarJob {
  TarVariant variant = TarVariant::Preview;
  vpath::RemoteUrl directory;
  std::vector<vpath::RemoteUrl> sources;  // the archive alone for a preview or an unpack
  // Empty for a preview; tar_job sets it for a pack and an unpack, and the work step dereferences
  // it on that ground.
  std::optional<vpath::RemoteUrl> destination;
  // Filled for an unpack alone: the version from the request, handed on to extract_tar.
  std::string version;
  bool gzip = false;
};

// Held by value in the job's closure, because the work may run after the command's arguments are
// gone.
struct TarRun {
  TarJob job;
  JobEnv env;
  std::shared_ptr<settings::SettingsStore> settings;
  fs::Place directory;
};

// The path is left out, so two folders of one login give equal keys, while another user, port or
// kind on the same host gives a different one.
vpath::RemoteKey key_of(const vpath::RemoteUrl& url) {
  return {url.user, url.host, url.port, url.kind};
}

// An SFTP location on the connection of `directory`.
Result<vpath::RemoteUrl> on_connection(const fs::Place& place, const vpath::RemoteUrl& directory) {
  auto url = gate::require_sftp_path(gate::gate_rules(), place);
  if (!url) return std::unexpected(std::move(url.error()));
  if (key_of(*url) != key_of(directory)) return fail(std::string(gate::kSameSftpText));
  return url;
}

// Fails on the first location that does not fit, so a TarJob is either complete or not made. The
// folder is checked first because the other locations are compared with its connection.
Result<TarJob> tar_job(const fs::Place& directory, const std::string& format,
                       const SftpTarRequest& request) {
  TarJob job;
  job.directory = TW_TRY(gate::require_sftp_path(gate::gate_rules(), directory));
  if (format == "tar")
    job.gzip = false;
  else if (format == "tar.gz")
    job.gzip = true;
  else
    return fail(std::string(sftp::kTarFormatText));
  if (const auto* r = std::get_if<SftpTarPreview>(&request.shape)) {
    job.variant = TarVariant::Preview;
    job.sources.push_back(TW_TRY(on_connection(r->source, job.directory)));
  } else if (const auto* r = std::get_if<SftpTarPack>(&request.shape)) {
    job.variant = TarVariant::Pack;
    // More sources than a pack takes are refused before any of them is examined.
    if (r->sources.size() > sftp::kTarMaxSources) return fail(std::string(sftp::kTarFormatText));
    for (const fs::Place& source : r->sources)
      job.sources.push_back(TW_TRY(on_connection(source, job.directory)));
    job.destination = TW_TRY(on_connection(r->dest, job.directory));
  } else {
    // The last shape left: std::get would throw if the variant held anything else, so a new shape
    // needs its own branch above.
    const auto& u = std::get<SftpTarUnpack>(request.shape);
    job.variant = TarVariant::Unpack;
    job.sources.push_back(TW_TRY(on_connection(u.source, job.directory)));
    job.destination = TW_TRY(on_connection(u.dest, job.directory));
    job.version = u.version;
  }
  return job;
}

// What a preview found in the archive, as the page shows it before unpacking.
struct TarPreviewData {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> entries;
  std::string version;
};
inline auto record_fields(const TarPreviewData*) {
  return record<TarPreviewData>("TarPreviewData", field("count", &TarPreviewData::count),
                                field("bytes", &TarPreviewData::bytes),
                                field("entries", &TarPreviewData::entries),
                                field("version", &TarPreviewData::version));
}

// A preview job's data.
struct TarPreviewDone {
  TarPreviewData preview;
};
inline auto record_fields(const TarPreviewDone*) {
  return record<TarPreviewDone>("TarPreviewDone", field("preview", &TarPreviewDone::preview));
}

// A pack or unpack job's data: the folder the page shows after it (null where the destination
// has none) and the destination.
struct TarDone {
  std::optional<std::string> directory;
  std::string destination;
};
inline auto record_fields(const TarDone*) {
  return record<TarDone>("TarDone", field("directory", &TarDone::directory),
                         field("destination", &TarDone::destination));
}

// An error returned here fails the job. A preview returns its findings early and leaves no journal
// record; a pack or unpack reaches the journal only after the server call succeeded.
Result<json> sftp_archive_work(JobContext& ctx, const TarRun& run) {
  // The setting may have been switched off since the command accepted the request.
  if (auto off = check_sftp_server_tools(run.settings)) return fail(*off);
  const TarJob& job = run.job;
  // Reported before the connection is opened; it names the destination, or for a preview the
  // archive itself.
  JobProgress progress;
  progress.scanning = true;
  if (job.destination || !job.sources.empty())
    progress.current =
        vpath::remote_url_text(job.destination ? *job.destination : job.sources.front());
  ctx.report(progress);
  // Opened as the panels open it (a cancel meanwhile ends the job before the server works).
  fs::OpContext op{ctx.token(), &ctx.asker(), run.env.window, run.env.registry};
  const fs::ResolvedPath at = TW_TRY(fs::resolve(run.directory, op));
  fs::ServerArchives* archives = at.backend->server_archives();
  if (!archives)
    return fail(Error(std::string(sftp::kNotSftpText), std::string(io_kind::kInvalidInput)));
  const CancelToken cancel = ctx.token();

  if (job.variant == TarVariant::Preview) {
    auto preview = archives->preview_tar(sftp_absolute_path(job.sources.front()), job.gzip, cancel);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const fs::TarPreview& p = *preview;
    return record_json<json>(TarPreviewDone{{p.count, p.bytes, p.entries, p.version}});
  }

  const std::string destination = sftp_absolute_path(*job.destination);
  Result<void> done;
  if (job.variant == TarVariant::Pack) {
    std::vector<std::string> paths;
    for (const auto& source : job.sources) paths.push_back(sftp_absolute_path(source));
    done =
        archives->make_tar(sftp_absolute_path(job.directory), paths, destination, job.gzip, cancel);
  } else {
    done = archives->extract_tar(sftp_absolute_path(job.sources.front()), destination, job.gzip,
                                 job.version, cancel);
  }
  if (!done) return std::unexpected(std::move(done.error()));

  // Kept in a variable because both the journal record and the answer carry it; the record copies
  // it, while the source list is moved.
  const std::string destination_text = vpath::remote_url_text(*job.destination);
  std::vector<std::string> sources;
  for (const auto& source : job.sources) sources.push_back(vpath::remote_url_text(source));
  // A journal that cannot be written changes nothing in the job's result.
  (void)journal::journal_append(
      run.env.data_dir, job.variant == TarVariant::Pack ? kTarPackLabel : kTarUnpackLabel,
      journal::Action{journal::act::SftpArchive{std::move(sources), destination_text}},
      run.env.log.get());
  return record_json<json>(TarDone{sftp_parent_text(*job.destination), destination_text});
}

// Two kinds of failure leave here: a missing context or environment fails the command itself,
// whereas a refused request becomes a work that fails with the refusal's text. The false says that
// this work is not destructive.
Result<JobWork> sftp_tar_check(Call& call, const cmd::RunSftpTar::Args& args) {
  const auto& directory = args.directory;
  const auto& format = args.format;
  const auto& request = args.request;
  if (!call.context) return fail("no application context");
  ManagedStates& states = call.context->states;
  JobEnv env = TW_TRY(job_env(call));
  auto job = tar_job(directory, format, request);
  if (!job) return failing_work(job.error().message, false);
  // Without a registered store the pointer is null, which check_sftp_server_tools takes as tools
  // switched on.
  auto store = states.get<settings::SettingsStore>();
  TarRun run{std::move(*job), std::move(env), store ? *store : nullptr, directory};
  return JobWork([run = std::move(run)](JobContext& ctx) { return sftp_archive_work(ctx, run); });
}

}  // namespace

// Drops the last segment: the segments a, b.tar give the address of folder a, and b.tar alone
// gives the server's root. An empty list has no parent, and pop_back on it would be undefined.
std::optional<std::string> sftp_parent_text(const vpath::RemoteUrl& destination) {
  if (destination.segments.empty()) return std::nullopt;
  vpath::RemoteUrl parent = destination;
  parent.segments.pop_back();
  return vpath::remote_url_text(parent);
}

std::vector<CommandRow> sftp_archive_command_rows() {
  return {typed_job_row<cmd::RunSftpTar>("sftp-archive", sftp_tar_check)};
}

}  // namespace tw::app
