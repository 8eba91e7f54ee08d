#pragma once
// The native Office preview: the main program starts a second copy of itself in its helper mode
// (`--tw-office-preview`), which screens the document and shows it in a window of its own, and
// waits until the user closes it or the page withdraws it. One process-wide slot holds the
// preview that runs now and the stops that arrived before their preview did, so a stop never
// misses its preview and a new preview ends the one before.
//
// This build has no previewer for Office documents (Linux has none): the launcher answers at
// once that none could be shown, and the page falls back to the built-in preview.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

enum class PreviewOutcome : std::uint8_t { Closed, Failed, Stopped };

// Raised to withdraw one preview run; shared by the slot and the run's wait.
using PreviewCancelFlag = std::shared_ptr<std::atomic<bool>>;

// Whether a previewer for Office documents is installed; none on Linux.
bool office_previewer_installed();

// The helper's command line: the program, the switch, the path, the owner window and the
// launcher's process id in decimal, the title.
std::vector<std::string> office_preview_command_line(const std::string& program,
                                                     const std::string& path, std::uint64_t owner,
                                                     const std::string& title);

// How long the launcher waits: for "ready", for the helper to end after "closed", between polls.
struct PreviewTiming {
  std::chrono::milliseconds ready_within{5000};
  std::chrono::milliseconds closed_grace{2000};
  std::chrono::milliseconds poll{30};
};

// Runs the helper `argv` and waits for its end: its status lines, its exit code, the stop flag.
// A helper still running when the wait ends is killed and reaped: nothing outlives the call.
PreviewOutcome run_preview_helper(const std::vector<std::string>& argv,
                                  const std::atomic<bool>& stop, PreviewTiming timing = {});

// The launcher: this program's own helper for `path` over the owner window; Failed at once when
// no previewer is installed.
PreviewOutcome launch_office_preview(const std::string& path, std::uint64_t owner,
                                     const PreviewCancelFlag& stop, const std::string& title);

// The title as it reaches the helper: no control characters (below U+0020, U+007F to U+009F),
// at most its first 100 characters.
std::string clean_preview_title(std::string_view title);

// The slot and the launcher the two commands share.
class NativePreviews {
 public:
  using Launcher =
      std::function<PreviewOutcome(const std::string& path, std::uint64_t owner,
                                   const PreviewCancelFlag& stop, const std::string& title)>;
  explicit NativePreviews(Launcher launcher) : launcher_(std::move(launcher)) {}

  // The program's one slot, over the real launcher.
  static std::shared_ptr<NativePreviews> process();

  // "closed", "unavailable" or "cancelled".
  std::string show(const std::string& window, const std::string& path, std::uint32_t request,
                   const std::string& title);
  void stop(std::uint32_t request);

 private:
  static constexpr std::size_t kStoppedRing = 32;
  Launcher launcher_;
  std::mutex lock_;
  std::deque<std::uint32_t> stopped_;  // oldest first
  std::uint32_t current_request_ = 0;
  PreviewCancelFlag current_;
};

std::vector<CommandRow> native_preview_command_rows(
    std::shared_ptr<NativePreviews> previews = NativePreviews::process());

}  // namespace tw::app
