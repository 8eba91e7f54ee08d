#pragma once
// The program's general state (one per process, registered as managed state at start), and the
// process-wide values that the small commands of the dispatcher read and set.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/jobs/jobs.h"
#include "app/state/listing.h"
#include "base/cancel.h"
#include "base/json.h"
#include "core/plans/plan.h"

namespace tw::app {

struct AppState {
  // The data folder (settings, journal, logs); chosen at start.
  std::string data_dir;
  // The current listing of every panel key, shared with the running listings.
  ListingTable listings;
  // The running jobs; ids start at 1 and are never reused within a process.
  JobRegistry jobs;
  // The file plan made last, which the plan preview and apply commands work on.
  plans::PlanSlot plan;
};

// Values the dispatcher's own commands read or change; each lives for the whole process.
class ShellFlags {
 public:
  // Set by `app_exit_confirmed`; never cleared. The main window's close guard reads it.
  std::atomic<bool> exit_confirmed{false};

  // The binary comparison's cancel: `ed_diff_cancel` raises it; a comparison that starts takes
  // a fresh one, so a cancel meant for an earlier comparison does not stop it.
  CancelToken start_binary_diff();
  void cancel_binary_diff();
  bool binary_diff_cancelled() const;

  // The subtitle load that runs now: its request number and cancel source. Setting a new one
  // raises the token of the one it replaces.
  void set_subtitle_load(std::uint32_t request, CancelSource source);
  void clear_subtitle_load(std::uint32_t request);
  // Raises the running load's token when its request number is `request`.
  void cancel_subtitle_load(std::uint32_t request);

  // The one compatible-audio chunk decode allowed to run: its request id (0: none) and the token
  // its ffmpeg waits on. A new request raises the token of the one before it; a cancel clears
  // the id and raises the token only when it names the current request.
  CancelToken begin_audio_request(std::uint32_t request);
  void cancel_audio_request(std::uint32_t request);
  std::uint32_t current_audio_request() const;

  // Running subtitle preparations by job id: at most 4 at a time, ids of at most 64 bytes and
  // unique among them; false (nothing added) otherwise.
  static constexpr std::size_t kMaxPreparations = 4;
  static constexpr std::size_t kMaxPreparationIdBytes = 64;
  [[nodiscard]] bool add_subtitle_preparation(std::string job_id, CancelSource source);
  void remove_subtitle_preparation(std::string_view job_id);
  void cancel_subtitle_preparation(std::string_view job_id);

  // The status record of the screen recording, or none.
  void set_recording_status(std::optional<ojson> status);
  std::optional<ojson> recording_status() const;
  // True while a recording is starting, running or finishing.
  bool recording_active() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex binary_diff_mu_;
  CancelSource binary_diff_;
  std::mutex subtitle_mu_;
  std::optional<std::pair<std::uint32_t, CancelSource>> subtitle_load_;
  mutable std::mutex audio_mu_;
  std::uint32_t audio_request_ = 0;
  CancelSource audio_source_;
  std::mutex prepare_mu_;
  std::unordered_map<std::string, CancelSource, Hash, std::equal_to<>> preparations_;
  mutable std::mutex recording_mu_;
  std::optional<ojson> recording_;
};

// A cancel token per window for the work its requests started: raised when the window is gone
// (destroyed, or its page ended), so that the work of a caller that can no longer take the
// answer stops instead of running on for nobody. A window that comes back under the same label
// starts with a fresh token.
class WindowTokens {
 public:
  CancelToken token(std::string_view window);
  void window_gone(std::string_view window);

 private:
  std::mutex mu_;
  std::map<std::string, CancelSource, std::less<>> sources_;
};

}  // namespace tw::app
