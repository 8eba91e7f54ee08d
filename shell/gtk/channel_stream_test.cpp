// A byte channel through the command scheme, read by a page in a real web view: 200 MiB of a
// counter pattern, read with fetch as a stream, slowly at first. The page checks every byte's
// order and measures the rate; the test checks that the channel's buffer stayed bounded while
// the page was slow. WebKit pulls a scheme response's body as fast as it can and holds what the
// page has not read yet (in this process), so the process's memory is printed, not checked.
#include "shell/gtk/channel_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/threads.h"
#include "shell/core/testing/counter_stream.h"
#include "shell/gtk/shell.h"

namespace tw::shell::gtk {
namespace {

constexpr std::uint64_t kTotal = 200ull << 20;
constexpr std::uint64_t kSlowPart = 32ull << 20;
constexpr std::size_t kCapacity = 1u << 20;

constexpr const char* kPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><script src="/reader.js" defer></script>)"
    R"(</head><body></body></html>)";

// Reads the stream, checking byte `at` against the counter pattern (32-bit little-endian words
// 0, 1, 2, ...); sleeps briefly after every 256 KiB of the slow part.
constexpr const char* kReader = R"js(
const call = (cmd, args) => fetch('ipc://localhost/' + cmd,
    {method: 'POST', body: JSON.stringify(args ?? {})});
(async () => {
  const total = %TOTAL%, slow = %SLOW%;
  const report = {got: 0, firstBad: -1};
  try {
    const res = await call('test_counter_stream', {bytes: total, capacity: %CAPACITY%});
    report.status = res.status;
    const reader = res.body.getReader();
    let got = 0, nextPause = 0, fastStart = performance.now(), chunks = 0;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      chunks++;
      for (let i = 0; i < value.length; i++) {
        const at = got + i;
        if (value[i] !== (((at >>> 2) >>> ((at & 3) << 3)) & 255)) { report.firstBad = at; break; }
      }
      if (report.firstBad >= 0) break;
      got += value.length;
      if (got < slow && got >= nextPause) {
        await new Promise((resolve) => setTimeout(resolve, 5));
        nextPause = got + 262144;
        if (nextPause >= slow) fastStart = performance.now();
      }
    }
    report.got = got;
    report.chunks = chunks;
    report.fastSeconds = (performance.now() - fastStart) / 1000;
  } catch (e) {
    report.error = String(e);
  }
  await call('report', report);
})();
)js";

std::string replaced(std::string text, const std::string& key, std::uint64_t value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
    text.replace(at, key.size(), std::to_string(value));
  return text;
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The counter stream's commands, and the page's report, which ends the run.
class ReaderEntry : public CommandEntry {
 public:
  explicit ReaderEntry(Shell& shell) : shell_(shell) {}
  void invoke(Invocation call, Responder respond) override {
    if (call.command == "report") {
      report = parse_json(call.body).value_or(json());
      respond(Reply{json(nullptr)});
      return shell_.quit();
    }
    streams_.invoke(std::move(call), std::move(respond));
  }
  json stats() {
    json out;
    streams_.invoke({"main", "test_channel_stats", "{}", true},
                    [&](Result<Reply> r) { out = std::get<json>(*r); });
    return out;
  }
  json report;

 private:
  Shell& shell_;
  testing::CounterStreamEntry streams_;
};

bool have_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

TEST(ChannelStream, PageReadsTwoHundredMebibytesInOrderWithBoundedMemory) {
  if (!have_display()) GTEST_SKIP() << "no display (DISPLAY or WAYLAND_DISPLAY) to open windows on";
  int argc = 1;
  char arg0[] = "tw_shell_gtk_test";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  if (!init_main_thread(&argc, &argv)) GTEST_SKIP() << "the display cannot be opened";

  const std::string reader_js = replaced(
      replaced(replaced(kReader, "%TOTAL%", kTotal), "%SLOW%", kSlowPart), "%CAPACITY%", kCapacity);
  ShellOptions options;
  options.serve_page = [&](std::string_view url) -> SchemeResponse {
    Headers headers{{"Content-Security-Policy",
                     "default-src 'self'; connect-src 'self' ipc: ipc://localhost; "
                     "script-src 'self'"}};
    if (url.starts_with("tw://localhost/index.html"))
      return {200, "text/html", headers, kPage, {}};
    if (url.starts_with("tw://localhost/reader.js"))
      return {200, "text/javascript", {}, reader_js, {}};
    return {404, "text/plain", {}, "not found", {}};
  };
  options.max_request_body = 1 << 20;
  Shell shell(std::move(options));
  auto owned = std::make_unique<ReaderEntry>(shell);
  ReaderEntry& entry = *owned;
  shell.set_command_entry(std::move(owned));

  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Channel";
  main.width = 320;
  main.height = 200;
  ASSERT_TRUE(shell.create_window(main));

  // Samples the back end's memory while the page reads; a watchdog ends a run that hangs.
  const std::size_t resident_before = resident_bytes();
  std::atomic<std::size_t> resident_peak{0};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, timed_out = false;
  std::thread sampler([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::unique_lock lock(mu);
    while (!cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
      resident_peak = std::max(resident_peak.load(), resident_bytes());
      if (std::chrono::steady_clock::now() > deadline && !timed_out) {
        timed_out = true;
        post_main([&] { shell.quit(); });
      }
    }
  });
  shell.run();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  sampler.join();

  ASSERT_FALSE(timed_out) << "the page did not report in time";
  const json& r = entry.report;
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["firstBad"], -1) << "the stream is out of order";
  EXPECT_EQ(r["got"], kTotal);
  EXPECT_LE(entry.stats()["highWater"].get<std::size_t>(), kCapacity);
  const double seconds = r.value("fastSeconds", 0.0);
  std::printf(
      "GTK shell channel: %.0f MiB/s (%.0f MiB after a slow start, %lld chunks in all), "
      "back end resident %.1f MiB before, at most %.1f MiB while streaming\n",
      seconds > 0 ? double(kTotal - kSlowPart) / (1 << 20) / seconds : 0.0,
      double(kTotal - kSlowPart) / (1 << 20), r.value("chunks", 0LL),
      resident_before / 1048576.0, resident_peak.load() / 1048576.0);
}

}  // namespace
}  // namespace tw::shell::gtk
