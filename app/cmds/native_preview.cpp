#include "app/cmds/native_preview.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "app/contract/contract_support.h"
#include "base/utf8.h"
#include "contract/native_preview.h"
#include "core/office/plain/plain.h"
#include "platform/process.h"
#include "platform/this_process.h"

namespace tw::app {

namespace {

using Clock = std::chrono::steady_clock;

// The helper's status lines as they arrive, read on a thread of their own: through an 8 KiB
// buffer, cut at each line feed (a carriage return before it dropped); the reading stops at
// the end of the stream, on a read error, on a line that is not UTF-8, or when nobody listens.
class StatusLines {
 public:
  explicit StatusLines(platform::File output)
      : reader_([this, output = std::move(output)]() mutable { read(output); }) {}
  ~StatusLines() {
    {
      std::lock_guard hold(lock_);
      listening_ = false;
    }
    reader_.join();
  }

  std::vector<std::string> take() {
    std::lock_guard hold(lock_);
    std::vector<std::string> out(lines_.begin(), lines_.end());
    lines_.clear();
    return out;
  }

 private:
  void read(platform::File& output) {
    std::string pending;
    char buffer[8192];
    for (;;) {
      auto n = output.read(std::span(buffer, sizeof buffer));
      if (!n || *n == 0) return;
      pending.append(buffer, *n);
      for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (line.ends_with('\r')) line.pop_back();
        if (!utf8_valid(line)) return;
        std::lock_guard hold(lock_);
        if (!listening_) return;
        lines_.push_back(std::move(line));
      }
    }
  }

  std::mutex lock_;
  bool listening_ = true;
  std::deque<std::string> lines_;
  std::thread reader_;
};

}  // namespace

bool office_previewer_installed() { return false; }

std::vector<std::string> office_preview_command_line(const std::string& program,
                                                     const std::string& path, std::uint64_t owner,
                                                     const std::string& title) {
  return {program,
          "--tw-office-preview",
          path,
          std::to_string(owner),
          std::to_string(platform::process_id()),
          title};
}

PreviewOutcome run_preview_helper(const std::vector<std::string>& argv,
                                  const std::atomic<bool>& stop, PreviewTiming timing) {
  // Its input is a pipe the launcher never writes to: the helper's lifeline.
  auto started = platform::start_piped(argv, {.input = true});
  if (!started) return PreviewOutcome::Failed;
  platform::PipedProgram helper = std::move(*started);
  std::thread errors(platform::drain_pipe, std::move(helper.errors));
  PreviewOutcome outcome = PreviewOutcome::Failed;
  bool ended = false;
  {
    StatusLines lines(std::move(helper.output));
    const Clock::time_point start = Clock::now();
    bool ready = false;
    std::optional<Clock::time_point> closed_at;
    if (stop.load()) {
      outcome = PreviewOutcome::Stopped;
    } else {
      for (;;) {
        for (const std::string& line : lines.take()) {
          if (line == "ready") ready = true;
          if (line == "closed") closed_at = Clock::now();
        }
        auto code = platform::wait_program_until(helper.pid, Clock::now(), CancelToken{});
        if (!code) break;  // the wait itself failed
        if (*code) {
          ended = true;
          outcome = **code == 0 ? PreviewOutcome::Closed : PreviewOutcome::Failed;
          break;
        }
        const auto now = Clock::now();
        if (closed_at && now - *closed_at >= timing.closed_grace) {
          outcome = PreviewOutcome::Closed;
          break;
        }
        // Once shown there is no limit: the preview stays until it is closed or withdrawn.
        if (!ready && now - start >= timing.ready_within) break;
        std::this_thread::sleep_for(timing.poll);
        if (stop.load()) {
          outcome = PreviewOutcome::Stopped;
          break;
        }
      }
    }
    if (!ended) {
      platform::kill_group(helper.pid);
      (void)platform::wait_program(helper.pid);
    }
  }  // the status reader ends with the helper's output
  helper.input = platform::File();
  errors.join();
  return outcome;
}

PreviewOutcome launch_office_preview(const std::string& path, std::uint64_t owner,
                                     const PreviewCancelFlag& stop, const std::string& title) {
  if (!office_previewer_installed()) return PreviewOutcome::Failed;
  const auto program = platform::own_executable_path();
  if (!program) return PreviewOutcome::Failed;
  return run_preview_helper(office_preview_command_line(*program, path, owner, title), *stop);
}

std::string clean_preview_title(std::string_view title) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < title.size() && kept < 100;) {
    const char32_t cp = utf8_next(title, at);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    utf8_append(out, cp);
    ++kept;
  }
  return out;
}

std::shared_ptr<NativePreviews> NativePreviews::process() {
  static const auto previews = std::make_shared<NativePreviews>(launch_office_preview);
  return previews;
}

std::string NativePreviews::show(const std::string& window, const std::string& path,
                                 std::uint32_t request, const std::string& title) {
  // Only the main window has a viewer area for the preview to sit over. No native handle of a
  // window reaches this layer on Linux: the owner travels as 0, and the helper refuses it.
  if (window != "main" || !office::office_kind_of(path)) return "unavailable";
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard hold(lock_);
    if (auto it = std::find(stopped_.begin(), stopped_.end(), request); it != stopped_.end()) {
      stopped_.erase(it);
      return "cancelled";
    }
    // The preview before this one is withdrawn.
    if (current_) current_->store(true);
    current_request_ = request;
    current_ = flag;
  }
  PreviewOutcome outcome = PreviewOutcome::Stopped;
  if (!flag->load()) outcome = launcher_(path, 0, flag, clean_preview_title(title));
  {
    std::lock_guard hold(lock_);
    // A newer preview that took the slot meanwhile keeps it.
    if (current_ && current_request_ == request) current_.reset();
  }
  switch (outcome) {
    case PreviewOutcome::Closed:
      return "closed";
    case PreviewOutcome::Stopped:
      return "cancelled";
    case PreviewOutcome::Failed:
      break;
  }
  return "unavailable";
}

void NativePreviews::stop(std::uint32_t request) {
  std::lock_guard hold(lock_);
  if (current_ && current_request_ == request) {
    current_->store(true);
    return;
  }
  if (stopped_.size() == kStoppedRing) stopped_.pop_front();
  stopped_.push_back(request);
}

std::vector<CommandRow> native_preview_command_rows(std::shared_ptr<NativePreviews> previews) {
  return {
      typed_row<cmd::OfficePreviewNative>(
          [previews](Call& call,
                     const cmd::OfficePreviewNative::Args& args) -> Result<std::string> {
            const std::string path = TW_TRY(local_path_of_text(args.path, kRemoteRefusalText));
            return previews->show(call.window, path, args.request, args.title);
          }),
      typed_row<cmd::OfficePreviewStop>(
          [previews](Call&, const cmd::OfficePreviewStop::Args& args) -> Result<std::nullptr_t> {
            previews->stop(args.request);
            return nullptr;
          }),
  };
}

}  // namespace tw::app
