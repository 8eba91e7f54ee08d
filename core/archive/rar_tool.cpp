/*
 * Finds and runs the user's RAR command-line tool and turns what it prints into lines and
 * percentages. During a run one thread parses the tool's output and another empties its error
 * pipe, while the caller blocks. Parsed messages reach the calling thread through a bounded
 * channel, so the output callback runs there and a slow callback holds the tool back. The run
 * returns the exit code, which a separate function turns into user text. A stored tool path is
 * shared by the process behind a mutex and is tried before the search.
 */
#include "core/archive/rar_tool.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminals.h"
#include "platform/this_process.h"

namespace tw::archive {

namespace {

constexpr std::size_t kChannelSize = 64;
constexpr std::size_t kReadBlock = 8192;
// About the longest a cancel goes unnoticed while the tool prints nothing.
constexpr auto kCancelLook = std::chrono::milliseconds(100);
constexpr std::size_t kCheckOutputKept = 65536;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_regular_file(std::string_view path) {
  auto st = platform::stat_path(path, true);
  return st && st->is_regular();
}

// The bounded channel between the output reader and the caller: the reader waits while 64
// messages are unread; either side leaving ends the other's wait.
class Channel {
 public:
  // False when the receiver is gone.
  bool send(ToolOutput m) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return queue_.size() < kChannelSize || receiver_gone_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(m));
    cv_.notify_all();
    return true;
  }
  // Messages already queued are still delivered: receive answers Closed only once the queue is
  // empty.
  void close_sender() {
    std::lock_guard lock(mu_);
    sender_done_ = true;
    cv_.notify_all();
  }
  // Frees a sender blocked on a full queue; without it, joining that thread could wait forever.
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    cv_.notify_all();
  }
  enum class Got { Message, Timeout, Closed };
  Got receive(ToolOutput& out, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !queue_.empty() || sender_done_; }))
      return Got::Timeout;
    if (queue_.empty()) return Got::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    return Got::Message;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ToolOutput> queue_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
};

std::mutex& stored_mutex() {
  static std::mutex mu;
  return mu;
}
std::optional<std::string>& stored_path() {
  static std::optional<std::string> path;
  return path;
}

}  // namespace

// --- output -------------------------------------------------------------------------------------

void RarOutputParser::feed(std::string_view bytes, const Emit& emit) {
  // collected_ keeps the unfinished line between calls, so a line or a percent display split
  // across two reads is still recognised.
  for (const char c : bytes) {
    if (c == '\n') {
      std::string line = std::move(collected_);
      collected_.clear();
      while (line.ends_with('\r')) line.pop_back();
      emit({ToolOutput::Kind::Line, utf8_lossy(line), 0});
      continue;
    }
    collected_.push_back(c);
    if (!extracting_ || c != '%' || collected_.size() < 8) continue;
    // "\b\b\b\b" + three characters + "%": the progress display.
    const std::string_view tail = std::string_view(collected_).substr(collected_.size() - 8);
    if (tail.substr(0, 4) != "\b\b\b\b") continue;
    std::string_view digits = tail.substr(4, 3);
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    if (digits.empty()) continue;
    bool all_digits = true;
    unsigned value = 0;
    for (const char d : digits) {
      all_digits = all_digits && d >= '0' && d <= '9';
      value = value * 10 + static_cast<unsigned>(d - '0');
    }
    // After "\b\b\b\b 42%" the digits are "42" and the value is 42. "250" or "4 2" is refused here
    // and stays in the line as text.
    if (!all_digits || (digits.size() == 3 && value > 100)) continue;
    // Cuts the display out of the line, so a file's line is later emitted without the percentages
    // printed over it.
    collected_.resize(collected_.size() - 8);
    emit({ToolOutput::Kind::Percent, {}, static_cast<std::uint8_t>(value)});
  }
}

// Emits a last line that had no line feed; a second call finds nothing left.
void RarOutputParser::finish(const Emit& emit) {
  if (collected_.empty()) return;
  std::string line = std::move(collected_);
  collected_.clear();
  while (line.ends_with('\r')) line.pop_back();
  emit({ToolOutput::Kind::Line, utf8_lossy(line), 0});
}

// --- running ------------------------------------------------------------------------------------

std::vector<std::string> rar_tool_args(char command, bool password) {
  // The command letter must come first, as run_rar_tool reads it from args[0]. A bare "-p" makes
  // the tool ask for the password, which is then fed to its input and stays out of the argument
  // list; "-p-" makes it not ask.
  std::vector<std::string> args{std::string(1, command), password ? "-p" : "-p-", "-idc", "-scfr",
                                "-y"};
  if (command == 'x') args.emplace_back("-o-");
  args.emplace_back("-cfg-");
  // Ends the switches, so a name starting with '-' that the caller appends is not read as one.
  args.emplace_back("--");
  return args;
}

Result<int> run_rar_tool(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::string>& password, const CancelToken& cancel,
                         const std::function<void(const ToolOutput&)>& output) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = platform::start_piped(argv, {.input = password.has_value()});
  if (!started)
    return fail(fmt::format("無法啟動 {}:{}", program, started.error().message));
  platform::PipedProgram child = std::move(*started);
  if (password) {
    // A failed write shows as the tool's own complaint; the line feed ends the password.
    (void)platform::write_program_input(child.input, *password + "\n");
  }
  // Gives up this end of the input pipe, so a tool that asks for more meets the end of input
  // instead of waiting.
  child.input = platform::File();

  Channel channel;
  const bool extracting = !args.empty() && args[0] == "x";
  // The thread owns the output pipe but only refers to the channel, so it must be joined before
  // this function returns.
  std::thread reader([&channel, out = std::move(child.output), extracting]() mutable {
    RarOutputParser parser(extracting);
    bool receiver = true;
    auto emit = [&](ToolOutput m) {
      if (receiver) receiver = channel.send(std::move(m));
    };
    char buf[kReadBlock];
    while (receiver) {
      auto n = out.read(buf);
      if (!n || *n == 0) break;
      parser.feed(std::string_view(buf, *n), emit);
    }
    // Comes before close_sender, so that an unfinished last line still arrives ahead of Closed.
    parser.finish(emit);
    channel.close_sender();
  });
  // Without a reader, a tool that prints many errors would block on the full pipe and never exit.
  std::thread drain(platform::drain_pipe, std::move(child.errors));

  bool cancelled = false;
  for (;;) {
    ToolOutput m;
    const auto got = channel.receive(m, kCancelLook);
    if (got == Channel::Got::Closed) break;
    if (got == Channel::Got::Message && output) output(m);
    if (cancel.cancelled()) {
      cancelled = true;
      break;
    }
  }
  // Comes before the joins: the parsing thread may be waiting for room in the channel that nobody
  // will empty now.
  channel.close_receiver();
  // The whole group is killed, since a surviving child of the tool could hold the pipes open and
  // keep both threads reading.
  if (cancelled) platform::kill_group(child.pid);
  auto code = platform::wait_program(child.pid);
  reader.join();
  drain.join();
  if (cancelled) return fail(cancelled_error());
  if (!code) return fail(code.error().message);
  return *code;
}

// An empty result means success, and code 1, a warning, counts as that. Code 3 names two causes
// because a wrong password can also show up as a failed CRC.
std::optional<std::string> rar_exit_text(int code, bool password_given,
                                         std::string_view operation) {
  switch (code) {
    case 0:
    case 1:
      return std::nullopt;
    case 3:
      return fmt::format("{}:檔案毀損或密碼不對(CRC 檢查失敗)", operation);
    case 10:
      return fmt::format(
          "{}:找不到要的項目,或缺少某一卷(請確認所有 .partN.rar 都在同一個資料夾)", operation);
    case 11:
      return password_given ? "密碼錯誤:請重新輸入正確的密碼" : "需要密碼:這個壓縮檔有密碼保護";
    case 255:
      return std::string(kCancelledText);
    default:
      return fmt::format("{}:WinRAR 回報錯誤 {}(缺少某一卷、磁碟已滿或檔案毀損都可能)", operation,
                         code);
  }
}

// --- which tool ---------------------------------------------------------------------------------

std::optional<std::string> stored_rar_tool() {
  std::lock_guard lock(stored_mutex());
  return stored_path();
}

void set_rar_tool_path(std::optional<std::string> path) {
  std::lock_guard lock(stored_mutex());
  stored_path() = std::move(path);
}

// The name is compared without regard to case, so "WinRAR.exe" is refused and "UnRAR.exe"
// accepted; the path is returned as given.
std::optional<std::string> console_rar_tool_from(std::string_view path) {
  const std::string name = lower_ascii(last_name(path));
  if (name.empty()) return std::nullopt;
  if (name != "rar" && name != "unrar" && name != "rar.exe" && name != "unrar.exe")
    return std::nullopt;
  if (!is_regular_file(path)) return std::nullopt;
  return std::string(path);
}

// A stored path that no longer names a usable tool is passed over silently. Both places are
// searched for "unrar" before "rar", so an unrar in /opt/rar wins over a rar in PATH.
std::optional<std::string> find_rar_tool(std::optional<std::string_view> path_value) {
  if (auto stored = stored_rar_tool())
    if (auto tool = console_rar_tool_from(*stored)) return tool;
  for (const char* name : {"unrar", "rar"}) {
    if (path_value)
      if (auto found = platform::find_program(name, path_value)) return found;
    if (auto found = platform::find_program(name, std::string_view("/usr/local/bin:/opt/rar")))
      return found;
  }
  return std::nullopt;
}

std::optional<std::string> find_rar_tool() {
  const auto path = platform::environment_variable("PATH");
  return find_rar_tool(path ? std::optional<std::string_view>(*path) : std::nullopt);
}

Result<std::string> check_rar_tool(std::string_view path, std::chrono::milliseconds limit) {
  const auto tool = console_rar_tool_from(path);
  if (!tool) return fail(std::string(kNotRarToolText));
  // Run without arguments, the tool is judged by its text alone: "rar" in either stream is enough,
  // and the exit code is not looked at.
  auto ran = platform::run_tool_output({*tool}, limit, kCheckOutputKept);
  if (!ran || ran->timed_out) return fail(std::string(kToolNoAnswerText));
  const std::string text = lower_ascii(utf8_lossy(ran->output + ran->errors));
  if (text.find("rar") == std::string::npos) return fail(std::string(kToolNotRarText));
  return *tool;
}

}  // namespace tw::archive
