#pragma once
// Editing a file of a server in the suite's editor: the file is fetched into a private local copy
// (core/local_copy), the editor works on that copy, and each save is offered back to the
// server, which takes it only while its own file is still the version that was fetched.
//
// `RemoteEditHub` keeps the open edits (one session per remote path) for the life of the
// program. A session lives while its editor runs, while its copy holds a change never uploaded,
// and while a transfer of it runs; `remote_edit_release_idle` ends it (deleting the copy and its
// folder) once none of these holds. Saves are noticed by a poller that looks at every session
// whose editor is open once a second and by a watch on each copy's folder (so an editor that
// writes a new file and renames it over the copy is seen as well); a save is reported as the
// event `remote-edit-changed` {id, path, name} once the copy has stayed unchanged for a second.
//
// The commands: `remote_edit_open` {path, saveDir} starts the job "edit-open" (download, then the
// editor), `remote_edit_sync` {id, mode: {mode: "check" | "overwrite" | "saveAs", name},
// confirmProd} the job "edit-upload".

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/cmds/view_copies.h"
#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "base/blake3.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "contract/remote_edit.h"
#include "core/local_copy/local_copy.h"
#include "platform/fs.h"
#include "platform/watch.h"
#include "shell/core/host.h"

namespace tw::app {

std::vector<CommandRow> remote_edit_command_rows();

inline constexpr std::string_view kEditGoneText = "找不到這個編輯工作(可能已經結束)";
inline constexpr std::string_view kEditDownloadingText = "這個檔案正在下載,請稍候";
inline constexpr std::string_view kEditUploadingText = "這個檔案正在上傳,請稍候";
inline constexpr std::string_view kEditStillDownloadingText = "檔案還在下載";
inline constexpr std::string_view kEditReadOnlyText =
    "遠端檔案是唯讀的,不會上傳(可改用「另存為新檔」)";
inline constexpr std::string_view kEditTooLargeText = "遠端檔案超過 64 MiB,無法用編輯器開啟";
inline constexpr std::string_view kEditUploadTooLargeText = "本機暫存檔超過 64 MiB,不會上傳";
// The remark of an upload whose result the server could not confirm.
inline constexpr std::string_view kEditUnverifiedText =
    "無法確認伺服器上的檔案和上傳的內容相同(讀不到它的版本,或大小不符)";
inline constexpr std::string_view kSaveAsNameText = "另存的檔名無效:";

// The largest remote file an edit fetches and the largest copy it sends back.
inline constexpr std::uint64_t kRemoteEditMaxBytes = 64ull * 1024 * 1024;

// One open edit. The texts are fixed when it is made; the flags and the change memory are shared
// by the jobs, the poller and the editor's exit watch.
struct RemoteEditSession {
  std::string id;
  // The remote path in its normal text form: the session's key, the editor's title.
  std::string path;
  // The remote file's name: shown to the user, and the save-as file's name.
  std::string name;
  // The local copy's path and its private folder (fixed once the download has made them).
  std::string local_path;
  std::string folder;
  // The file's path in its backend's own form (a save-as goes beside it).
  std::string inner_path;

  // Set while an editor works on the copy. The download sets it from clear to set (so a second
  // open learns that the editor still runs); the open job and the exit watch clear it.
  std::atomic<std::uint8_t> editor_open{0};
  std::atomic<bool> downloading{false};
  std::atomic<bool> uploading{false};

  // The change memory and the read-only flag.
  mutable std::mutex mu;
  bool read_only = false;
  // What the quick check last saw of the copy, when, and whether its content was compared since.
  std::optional<platform::FileStamp> seen;
  std::chrono::steady_clock::time_point seen_at{};
  bool seen_compared = false;
  // The last content reported as changed.
  std::optional<Blake3::Digest> reported;

  // The copy; null once the session was released. Held while a transfer or a comparison uses it.
  std::mutex copy_mu;
  fs::LocalCopyPtr copy;
};
using RemoteEditSessionPtr = std::shared_ptr<RemoteEditSession>;

// The registry of open edits, with the poller and the folder watch that notice saves.
class RemoteEditHub final : public RunningState,
                            public std::enable_shared_from_this<RemoteEditHub> {
 public:
  struct Limits {
    std::uint64_t download = kRemoteEditMaxBytes;
    std::uint64_t upload = kRemoteEditMaxBytes;
  };
  RemoteEditHub() = default;
  explicit RemoteEditHub(Limits limits) : limits_(limits) {}
  ~RemoteEditHub() override;

  Result<void> start() override { return {}; }
  // Ends the poller; the exit watches of running editors then do nothing.
  void stop() override;
  bool stopped() const { return stopped_.load(); }

  const Limits& limits() const { return limits_; }

  // The session whose id is byte for byte `id`, or none.
  RemoteEditSessionPtr find(std::string_view id) const;
  // The session of a remote path, or none.
  RemoteEditSessionPtr find_path(std::string_view path) const;
  // The sessions as they are now.
  std::vector<RemoteEditSessionPtr> snapshot() const;
  // The open edits as the exit question lists them: [{name, editorOpen, unsynced}]. Never waits
  // (the close guard asks on the window's thread).
  std::vector<PendingEdit> open_edits() const;

  // Starts, once, the poller that emits `remote-edit-changed` through `host` (which must outlive
  // the hub's `stop`), and watches the folder of each session's copy from then on.
  void start_watching(shell::Host& host);
  // Watches the folder that holds a session's copy (once the poller runs).
  void watch_folder(const std::string& folder);
  // Emits `remote-edit-changed` for the session, when the poller's host is known.
  void emit_changed(const RemoteEditSession& session);

  // The registry's lock, for the download and the release, which change the registry and the
  // editor-open flags together.
  std::mutex& registry_mutex() const { return mu_; }
  // Under `registry_mutex`: the session of a path; a new session (its id the next number) added;
  // a session dropped (only while it is the registry's entry for its path).
  RemoteEditSessionPtr find_path_locked(std::string_view path) const;
  RemoteEditSessionPtr add_locked(std::string path, std::string name);
  void remove_locked(const RemoteEditSessionPtr& session);

 private:
  struct Waker {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    bool stopped = false;
  };
  void poll_loop();

  const Limits limits_{};
  mutable std::mutex mu_;
  std::vector<RemoteEditSessionPtr> sessions_;
  std::uint64_t next_id_ = 0;

  const std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  // The poller's host, its thread and the folder watch; set up once.
  std::mutex watch_mu_;
  shell::Host* host_ = nullptr;
  std::thread poller_;
  std::unique_ptr<platform::DirWatcher> watcher_;
  std::atomic<bool> stopped_{false};
};

// The hub registered in `states`, registered (and started) first when there is none.
std::shared_ptr<RemoteEditHub> remote_edit_hub(ManagedStates& states);

// --- the session operations ---------------------------------------------------------------

enum class DownloadStatus : std::uint8_t { Opened = 0, AlreadyOpen = 1, Reused = 2 };
struct DownloadAnswer {
  DownloadStatus status = DownloadStatus::Opened;
  RemoteEditSessionPtr session;
};

// The session for the remote file `place` (resolved to `where`): a new one downloaded into a
// private folder, the one whose editor still runs, or the one whose copy holds a change never
// uploaded. For Opened and Reused the editor-open flag is set. With `probe` the download may try
// a write in the file's folder to learn whether the file may be replaced; the session is
// read-only when it may not.
Result<DownloadAnswer> remote_edit_download(RemoteEditHub& hub, const fs::ResolvedPath& where,
                                            const fs::Place& place, bool probe, JobContext& ctx);

// The read-only flag, read under the session's lock.
bool remote_edit_state_flag(const RemoteEditSession& session);

// True when the copy is a plain file whose content differs from what was last fetched or
// uploaded and from what was last reported; it is then remembered as reported. False while a
// transfer of the session runs. The quick form first compares the copy's stamp with the one it
// saw before and compares contents only once the stamp has stayed for a second.
bool remote_edit_check_local(RemoteEditSession& session, bool quick);

// Ends the session (drops it from the registry, deletes its copy and folder) unless its editor
// runs, a transfer of it runs, or its copy holds a change never uploaded.
void remote_edit_release_idle(RemoteEditHub& hub, const RemoteEditSessionPtr& session);

// What a sync is asked to do.
struct SyncMode {
  enum class Kind : std::uint8_t { Check, Overwrite, SaveAs };
  Kind kind = Kind::Check;
  std::string name;  // SaveAs: the new file's name
};
// The `mode` argument: {mode: "check"}, {mode: "overwrite"} or {mode: "saveAs", name}.
Result<SyncMode> read_sync_mode(const json& value);

// The shapes of a sync's outcome, each after its `status`: the copy stored as a new file beside
// the original, nothing to send, sent (with a warning when the server's copy could not be
// checked), or refused because the server's file changed, went or cannot be compared.
struct EditSavedAs {
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
};
inline auto record_fields(const EditSavedAs*) {
  return record<EditSavedAs>("EditSavedAs", field("name", &EditSavedAs::name),
                             field("path", &EditSavedAs::path),
                             field("bytes", &EditSavedAs::bytes));
}
struct EditUploaded {
  std::uint64_t bytes = 0;
  std::optional<std::string> warning;
};
inline auto record_fields(const EditUploaded*) {
  return record<EditUploaded>("EditUploaded", field("bytes", &EditUploaded::bytes),
                              field("warning", &EditUploaded::warning));
}
struct EditConflict {
  std::string kind;  // "changed", "deleted" or "unverified"
  // The server file as it is now, when known.
  std::optional<std::uint64_t> remote_len;
  std::optional<std::int64_t> remote_mtime_ms;
  std::uint64_t local_len = 0;
};
inline auto record_fields(const EditConflict*) {
  return record<EditConflict>("EditConflict", field("kind", &EditConflict::kind),
                              field("remoteLen", &EditConflict::remote_len),
                              field("remoteMtimeMs", &EditConflict::remote_mtime_ms),
                              field("localLen", &EditConflict::local_len));
}
struct SyncOutcome {
  std::variant<EditSavedAs, TagOnly<0>, EditUploaded, EditConflict> shape;
};
inline constexpr std::array<std::string_view, 4> kSyncOutcomeNames = {"savedAs", "unchanged",
                                                                      "uploaded", "conflict"};
inline auto record_fields(const SyncOutcome*) {
  return tagged<SyncOutcome>("SyncOutcome", "status", &SyncOutcome::shape, kSyncOutcomeNames);
}

// A sync's job data: the session and its outcome.
struct RemoteEditSynced {
  std::string id;
  std::string path;
  std::string name;
  SyncOutcome outcome;
};
inline auto record_fields(const RemoteEditSynced*) {
  return record<RemoteEditSynced>("RemoteEditSynced", field("id", &RemoteEditSynced::id),
                                  field("path", &RemoteEditSynced::path),
                                  field("name", &RemoteEditSynced::name),
                                  field("outcome", &RemoteEditSynced::outcome));
}

// An open's job data: "opened", "reused" (a copy downloaded before) or "already-open", and the
// session's server path and name.
struct RemoteEditOpened {
  std::string status;
  std::string path;
  std::string name;
};
inline auto record_fields(const RemoteEditOpened*) {
  return record<RemoteEditOpened>("RemoteEditOpened", field("status", &RemoteEditOpened::status),
                                  field("path", &RemoteEditOpened::path),
                                  field("name", &RemoteEditOpened::name));
}

// Sends the copy back as `mode` asks: the outcome, or the refusal.
Result<SyncOutcome> remote_edit_upload(const RemoteEditHub& hub, RemoteEditSession& session,
                                       const SyncMode& mode, JobContext& ctx);

// `remote-edit-changed` {id, path, name} to every window.
void emit_remote_edit_changed(shell::Host& host, const RemoteEditSession& session);

// --- the editor ------------------------------------------------------------------------------

// The save-as file for an edit of a file named `name` in `folder`: the name made safe for a
// local file, numbered " (2)" ... " (999)" before its extension while one of that name exists.
std::string save_as_path(const std::string& folder, std::string_view name);

// The folder a save-as goes to: `given` when it is an absolute path of an existing folder that is
// not a link, else the Downloads folder when it exists; none otherwise.
std::optional<std::string> save_as_folder(const std::optional<std::string>& given);

}  // namespace tw::app
