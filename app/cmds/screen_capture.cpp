/*
 * Answers the commands for capture targets, screenshots and screen recordings. A screenshot is
 * finished within its call: a free name is picked, the program's own windows are moved away, the
 * picture is grabbed, the windows come back, and the file is written and journalled. A recording
 * is checked in the call and then runs on a detached thread, which passes its progress and its end
 * to the shared registry. The registry's lock orders these changes against start and stop, and
 * status events are sent after that lock is released.
 */
#include "app/cmds/screen_capture.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "app/cmds/panel_guard.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/io_kind.h"
#include "core/fs/place.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"
#include "core/vpath/vpath.h"
#include "platform/capture/capture.h"
#include "platform/capture/recorder.h"

namespace tw::app {

namespace {

constexpr std::string_view kRemoteText =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";
// Longer target ids are refused before they reach the capture code: 100 bytes pass, 101 do not.
constexpr std::size_t kMaxTargetBytes = 100;
// Taken names are skipped up to this number; past it the screenshot fails to be written.
constexpr unsigned kMaxScreenshotNumber = 10'000;

// While one of these holds, a new start is refused, reports are taken and a stop has effect.
// "done" and "failed" fall outside.
bool running_phase(std::string_view phase) {
  return phase == "starting" || phase == "recording" || phase == "finishing";
}

// The path argument as a local path: trimmed, refused on a server, normalised.
Result<std::string> local_path_argument(std::string_view text) {
  const auto trimmed = vpath::trim_spaces(text);
  const auto place = fs::Place::parse(trimmed);
  if (place.on_server()) return fail(std::string(kRemoteText));
  return place.normal;
}

// `lstat` does not follow links, so a dangling link counts as taken. A failure for another reason,
// such as a missing folder, answers "free", and the later write has to report it.
bool taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The root folder already ends in a slash: "/" and "x" give "/x", not "//x".
std::string join(const std::string& folder, std::string_view name) {
  return folder.ends_with('/') ? folder + std::string(name) : folder + "/" + std::string(name);
}

// None without an app state or with an empty folder name; `journal_file` then writes nothing.
std::optional<std::string> data_dir(Call& call) {
  auto state = call.context->states.get<AppState>();
  if (!state || (*state)->data_dir.empty()) return std::nullopt;
  return (*state)->data_dir;
}

void journal_file(const std::optional<std::string>& dir, std::string_view label,
                  const std::string& path, oplog::OperationLog* log) {
  if (!dir) return;
  const std::string created[] = {path};
  output::journal_created_files(*dir, label, created, log);
}

std::shared_ptr<RecordingRegistry> registry(Call& call) {
  auto& states = call.context->states;
  if (auto there = states.get<RecordingRegistry>()) return *there;
  // Two first calls may both get here. The mirror is set before the registry is shared, so no
  // other thread can see it half set up, and the result is read back from the states because the
  // copy made here may have lost.
  auto made = std::make_shared<RecordingRegistry>();
  if (auto flags = states.get<ShellFlags>())
    made->mirror = [flags = *flags](const RecordingStatus* status) {
      flags->set_recording_status(status ? std::optional(json_value<ojson>(*status))
                                         : std::nullopt);
    };
  states.manage(made);  // the first registration wins
  return *states.get<RecordingRegistry>();
}

// A failed capture is a normal answer with an empty path and the error's name, while bad arguments
// fail the command itself.
ScreenshotResult screenshot_error(capture::RecordingError error) {
  return {"", 0, 0, std::string(capture::recording_error_name(error))};
}

// Local time to the second, 17 characters such as 2025-03-09-141502. Two shots within one second
// share a stamp, which is why names can carry a number.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &tm);
  return text;
}

Result<std::vector<CaptureTargetInfo>> screen_recording_targets(
    Call&, const cmd::ScreenRecordingTargets::Args&) {
  std::vector<CaptureTargetInfo> out;
  // A negative size becomes 0 before the cast; -1 would otherwise turn into 4294967295.
  for (auto& t : capture::list_capture_targets())
    out.push_back({std::move(t.id), std::move(t.name), t.screen, t.primary,
                   std::uint32_t(std::max(0, t.width)), std::uint32_t(std::max(0, t.height))});
  return out;
}

Result<ScreenshotResult> screen_capture(Call& call, const cmd::ScreenCapture::Args& args) {
  const std::string folder = TW_TRY(local_path_argument(args.folder));
  if (args.target.size() > kMaxTargetBytes || !folder.starts_with('/'))
    return fail(std::string(kBadScreenshotSettingsText));
  const std::string stamp = local_stamp();
  // Number 1 is the name without a suffix. The search ends at the highest number without testing
  // whether it is free; the write loop finds that out.
  unsigned number = 1;
  while (number < kMaxScreenshotNumber && taken(join(folder, screenshot_name(stamp, number))))
    ++number;
  // Has to come before the windows are touched, so that a refusal leaves the screen as it was.
  if (overlaps_settings_folder(join(folder, screenshot_name(stamp, number))))
    return fail(std::string(kSettingsFolderText));
  const auto captured = capture::target_window_handle(args.target);

  // Fails before anything is minimised, so there is nothing to restore on this way out.
  if (auto ready = capture::prepare_capture_target(args.target); !ready)
    return screenshot_error(ready.error());
  const auto minimised = capture::windows_to_minimise(capture::own_windows(), captured);
  capture::minimise_windows(minimised);
  // Lets the window manager finish taking the windows away before the picture is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  auto picture = capture::grab_target(args.target, args.exclude_taskbar);
  // An error of the grab is looked at only after this, or a failed capture would leave the windows
  // minimised.
  capture::restore_windows(minimised);
  auto& host = call.context->host;
  for (const auto& label : host.window_labels())
    if (label == "main") host.present_window(label);
  if (!picture) return screenshot_error(picture.error());

  // The name chosen above may have been taken since: the next free number is used then.
  const auto bytes = capture::png_bytes(*picture);
  if (!bytes) return screenshot_error(capture::RecordingError::kWriteFailed);
  std::string name;
  Result<void> written = fail("");
  // Goes on only when the name exists already; success or another error ends it. If "(2)" was
  // taken in the meantime, "(3)" is tried. When the numbers run out, the last "exists" error
  // remains and counts as a failed write.
  for (; number <= kMaxScreenshotNumber; ++number) {
    name = screenshot_name(stamp, number);
    written = output::write_new_file(join(folder, name), *bytes);
    if (written || written.error().kind != io_kind::kAlreadyExists) break;
  }
  if (!written) return screenshot_error(capture::RecordingError::kWriteFailed);
  const std::string path = join(folder, name);
  auto log = call.context->states.get<oplog::OperationLog>();
  journal_file(data_dir(call), kScreenshotLabel, path, log ? log->get() : nullptr);
  return ScreenshotResult{path, picture->width, picture->height, std::nullopt};
}

Result<RecordingStatus> screen_recording_start(Call& call,
                                               const cmd::ScreenRecordingStart::Args& args) {
  const std::string path = TW_TRY(local_path_argument(args.path));
  // Checked ahead of the path's form, so 45 fps with a relative path is answered with the settings
  // text.
  if ((args.fps != 30 && args.fps != 60) || args.target.size() > kMaxTargetBytes)
    return fail(std::string(kBadRecordingSettingsText));
  if (!is_mp4_path(path)) return fail(std::string(kNeedMp4PathText));
  if (overlaps_settings_folder(path)) return fail(std::string(kSettingsFolderText));
  if (taken(path)) return fail(std::string(kRecordingExistsText));

  auto reg = registry(call);
  // One flag with two holders: the registry raises it on a stop, and the recorder gets it through
  // the request.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // From here on the recording counts as running. A way out that calls neither `finish` nor
  // `forget` would block later starts.
  const RecordingStatus started = TW_TRY(reg->begin(path, args.fps, stop));

  // The thread outlives this call, so it gets shared handles and copies instead of `call`. The
  // host is a bare pointer and must outlive the recording.
  shell::Host* host = &call.context->host;
  const auto dir = data_dir(call);
  std::shared_ptr<oplog::OperationLog> log;
  if (auto l = call.context->states.get<oplog::OperationLog>()) log = *l;
  capture::RecorderRequest request;
  request.target = args.target;
  request.path = path;
  request.fps = args.fps;
  request.exclude_taskbar = args.exclude_taskbar;
  request.stop = stop;
  request.progress = [reg, host](const capture::RecorderProgress& p) {
    if (auto status =
            reg->report({p.width, p.height, p.elapsed_ms, p.hotkey, p.finishing, p.frames_behind}))
      emit_screen_recording_status(*host, *status);
  };
  try {
    std::thread([request = std::move(request), reg, host, dir, log] {
      pthread_setname_np(pthread_self(), "tw-screen-rec");
      const auto outcome = capture::record_screen(request);
      std::optional<RecordingStatus> status;
      if (outcome.error) {
        status = reg->finish(std::string(capture::recording_error_name(*outcome.error)),
                             std::nullopt, std::nullopt);
      } else {
        // Journalled before the closing status, so the entry is made by the time the page hears of
        // the end.
        journal_file(dir, kRecordingLabel, outcome.path, log.get());
        status = reg->finish(std::nullopt, std::string(capture::stop_reason_name(outcome.reason)),
                             outcome.path);
      }
      if (status) emit_screen_recording_status(*host, *status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread means nobody would ever call `finish`, so the phase would stay at "starting".
    reg->forget(started.id);
    return fail(std::string(kRecorderNotStartedText));
  }
  // The state at the start, with revision 0. The thread may be further on already; its events
  // carry higher revisions.
  return started;
}

Result<std::nullptr_t> screen_recording_stop(Call& call, const cmd::ScreenRecordingStop::Args&) {
  registry(call)->stop();
  return nullptr;
}

}  // namespace

Result<RecordingStatus> RecordingRegistry::begin(std::string path, std::uint32_t fps,
                                                 StopFlag stop) {
  std::lock_guard lock(mu_);
  if (status_ && running_phase(status_->phase)) return fail(std::string(kRecordingRunningText));
  RecordingStatus s;
  // Taken after the refusal above, so a refused start uses up no id.
  s.id = counter_.fetch_add(1);
  s.revision = 0;
  s.phase = "starting";
  s.path = std::move(path);
  s.fps = fps;
  status_ = s;
  stop_ = std::move(stop);
  // The mirror runs with the lock held and must not call back into the registry: the mutex is not
  // recursive.
  if (mirror) mirror(&s);
  return s;
}

void RecordingRegistry::forget(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (!status_ || status_->id != id) return;
  status_.reset();
  stop_.reset();
  if (mirror) mirror(nullptr);
}

void RecordingRegistry::stop() {
  std::lock_guard lock(mu_);
  if (status_ && running_phase(status_->phase) && stop_) stop_->store(true);
}

std::optional<RecordingStatus> RecordingRegistry::report(const RecordingProgress& progress) {
  std::lock_guard lock(mu_);
  // A report that comes after the end is dropped; otherwise it would turn "done" back into
  // "recording".
  if (!status_ || !running_phase(status_->phase)) return std::nullopt;
  status_->phase = progress.finishing ? "finishing" : "recording";
  status_->progress = progress;
  ++status_->revision;
  if (mirror) mirror(&*status_);
  return status_;
}

std::optional<RecordingStatus> RecordingRegistry::finish(std::optional<std::string> error,
                                                         std::optional<std::string> reason,
                                                         std::optional<std::string> placed_path) {
  std::lock_guard lock(mu_);
  // Checks neither id nor phase. That holds because a new start is refused until this call, so the
  // status is still the caller's own recording.
  if (!status_) return std::nullopt;
  if (error) {
    status_->phase = "failed";
    status_->error = std::move(error);
  } else {
    status_->phase = "done";
    status_->reason = std::move(reason);
    if (placed_path) status_->path = std::move(*placed_path);
  }
  ++status_->revision;
  if (mirror) mirror(&*status_);
  return status_;
}

std::optional<RecordingStatus> RecordingRegistry::current() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::string screenshot_name(std::string_view stamp, unsigned n) {
  std::string name = "TW-" + std::string(stamp);
  if (n >= 2) name += " (" + std::to_string(n) + ")";
  return name + ".png";
}

bool is_mp4_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  // Only the last component counts: "/tmp/x.mp4/clip" gives "clip", which has no dot, while
  // "/tmp/a.b.MP4" gives "MP4" after its last dot.
  const std::string_view last = path.substr(path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  // A name whose only dot is its first character (".mp4") has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = last.substr(dot + 1);
  if (ext.size() != 3) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'm' && lower(ext[1]) == 'p' && ext[2] == '4';
}

std::vector<CommandRow> screen_capture_command_rows() {
  return {
      typed_row<cmd::ScreenRecordingTargets>(screen_recording_targets),
      typed_row<cmd::ScreenCapture>(screen_capture),
      typed_row<cmd::ScreenRecordingStart>(screen_recording_start),
      typed_row<cmd::ScreenRecordingStop>(screen_recording_stop),
  };
}

}  // namespace tw::app
