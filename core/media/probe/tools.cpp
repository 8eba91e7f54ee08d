// Finding ffmpeg and ffprobe, and one run of either with its output kept.

#include <thread>

#include "core/media/probe/probe.h"
#include "platform/fd_wait.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminals.h"
#include "platform/this_process.h"

namespace tw::media {

namespace {

// Permission bits of st_mode.
constexpr std::uint32_t kWritableByOthers = 0022;  // group or others may write
// Any one of the owner, group or others execute bits is enough to pass the test in
// find_media_tool.
constexpr std::uint32_t kExecutable = 0111;

// Owned by root or by this user, and writable by nobody else: a program another account could
// replace is never started.
bool trusted(const platform::FileStat& st) {
  return (st.uid == 0 || st.uid == platform::effective_user_id()) &&
         (st.mode & kWritableByOthers) == 0;
}

}  // namespace

// Walks the folders in PATH order and returns the first candidate that passes, as folder plus
// name. The folder is checked as well as the file, since whoever can write to the folder could
// swap a sound file in it.
std::optional<std::string> find_media_tool(std::string_view name,
                                           std::optional<std::string_view> path_value) {
  // A slash in the name would lead out of the folder whose owner and mode are checked below.
  if (!path_value || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : platform::path_folders(*path_value)) {
    const auto dir = platform::stat_path(folder, true);
    if (!dir || !dir->is_dir() || !trusted(*dir)) continue;
    std::string candidate = folder;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    const auto st = platform::stat_path(candidate, false);
    if (!st || !st->is_regular() || (st->mode & kExecutable) == 0 || !trusted(*st)) continue;
    return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_media_tool(std::string_view name) {
  const auto path = platform::environment_variable("PATH");
  return find_media_tool(name, path ? std::optional<std::string_view>(*path) : std::nullopt);
}

Result<ToolRun> run_media_tool(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit, std::size_t kept,
                               const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(std::string("cancelled"));
  auto child = TW_TRY(platform::start_piped(argv, {}));
  // Standard error is drained on its own thread; a child that filled that pipe would block on it
  // while the loop below waits for standard output.
  std::thread errors(platform::drain_pipe, std::move(child.errors));
  // One deadline covers both the reading and the wait for the exit, so the two together stay
  // within `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ToolRun run;
  std::optional<std::string> broke;
  bool too_long = false;
  char buf[65536];
  for (;;) {
    const auto ready = platform::wait_fd(child.output.fd(), {}, deadline, cancel);
    if (ready == platform::FdReady::TimedOut) {
      broke = "timed out";
      break;
    }
    if (ready == platform::FdReady::Cancelled) {
      broke = "cancelled";
      break;
    }
    auto n = child.output.read(buf);
    if (!n) {
      broke = n.error().message;
      break;
    }
    if (*n == 0) break;
    // One byte past `kept` is enough to tell the caller that there was too much.
    if (run.output.size() + *n > kept + 1) {
      // With `kept` = 100, 90 bytes held and 20 just read, 11 are appended and the output ends at
      // 101 bytes.
      run.output.append(buf, kept + 1 - run.output.size());
      too_long = true;
      break;
    }
    run.output.append(buf, *n);
  }
  child.output = platform::File();
  std::optional<int> code;
  if (!broke && !too_long) {
    auto waited = platform::wait_program_until(child.pid, deadline, cancel);
    if (waited && *waited) code = **waited;
    else broke = waited ? "stopped" : waited.error().message;
  }
  // No exit code means a timeout, a cancel, a failed read or wait, or too much output. The group
  // is killed before the join, because the draining thread goes on while a process holds the error
  // pipe open.
  if (!code) {
    platform::kill_group(child.pid);
    (void)platform::wait_program(child.pid);
  }
  errors.join();
  if (broke) return fail(*broke);
  // Output that ran over is still a success, with code -1; the caller knows it by a size of `kept`
  // + 1.
  run.code = code.value_or(-1);
  return run;
}

}  // namespace tw::media
