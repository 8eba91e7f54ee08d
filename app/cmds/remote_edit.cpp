#include "app/cmds/remote_edit.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/cmds/job_guards.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/transfer_jobs.h"
#include "app/state/backends.h"
#include "base/io_kind.h"
#include "base/paths.h"
#include "core/fs/location.h"
#include "core/settings/files.h"
#include "core/vpath/names.h"
#include "core/vpath/vpath.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/terminals.h"

namespace tw::app {

namespace {

using namespace std::chrono_literals;

// How long a copy must stay as the quick check saw it before its content is compared: an editor
// that writes in several steps is not caught halfway. A little under the poller's second, so the
// pass a second after the one that saw the stamp compares.
constexpr auto kQuietTime = 900ms;
constexpr auto kPollInterval = 1s;

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

std::int64_t unix_ms(fs::FileTime ticks) {
  const std::int64_t since = ticks - kUnixEpochTicks;
  // Truncating toward zero, as the listings convert times.
  return since / 10000;
}

// The last name of a remote place, decoded ("file" when it has none).
std::string remote_name(const fs::Place& place) {
  if (const vpath::RemoteUrl* url = place.server(); url && !url->segments.empty())
    return url->segments.back();
  return "file";
}

bool has_unsynced_change(const RemoteEditSession& session) {
  if (!session.copy) return false;
  auto now = session.copy->content_digest();
  // A copy that cannot be read holds nothing that could still be sent.
  return now && *now != session.copy->synced_digest();
}

}  // namespace

// --- the hub ----------------------------------------------------------------------------------

RemoteEditHub::~RemoteEditHub() { stop(); }

void RemoteEditHub::stop() {
  {
    std::lock_guard lock(waker_->mu);
    waker_->stopped = true;
  }
  stopped_ = true;
  waker_->cv.notify_all();
  std::unique_ptr<platform::DirWatcher> watcher;
  std::thread poller;
  {
    std::lock_guard lock(watch_mu_);
    watcher = std::move(watcher_);
    poller = std::move(poller_);
    host_ = nullptr;
  }
  watcher.reset();
  if (poller.joinable()) {
    // The last holder of the hub may be the poller's own pass; it then ends on its own.
    if (poller.get_id() == std::this_thread::get_id())
      poller.detach();
    else
      poller.join();
  }
}

RemoteEditSessionPtr RemoteEditHub::find(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const auto& s : sessions_)
    if (s->id == id) return s;
  return nullptr;
}

RemoteEditSessionPtr RemoteEditHub::find_path(std::string_view path) const {
  std::lock_guard lock(mu_);
  return find_path_locked(path);
}

RemoteEditSessionPtr RemoteEditHub::find_path_locked(std::string_view path) const {
  for (const auto& s : sessions_)
    if (s->path == path) return s;
  return nullptr;
}

RemoteEditSessionPtr RemoteEditHub::add_locked(std::string path, std::string name) {
  auto session = std::make_shared<RemoteEditSession>();
  session->id = std::to_string(++next_id_);
  session->path = std::move(path);
  session->name = std::move(name);
  sessions_.push_back(session);
  return session;
}

void RemoteEditHub::remove_locked(const RemoteEditSessionPtr& session) {
  std::erase(sessions_, session);
}

std::vector<RemoteEditSessionPtr> RemoteEditHub::snapshot() const {
  std::lock_guard lock(mu_);
  return sessions_;
}

std::vector<PendingEdit> RemoteEditHub::open_edits() const {
  std::vector<PendingEdit> list;
  for (const auto& s : snapshot()) {
    // A session still downloading holds nothing yet.
    if (s->downloading.load()) continue;
    // Asked on the window's thread, which must not wait: no copy is read, and a session whose
    // copy is held (an upload, a comparison) counts as holding changes. A save is known once it
    // was reported, which the editor's end does at the latest.
    bool unsynced = true;
    {
      std::unique_lock copy_lock(s->copy_mu, std::try_to_lock);
      if (copy_lock) {
        if (!s->copy) continue;
        std::lock_guard lock(s->mu);
        unsynced = s->reported && *s->reported != s->copy->synced_digest();
      }
    }
    list.push_back(PendingEdit{s->editor_open.load() != 0, s->name, unsynced});
  }
  return list;
}

void RemoteEditHub::start_watching(shell::Host& host) {
  std::lock_guard lock(watch_mu_);
  if (poller_.joinable() || stopped_) return;
  host_ = &host;
  // The watch only hastens the poller's next pass; without it the poller alone sees every save.
  auto waker = waker_;
  if (auto watcher = platform::DirWatcher::create([waker](const platform::DirChange&) {
        {
          std::lock_guard wake_lock(waker->mu);
          waker->woken = true;
        }
        waker->cv.notify_one();
      }))
    watcher_ = std::move(*watcher);
  try {
    poller_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "remote-edit");
      poll_loop();
    });
  } catch (const std::system_error&) {
    // Without the thread the editor's end still reports what it saved.
  }
}

void RemoteEditHub::watch_folder(const std::string& folder) {
  std::lock_guard lock(watch_mu_);
  if (watcher_) (void)watcher_->add(folder);
}

void RemoteEditHub::emit_changed(const RemoteEditSession& session) {
  std::lock_guard lock(watch_mu_);
  if (host_) emit_remote_edit_changed(*host_, session);
}

void RemoteEditHub::poll_loop() {
  const auto waker = waker_;
  std::unique_lock lock(waker->mu);
  while (!waker->stopped) {
    waker->cv.wait_for(lock, kPollInterval, [&] { return waker->woken || waker->stopped; });
    if (waker->stopped) break;
    waker->woken = false;
    lock.unlock();
    for (const auto& session : snapshot())
      if (session->editor_open.load() != 0 && remote_edit_check_local(*session, true))
        emit_changed(*session);
    lock.lock();
  }
}

std::shared_ptr<RemoteEditHub> remote_edit_hub(ManagedStates& states) {
  if (auto hub = states.get<RemoteEditHub>()) return *hub;
  auto started = states.start(std::make_shared<RemoteEditHub>());
  return started ? *started : nullptr;
}

void emit_remote_edit_changed(shell::Host& host, const RemoteEditSession& session) {
  emit_remote_edit_changed(host, RemoteEditChanged{session.id, session.name, session.path});
}

// --- the session operations -----------------------------------------------------------------

bool remote_edit_state_flag(const RemoteEditSession& session) {
  std::lock_guard lock(session.mu);
  return session.read_only;
}

bool remote_edit_check_local(RemoteEditSession& session, bool quick) {
  if (session.downloading.load() || session.uploading.load()) return false;
  // The poller passes over a session another check or a transfer holds; the full check of an
  // editor's end waits for it, so a save made just before the end is never passed over.
  std::unique_lock copy_lock(session.copy_mu, std::defer_lock);
  if (quick) {
    if (!copy_lock.try_lock()) return false;
  } else {
    copy_lock.lock();
  }
  if (!session.copy || session.uploading.load()) return false;
  auto st = platform::stat_path(session.local_path, false);
  if (!st || !st->is_regular()) return false;
  if (quick) {
    const platform::FileStamp stamp = platform::stamp_of(*st);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(session.mu);
    if (session.seen != stamp) {
      session.seen = stamp;
      session.seen_at = now;
      session.seen_compared = false;
      return false;
    }
    if (session.seen_compared || now - session.seen_at < kQuietTime) return false;
    session.seen_compared = true;
  }
  auto digest = session.copy->content_digest();
  if (!digest) return false;
  std::lock_guard lock(session.mu);
  if (*digest == session.copy->synced_digest() || session.reported == *digest) return false;
  session.reported = *digest;
  return true;
}

void remote_edit_release_idle(RemoteEditHub& hub, const RemoteEditSessionPtr& session) {
  if (session->editor_open.load() != 0 || session->downloading.load() || session->uploading.load())
    return;
  std::lock_guard copy_lock(session->copy_mu);
  if (has_unsynced_change(*session)) return;
  {
    // The editor-open flag is set under this lock by an open of the same file: an open that came
    // meanwhile keeps the session.
    std::lock_guard lock(hub.registry_mutex());
    if (session->editor_open.load() != 0 || session->uploading.load()) return;
    hub.remove_locked(session);
  }
  // Deletes the copy and its folder.
  session->copy.reset();
}

Result<DownloadAnswer> remote_edit_download(RemoteEditHub& hub, const fs::ResolvedPath& where,
                                            const fs::Place& place, bool probe, JobContext& ctx) {
  const std::string& path = place.normal;
  RemoteEditSessionPtr session;
  RemoteEditSessionPtr earlier;
  {
    std::lock_guard lock(hub.registry_mutex());
    earlier = hub.find_path_locked(path);
    if (earlier) {
      if (earlier->downloading.load()) return fail(std::string(kEditDownloadingText));
      if (earlier->uploading.load()) return fail(std::string(kEditUploadingText));
      std::uint8_t clear = 0;
      if (!earlier->editor_open.compare_exchange_strong(clear, 1))
        return DownloadAnswer{DownloadStatus::AlreadyOpen, earlier};
    }
  }
  if (earlier) {
    std::unique_lock copy_lock(earlier->copy_mu);
    if (has_unsynced_change(*earlier)) return DownloadAnswer{DownloadStatus::Reused, earlier};
    // Nothing of it is left to send: it is dropped, and the file fetched anew.
    std::lock_guard lock(hub.registry_mutex());
    hub.remove_locked(earlier);
    earlier->copy.reset();
    earlier->editor_open = 0;
  }
  {
    std::lock_guard lock(hub.registry_mutex());
    // Another open of the file may have come while the earlier session was looked at.
    if (auto other = hub.find_path_locked(path)) {
      if (!other->downloading.load() && other->editor_open.load() != 0)
        return DownloadAnswer{DownloadStatus::AlreadyOpen, other};
      return fail(std::string(kEditDownloadingText));
    }
    session = hub.add_locked(path, remote_name(place));
    session->downloading = true;
    session->editor_open = 1;
  }
  session->inner_path = where.path;

  // A failed download leaves nothing behind.
  auto dropped = [&](Error error) -> Result<DownloadAnswer> {
    {
      std::lock_guard lock(hub.registry_mutex());
      hub.remove_locked(session);
    }
    std::lock_guard copy_lock(session->copy_mu);
    session->copy.reset();
    return std::unexpected(std::move(error));
  };

  JobProgress progress;
  progress.files_total = 1;
  progress.current = session->name;
  ctx.report(progress);

  fs::LocalCopyOptions options;
  options.max_bytes = hub.limits().download;
  options.too_large_text = std::string(kEditTooLargeText);
  options.name = session->name;
  fs::OpContext op{ctx.token(), &ctx.asker(), {}, nullptr};
  auto copy = fs::make_local_copy(where, place, op, options);
  if (!copy) return dropped(std::move(copy.error()));

  // Whether the server lets the file be replaced: a refusal makes the session read-only; a
  // server that cannot tell leaves it to the file's own permission bits.
  bool read_only = (*copy)->stamp().meta.readonly;
  auto writable = where.backend->probe_writable(where.path, probe, ctx.token());
  if (!writable) return dropped(std::move(writable.error()));
  if (*writable == fs::Tristate::No) read_only = true;
  if (*writable == fs::Tristate::Yes) read_only = false;
  if (ctx.cancelled()) return dropped(cancelled_error());

  {
    std::lock_guard copy_lock(session->copy_mu);
    session->local_path = (*copy)->path();
    const auto slash = session->local_path.rfind('/');
    session->folder = session->local_path.substr(0, slash);
    session->copy = std::move(*copy);
  }
  {
    std::lock_guard lock(session->mu);
    session->read_only = read_only;
  }
  session->downloading = false;
  progress.files_done = 1;
  ctx.report(progress);
  return DownloadAnswer{DownloadStatus::Opened, session};
}

Result<SyncMode> read_sync_mode(const json& value) {
  constexpr std::string_view kVariant = "struct variant SyncMode::SaveAs";
  if (!value.is_object())
    return std::unexpected(invalid_type(value, "internally tagged enum SyncMode"));
  auto tag = value.find("mode");
  if (tag == value.end() || !tag->is_string())
    return fail("missing field `mode` of internally tagged enum SyncMode",
                std::string(io_kind::kInvalidInput));
  const std::string& mode = tag->get_ref<const std::string&>();
  if (mode == "check") return SyncMode{SyncMode::Kind::Check, {}};
  if (mode == "overwrite") return SyncMode{SyncMode::Kind::Overwrite, {}};
  if (mode == "saveAs") {
    auto name = value.find("name");
    if (name == value.end()) return fail("missing field `name` of " + std::string(kVariant));
    if (!name->is_string()) return std::unexpected(invalid_type(*name, kVariant));
    return SyncMode{SyncMode::Kind::SaveAs, name->get<std::string>()};
  }
  return std::unexpected(invalid_value(*tag, "one of `check`, `overwrite`, `saveAs`"));
}

Result<SyncOutcome> remote_edit_upload(const RemoteEditHub& hub, RemoteEditSession& session,
                                       const SyncMode& mode, JobContext& ctx) {
  if (session.downloading.load()) return fail(std::string(kEditStillDownloadingText));
  bool idle = false;
  if (!session.uploading.compare_exchange_strong(idle, true))
    return fail(std::string(kEditUploadingText));
  struct Idle {
    std::atomic<bool>& flag;
    ~Idle() { flag = false; }
  } idle_again{session.uploading};

  std::lock_guard copy_lock(session.copy_mu);
  if (!session.copy) return fail(std::string(kEditGoneText));
  fs::LocalCopy& copy = *session.copy;
  const platform::FileStat st = TW_TRY(platform::stat_path(session.local_path, false));
  if (!st.is_regular())
    return fail("not a regular file: " + session.local_path, std::string(io_kind::kInvalidInput));
  if (st.size > hub.limits().upload) return fail(std::string(kEditUploadTooLargeText));

  JobProgress progress;
  progress.files_total = 1;
  progress.bytes_total = st.size;
  progress.current = session.name;
  ctx.report(progress);

  if (mode.kind == SyncMode::Kind::SaveAs) {
    if (auto refusal = vpath::check_file_name(mode.name))
      return fail(std::string(kSaveAsNameText) + std::string(*refusal),
                  std::string(io_kind::kInvalidInput));
    const auto slash = session.inner_path.rfind('/');
    const std::string parent =
        slash == std::string::npos ? std::string() : session.inner_path.substr(0, slash);
    const std::uint64_t bytes = TW_TRY(copy.write_new(parent + "/" + mode.name, ctx.token()));
    const auto remote_parent = vpath::vpath_parent(session.path);
    return SyncOutcome{EditSavedAs{
        mode.name, remote_parent ? vpath::vpath_join(*remote_parent, mode.name) : mode.name,
        bytes}};
  }

  if (remote_edit_state_flag(session)) {
    const auto now = TW_TRY(copy.content_digest());
    if (now == copy.synced_digest()) return SyncOutcome{TagOnly<0>{}};
    return fail(std::string(kEditReadOnlyText));
  }
  const fs::CommitOutcome outcome =
      TW_TRY(copy.commit(ctx.token(), mode.kind == SyncMode::Kind::Overwrite));
  switch (outcome.status) {
    case fs::CommitStatus::Unchanged:
      return SyncOutcome{TagOnly<0>{}};
    case fs::CommitStatus::Committed:
      return SyncOutcome{EditUploaded{
          outcome.bytes,
          copy.verified() ? std::nullopt : std::optional<std::string>(kEditUnverifiedText)}};
    case fs::CommitStatus::Conflict:
      break;
  }
  EditConflict conflict;
  conflict.local_len = outcome.bytes;
  if (outcome.conflict != fs::ConflictKind::Deleted && outcome.current) {
    if (outcome.current->size_known) conflict.remote_len = outcome.current->size;
    if (outcome.current->modified) conflict.remote_mtime_ms = unix_ms(*outcome.current->modified);
  }
  conflict.kind = outcome.conflict == fs::ConflictKind::Deleted      ? "deleted"
                  : outcome.conflict == fs::ConflictKind::Unverified ? "unverified"
                                                                     : "changed";
  return SyncOutcome{std::move(conflict)};
}

// --- the editor ---------------------------------------------------------------------------------

namespace {

// The session name as a local file name: control characters and those Windows refuses become
// '_', trailing periods and spaces go; "file" when nothing is left.
std::string safe_local_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out.push_back('_');
      ++i;
      continue;
    }
    const bool refused = c < 0x20 || c == 0x7F ||
                         std::string_view("<>:/\\|?*\"").find(char(c)) != std::string_view::npos;
    out.push_back(refused ? '_' : char(c));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? std::string("file") : out;
}

bool name_free(const std::string& path) {
  // Any failure of the check counts as free; a link counts as taken.
  return !platform::stat_path(path, false).has_value();
}

}  // namespace

std::string save_as_path(const std::string& folder, std::string_view name) {
  const std::string safe = safe_local_name(name);
  const auto dot = safe.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? safe.substr(0, dot) : safe;
  const std::string ext = split ? safe.substr(dot) : std::string();
  const std::string plain = join_path(folder, safe);
  if (name_free(plain)) return plain;
  for (int n = 2; n <= 999; ++n) {
    std::string numbered = join_path(folder, stem + " (" + std::to_string(n) + ")" + ext);
    if (name_free(numbered)) return numbered;
  }
  return plain;
}

std::optional<std::string> save_as_folder(const std::optional<std::string>& given) {
  auto usable = [](const std::string& folder) {
    if (!folder.starts_with('/')) return false;
    auto st = platform::stat_path(folder, false);
    return st && st->is_dir();
  };
  if (given && usable(*given)) return *given;
  if (auto downloads = platform::known_folder(platform::KnownFolder::Downloads))
    if (usable(*downloads)) return *downloads;
  return std::nullopt;
}

namespace {

struct OpenRequest {
  std::string path;
  std::optional<std::string> save_dir;
  bool probe = true;
  std::string editor_folder;
  std::shared_ptr<RemoteEditHub> hub;
  JobEnv env;
};

json open_result(std::string_view status, const RemoteEditSession& session) {
  return json_value<json>(RemoteEditOpened{std::string(status), session.path, session.name});
}

// The editor's end: the flag goes, and unless the file was opened again meanwhile, a save not yet
// reported is reported, else the session ends when nothing of it is left to send.
void editor_ended(const std::weak_ptr<RemoteEditHub>& weak, const RemoteEditSessionPtr& session) {
  auto hub = weak.lock();
  if (!hub || hub->stopped()) return;
  session->editor_open.exchange(0);
  if (session->editor_open.load() != 0) return;
  if (remote_edit_check_local(*session, false))
    hub->emit_changed(*session);
  else
    remote_edit_release_idle(*hub, session);
}

Result<json> open_work(JobContext& ctx, const OpenRequest& request) {
  const fs::Place place = fs::Place::parse(vpath::trim_spaces(request.path));
  if (!place.on_server()) return fail(std::string(kNotRemotePathText));
  if (!request.hub) return fail("no remote edit hub");
  RemoteEditHub& hub = *request.hub;
  fs::OpContext op{ctx.token(), &ctx.asker(), request.env.window, request.env.registry};
  const fs::ResolvedPath where = TW_TRY(fs::resolve(place, op));
  const DownloadAnswer answer = TW_TRY(remote_edit_download(hub, where, place, request.probe, ctx));
  const RemoteEditSessionPtr& session = answer.session;

  if (answer.status == DownloadStatus::AlreadyOpen) {
    // A change saved earlier and never uploaded is reported again by the next check.
    std::lock_guard lock(session->mu);
    session->seen.reset();
    session->reported.reset();
    return open_result("already-open", *session);
  }

  auto give_up = [&](std::string text) -> Result<json> {
    session->editor_open.exchange(0);
    remote_edit_release_idle(hub, session);
    return fail(std::move(text));
  };
  const std::string editor = request.editor_folder.empty()
                                 ? std::string()
                                 : join_path(request.editor_folder, kBuiltinEditorName);
  {
    auto st = editor.empty() ? Result<platform::FileStat>(fail("no folder"))
                             : platform::stat_path(editor, true);
    if (!st || !st->is_regular() || ::access(editor.c_str(), X_OK) != 0)
      return give_up(std::string(kRemoteEditorMissingText));
  }

  std::vector<std::string> argv{editor, session->local_path, "--remote-title=" + session->path};
  if (remote_edit_state_flag(*session)) argv.push_back("--remote-readonly");
  if (auto folder = save_as_folder(request.save_dir))
    argv.push_back("--save-as=" + save_as_path(*folder, session->name));

  // The poller and the folder watch run before the editor does, so its first save is seen.
  hub.start_watching(ctx.host());
  hub.watch_folder(session->folder);
  platform::StartOptions options;
  options.close_other_descriptors = true;
  options.ended = [weak = std::weak_ptr<RemoteEditHub>(request.hub), session](bool, const Error&) {
    // Off the process watcher's thread: the check reads the whole copy.
    try {
      std::thread([weak, session] {
        pthread_setname_np(pthread_self(), "remote-edit-end");
        editor_ended(weak, session);
      }).detach();
    } catch (const std::system_error&) {
      editor_ended(weak, session);
    }
  };
  auto started = platform::start_program(argv, std::move(options));
  if (!started) return give_up(std::string(kEditorStartFailedText) + started.error().message);
  return open_result(answer.status == DownloadStatus::Reused ? "reused" : "opened", *session);
}

std::string editor_folder_of(const Call& call) {
  if (auto given = call.context->states.get<EditorFolder>()) return (*given)->folder;
  return platform::own_program_folder().value_or(std::string());
}

bool production(const ManagedStates& states, const std::string& path) {
  auto marks = states.get<ProductionMarks>();
  return marks && (*marks)->is_production && (*marks)->is_production(path);
}

Result<JobWork> remote_edit_open_check(Call& call, const cmd::RemoteEditOpen::Args& args) {
  if (!call.context) return fail("no application context");
  OpenRequest request;
  request.path = args.path;
  // A save-as goes to this machine only.
  if (args.save_dir && !fs::Place::parse(*args.save_dir).on_server())
    request.save_dir = args.save_dir;
  ManagedStates& states = call.context->states;
  const fs::Place place = fs::Place::parse(vpath::trim_spaces(request.path));
  // A production server is not written to, not even by the probe.
  request.probe = !place.on_server() || !production(states, place.normal);
  request.editor_folder = editor_folder_of(call);
  request.hub = remote_edit_hub(states);
  request.env = TW_TRY(job_env(call));
  return JobWork(
      [request = std::move(request)](JobContext& ctx) { return open_work(ctx, request); });
}

Result<JobWork> remote_edit_sync_check(Call& call, const cmd::RemoteEditSync::Args& args) {
  if (!call.context) return fail("no application context");
  const std::string& id = args.id;
  const SyncMode mode = TW_TRY(read_sync_mode(args.mode));
  const bool confirmed = args.confirm_prod;
  ManagedStates& states = call.context->states;
  std::shared_ptr<RemoteEditHub> hub = remote_edit_hub(states);
  RemoteEditSessionPtr session = hub ? hub->find(id) : nullptr;
  if (!session) return fail(std::string(kEditGoneText));
  // Only an overwrite can destroy someone's data on the server.
  if (mode.kind == SyncMode::Kind::Overwrite)
    if (auto refusal = prod_guard(states, fs::Place::parse(session->path), confirmed))
      return fail(std::string(*refusal));
  return JobWork(
      [hub, session, mode](JobContext& ctx) -> Result<json> {
        auto outcome = remote_edit_upload(*hub, *session, mode, ctx);
        // Once the editor has ended, a save made during the transfer is reported for a new
        // check; otherwise the session ends when nothing of it is left to send.
        if (session->editor_open.load() == 0) {
          if (remote_edit_check_local(*session, false))
            emit_remote_edit_changed(ctx.host(), *session);
          else
            remote_edit_release_idle(*hub, session);
        }
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        return json_value<json>(
            RemoteEditSynced{session->id, session->path, session->name, std::move(*outcome)});
      },
      true);
}

}  // namespace

std::vector<CommandRow> remote_edit_command_rows() {
  return {typed_job_row<cmd::RemoteEditOpen>("edit-open", remote_edit_open_check),
          typed_job_row<cmd::RemoteEditSync>("edit-upload", remote_edit_sync_check)};
}

}  // namespace tw::app
