// A byte channel through the command scheme, read by a page in a real web view: 200 MiB of a
// counter pattern, read with fetch as a stream that the page grants credit as it reads, with a
// pause of 4 s in the middle. The page checks every byte's order and measures the rate; the test
// checks that the channel's buffer stayed bounded and that this process's memory did not grow
// by more than a few tens of MiB: WebKit pulls a scheme response's body as fast as it can and
// holds what the page has not read yet in this process, so without credit it would hold the
// rest of the stream while the page pauses.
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

#include "base/testing/sanitizers.h"
#include "base/threads.h"
#include "shell/core/testing/counter_stream.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/testing/display.h"

namespace tw::shell::gtk {
namespace {

constexpr std::uint64_t kTotal = 200ull << 20;
constexpr std::uint64_t kPauseAt = kTotal / 2;
constexpr int kPauseMs = 4000;
constexpr std::size_t kCapacity = 1u << 20;
// The most this process may grow while streaming: the channel's buffer, the credit window and
// WebKit's own working memory, well below what a paused page would otherwise leave here.
constexpr std::size_t kMaxGrowth = 40u << 20;

constexpr const char* kReaderPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><script src="/reader.js" defer></script>)"
    R"(</head><body></body></html>)";

// Reads the stream, checking byte `at` against the counter pattern (32-bit little-endian words
// 0, 1, 2, ...), and grants credit as the page's shell interface does (web/src/shell/credit.ts):
// the total consumed, each time half a window more has been read. Pauses once in the middle.
// Before reading, asks for credit under an id that is not its stream's, which must be refused.
constexpr const char* kReader = R"js(
const call = (cmd, args) => fetch('ipc://localhost/' + cmd,
    {method: 'POST', body: JSON.stringify(args ?? {})});
(async () => {
  const total = %TOTAL%, pauseAt = %PAUSE_AT%, pauseMs = %PAUSE_MS%;
  const report = {got: 0, firstBad: -1};
  try {
    const res = await call('test_counter_stream', {bytes: total, capacity: %CAPACITY%});
    report.status = res.status;
    const id = Number(res.headers.get('X-Tw-Stream'));
    const window = Number(res.headers.get('X-Tw-Stream-Window'));
    report.window = window;
    const wrong = await call('__channel/credit', {id: id + 1000, consumed: 0});
    report.wrongId = [wrong.status, await wrong.text()];
    const reader = res.body.getReader();
    let got = 0, reported = 0, paused = false, chunks = 0, grants = 0;
    const start = performance.now();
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
      if (got - reported >= window / 2) {
        reported = got;
        grants++;
        // The last grants may come after the stream has ended and its id is gone; a refusal
        // while it lives would stall it. Any other refusal is an accounting fault.
        call('__channel/credit', {id, consumed: got}).then(async (r) => {
          const text = r.ok ? '' : await r.text();
          if (text && text !== 'no such stream: ' + id) report.grantError ??= text;
        });
      }
      if (!paused && got >= pauseAt) {
        paused = true;
        await call('paused', {});
        await new Promise((resolve) => setTimeout(resolve, pauseMs));
        await call('resumed', {});
      }
    }
    report.got = got;
    report.chunks = chunks;
    report.grants = grants;
    report.seconds = (performance.now() - start - pauseMs) / 1000;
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

// The counter stream's commands, the page's marks around its pause, and the page's report,
// which ends the run. The resident size when the stream opens is the baseline of its growth.
class ReaderEntry : public CommandEntry {
 public:
  explicit ReaderEntry(Shell& shell) : shell_(shell) {}
  void invoke(Invocation call, Responder respond) override {
    if (call.command == "report") {
      report = parse_json(call.body).value_or(json());
      respond(Reply{json(nullptr)});
      return shell_.quit();
    }
    if (call.command == "paused" || call.command == "resumed") {
      (call.command == "paused" ? resident_at_pause : resident_after_pause) = resident_bytes();
      return respond(Reply{json(nullptr)});
    }
    if (call.command == "test_counter_stream") resident_at_open = resident_bytes();
    streams_.invoke(std::move(call), std::move(respond));
  }
  json stats() {
    json out;
    streams_.invoke({"main", "test_channel_stats", "{}", true},
                    [&](Result<Reply> r) { out = std::get<json>(*r); });
    return out;
  }
  json report;
  std::atomic<std::size_t> resident_at_open{0}, resident_at_pause{0}, resident_after_pause{0};

 private:
  Shell& shell_;
  testing::CounterStreamEntry streams_;
};

TEST(ChannelStream, PageReadsTwoHundredMebibytesInOrderAndMemoryStaysBoundedWhileItPauses) {
  if (auto why = tw::testing::why_no_display()) GTEST_SKIP() << *why;

  std::string reader_js = replaced(kReader, "%TOTAL%", kTotal);
  reader_js = replaced(reader_js, "%PAUSE_AT%", kPauseAt);
  reader_js = replaced(reader_js, "%PAUSE_MS%", kPauseMs);
  reader_js = replaced(reader_js, "%CAPACITY%", kCapacity);
  ShellOptions options;
  options.serve_page = [&](std::string_view url) -> SchemeResponse {
    Headers headers{{"Content-Security-Policy",
                     "default-src 'self'; connect-src 'self' ipc: ipc://localhost; "
                     "script-src 'self'"}};
    if (url.starts_with("tw://localhost/index.html"))
      return {200, "text/html", headers, kReaderPage, {}};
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
  std::atomic<std::size_t> resident_peak{0};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, timed_out = false;
  std::thread sampler([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::unique_lock lock(mu);
    while (!cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
      if (entry.resident_at_open > 0)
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
  EXPECT_EQ(r["window"], kStreamWindow);
  EXPECT_EQ(r["wrongId"][0], 400) << "credit for a stream that is not the page's was accepted";
  EXPECT_FALSE(r.contains("grantError")) << r["grantError"];
  EXPECT_EQ(r["firstBad"], -1) << "the stream is out of order";
  EXPECT_EQ(r["got"], kTotal);
  EXPECT_LE(entry.stats()["highWater"].get<std::size_t>(), kCapacity);
  const auto mib = [](std::size_t bytes) { return double(bytes) / (1 << 20); };
  const std::size_t open = entry.resident_at_open, peak = resident_peak;
  if (tw::testing::kResidentSizeIsMeaningful) {
    EXPECT_LT(peak, open + kMaxGrowth)
        << "resident " << mib(open) << " MiB when the stream opened, " << mib(peak)
        << " MiB at most while streaming";
  }
  const double seconds = r.value("seconds", 0.0);
  std::printf(
      "GTK shell channel with credit: %.0f MiB/s (200 MiB, %lld chunks, %lld grants, not counting "
      "a %d s pause); back end resident %.1f MiB when the stream opened, %.1f MiB at the pause, "
      "%.1f MiB after it, at most %.1f MiB\n",
      seconds > 0 ? mib(kTotal) / seconds : 0.0, r.value("chunks", 0LL), r.value("grants", 0LL),
      kPauseMs / 1000, mib(open), mib(entry.resident_at_pause), mib(entry.resident_after_pause),
      mib(peak));
}

}  // namespace
}  // namespace tw::shell::gtk
