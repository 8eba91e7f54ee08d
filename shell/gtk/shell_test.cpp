// The shell in one process under a display: a small fixture page makes command round trips,
// receives events emitted from another thread, asks for window operations, and tries to leave
// its origin, open a window and reach the command channel from a sandboxed frame.
#include "shell/gtk/shell.h"
#include "shell/gtk/testing/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/threads.h"

namespace tw::shell::gtk {
namespace {

// Feeds in-memory pages to the shell and lets their script do most of the testing. Fixture::serve
// hands out the pages, app.js works through its steps and collects the outcomes in one object, and
// FixtureEntry answers the commands it sends on the way. The script must send "ready" before it
// waits for events, because that command starts the thread that emits them. Its last command,
// "report", stores the object in the Fixture and ends the main loop, and the test then compares it
// with what the C++ side recorded. A script that throws sends "page_error" instead of "report", so
// such a run ends through the watchdog.
constexpr const char* kCsp =
    "default-src 'self'; img-src 'self' checked: checked://localhost data: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: ipc://localhost checked: checked://localhost; "
    "worker-src 'self' blob:; frame-src 'self'; object-src 'none'; script-src 'self'";

// Runs before the page's own scripts: marks the document and reports every page error through
// the command channel.
constexpr const char* kStartupScript = R"js(
window.__tw_boot = 'early';
(() => {
  const report = (what) => fetch('ipc://localhost/page_error', {
    method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({what: String(what)})});
  addEventListener('error', (e) => report(e.message ||
      'failed to load ' + (e.target && (e.target.src || e.target.href))), true);
  addEventListener('unhandledrejection', (e) => report(e.reason));
  document.addEventListener('securitypolicyviolation',
      (e) => report('policy: ' + e.violatedDirective + ' ' + e.blockedURI));
})();
)js";

// Maps a URL path, with its leading slash and without query or fragment, to a content type and a
// body.
const std::map<std::string, std::pair<std::string, std::string>> kPages = {
    {"/index.html",
     {"text/html", R"(<!doctype html><html><head><meta charset="utf-8"><title>fixture</title>
<script src="/app.js" defer></script></head><body><p>fixture</p></body></html>)"}},
    {"/app.js", {"text/javascript", R"js(
// As the page interface sends them: a text body, so no preflight; once with a JSON type.
const call = async (cmd, args, type) => {
  const r = await fetch('ipc://localhost/' + cmd, {method: 'POST',
      headers: type ? {'Content-Type': type} : {}, body: JSON.stringify(args ?? {})});
  const text = await r.text();
  if (!r.ok) throw new Error(r.status + ' ' + text);
  return text ? JSON.parse(text) : null;
};
const seen = [];
let opened = 'not tried';
let allSeen;
const allEvents = new Promise((resolve) => { allSeen = resolve; });
window.__tw_dispatch = (batch) => {
  for (const [name, payload] of batch) {
    if (name !== 'ping') continue;
    seen.push(payload.n);
    if (seen.length === 3) {
      // Runs inside the shell's script evaluation, which counts as a user gesture.
      opened = window.open('tw://localhost/popup.html', '_blank') === null ? 'refused' : 'opened';
      allSeen();
    }
  }
};
const frameDone = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.src = '/frame.html';
document.body.append(frame);

(async () => {
  const report = {boot: window.__tw_boot};
  report.echo = await call('echo', {text: 'h\u00e9llo \u2028', n: 5.5});
  report.typed = await call('echo', {k: 1}, 'application/json');
  await call('__window/set-title', {title: 'Renamed'});
  report.maximized = [await call('__window/is-maximized'), await call('__window/isMaximized')];
  try { await call('__window/close'); report.close = 'allowed'; } catch (e) { report.close = e.message; }
  try { await call('__window/warp'); } catch (e) { report.unknownOp = e.message; }
  try { await call('fail_me'); } catch (e) { report.failure = e.message; }
  // Bodies no reader can hold, and one over the size limit.
  const status = async (cmd, body) => {
    const r = await fetch('ipc://localhost/' + cmd, {method: 'POST', body});
    return r.status + ' ' + (await r.text());
  };
  report.badBodies = [await status('__window/isMaximized', '1e999'),
      await status('__window/is-maximized', '['.repeat(100000) + ']'.repeat(100000)),
      await status('echo', '{"pad":"' + 'x'.repeat(1 << 20) + '"}')];
  report.afterBadBodies = await call('__window/is-maximized');
  // A large body is read off the main loop; the calls sent after it still come after it.
  await Promise.all([call('order', {n: 1, pad: 'x'.repeat(300000)}), call('order', {n: 2}),
      call('__window/is-maximized'), call('order', {n: 3})]);
  report.frame = await frameDone;
  // Local media: a range held in the answer, and a whole file pulled from its descriptor.
  const media = async (headers) => {
    const r = await fetch('checked://localhost/%2Fmedia%2Fclip.mp4?kind=video', {headers});
    const text = await r.text();
    return [r.status, r.headers.get('Content-Range'), text.length < 10 ? text : text.length];
  };
  report.media = [await media({Range: 'bytes=2-5'}), await media({})];
  await call('ready');
  await allEvents;
  report.events = seen;
  report.opened = opened;
  location.href = 'tw://elsewhere/next.html';
  const a = document.createElement('a');
  a.href = 'https://example.invalid/';
  document.body.append(a);
  a.click();
  await new Promise((resolve) => setTimeout(resolve, 500));
  report.href = location.href;
  await call('report', report);
})().catch((e) => call('page_error', {what: 'script: ' + e.message}));
)js"}},
    {"/frame.html",
     {"text/html",
      R"(<!doctype html><html><head><script src="/frame.js"></script></head></html>)"}},
    {"/frame.js", {"text/javascript", R"js(
fetch('ipc://localhost/frame_call', {method: 'POST', body: '{}'})
  .then(() => 'reached', () => 'refused')
  .then((how) => parent.postMessage({how, boot: typeof window.__tw_boot}, '*'));
)js"}},
};

struct Fixture {
  // Held in serve around the list of URLs. The command lists and the report are written without it
  // by FixtureEntry::invoke, which expects to run on the main thread.
  std::mutex mu;
  std::vector<std::string> served;  // every URL the page scheme was asked for
  std::vector<std::string> errors;  // page errors and faults
  std::vector<std::string> commands;
  std::vector<int> order;  // the "order" calls as the entry got them
  json report;
  bool timed_out = false;

  // Looks a URL up in kPages and answers 404 for a path that is not there. The URL is recorded
  // before the lookup, so refused requests show up in the list too.
  SchemeResponse serve(std::string_view url) {
    {
      std::lock_guard lock(mu);
      served.emplace_back(url);
    }
    std::string path(url.substr(std::string_view("tw://localhost").size()));
    path = path.substr(0, path.find_first_of("?#"));
    auto it = kPages.find(path);
    if (!url.starts_with("tw://localhost/") || it == kPages.end())
      return {404, "text/plain", {}, "asset not found: " + path};
    Headers headers{{"Access-Control-Allow-Origin", "tw://localhost"}};
    // The sandboxed frame has an opaque origin, for which WebKit's 'self' matches nothing: only
    // the top page carries the policy.
    if (path == "/index.html") headers.emplace_back("Content-Security-Policy", kCsp);
    return {200, it->second.first, headers, it->second.second};
  }
};

class FixtureEntry : public CommandEntry {
 public:
  FixtureEntry(Shell& shell, Fixture& f) : shell_(shell), f_(f) {}
  // A std::thread destroyed while joinable ends the process, and the emitter uses this entry's
  // shell reference, so it has to finish first. It is not joinable if "ready" never came.
  ~FixtureEntry() override {
    if (emitter_.joinable()) emitter_.join();
  }

  // Records the command, then answers it once on whichever path it takes: echo from another
  // thread, fail_me with an error, the others with null at the end.
  void invoke(Invocation call, Responder respond) override {
    EXPECT_TRUE(is_main_thread());
    EXPECT_EQ(call.window, "main");
    EXPECT_TRUE(call.body_is_json);
    f_.commands.push_back(call.command);
    if (call.command == "echo") {
      // Answered from another thread, as task and blocking handlers do.
      (void)run_blocking(
          [body = call.body, respond] { respond(Reply{parse_json(body).value()}); });
      // The closure above owns the answer now. Going on would reach the last line and respond a
      // second time with null.
      return;
    }
    if (call.command == "order") {
      const json args = parse_json(call.body).value();
      f_.order.push_back(args["n"].get<int>());
      const std::size_t pad = args.contains("pad") ? args["pad"].get<std::string>().size() : 0;
      // Call 1 carries 300000 characters of padding and the others none, so this shows that the
      // large body arrived whole.
      EXPECT_EQ(pad, args["n"] == 1 ? 300000u : 0u);
    } else if (call.command == "page_error") {
      f_.errors.push_back(parse_json(call.body).value().value("what", "?"));
    } else if (call.command == "fail_me") {
      // The page's call helper puts the status in front of this text, which gives the "400 it
      // failed" checked at the end.
      return respond(fail("it failed"));
    } else if (call.command == "ready") {
      // Events from a worker thread, in order, while the page waits for them.
      emitter_ = std::thread([this] {
        // The page counts these pings. The third one makes it try window.open and releases the
        // wait on allEvents.
        for (int n = 1; n <= 3; ++n) shell_.emit_to("main", "ping", {{"n", n}});
        // No window has this label. Were the event delivered to "main" before the report is sent,
        // a 0 would appear in the reported list, which must be 1, 2, 3.
        shell_.emit_to("nowhere", "ping", {{"n", 0}});
      });
    } else if (call.command == "report") {
      // Stored before quit, because the test reads the report as soon as run returns.
      f_.report = parse_json(call.body).value();
      shell_.quit();
    }
    respond(Reply{json(nullptr)});
  }

 private:
  Shell& shell_;
  Fixture& f_;
  std::thread emitter_;
};

TEST(Shell, PageCallsCommandsReceivesEventsAndStaysOnItsOrigin) {
  if (auto why = tw::testing::why_no_display()) GTEST_SKIP() << *why;

  // Declared before the shell and so destroyed after it: the callbacks and the command entry keep
  // references to it. The same holds for the media directory, path and request list below.
  Fixture f;
  ShellOptions options;
  options.serve_page = [&f](std::string_view url) { return f.serve(url); };
  // Grants "main" everything but closing itself. The error text travels back to the page and is
  // compared word for word in the "close" check.
  options.check_grant = [](std::string_view window, std::string_view permission) -> Result<void> {
    if (window == "main" && permission != "core:window:allow-close") return {};
    return fail(std::string(permission) + " not allowed");
  };
  options.on_page_fault = [&f](std::string_view window, std::string_view what) {
    f.errors.push_back(std::string(window) + ": " + std::string(what));
  };
  // 1048576 bytes. The page's oversized echo body is 8 + 1048576 + 2 = 1048586 bytes, ten too
  // many, while the 300000-character "order" body stays below the limit.
  options.max_request_body = 1 << 20;
  // The media route's answers as a responder gives them: a range and the whole file, both
  // streamed from the file.
  tw::testing::TempDir media_dir;
  const std::string media_file = media_dir / "clip.mp4";
  // 8 letters and 299992 times "v" make 300000 bytes. Counting from zero, bytes 2 to 5 are "cdef".
  tw::testing::write_text(media_file, "abcdefgh" + std::string(300000 - 8, 'v'));
  std::vector<std::string> media_asked;
  options.checked = [&](CheckedRequest request, CheckedResponder done) {
    // One line per request: window, method, target, and the Range header or "-" when there is
    // none.
    media_asked.push_back(request.window + " " + request.method + " " + request.target + " " +
                          request.header("Range").value_or("-"));
    CheckedResponse r;
    r.headers = {{"Access-Control-Allow-Origin", "tw://localhost"},
                 {"Access-Control-Expose-Headers", "Content-Range"},
                 {"Content-Type", "video/mp4"}};
    if (request.header("Range")) {
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes 2-5/300000");
      // Both ends of "bytes 2-5" are included, hence 5 - 2 + 1 = 4 bytes from offset 2. The values
      // are fixed because the page asks for this one range.
      r.file_offset = 2;
      r.file_length = 4;
    } else {
      r.file_length = 300000;
    }
    // Opened anew for each request. The answering thread below is detached, so it takes its own
    // copy of the responder and the moved response and refers to none of the test's locals.
    r.file = std::make_shared<platform::File>(*platform::File::open_read(media_file));
    // From another thread, as the blocking pool answers.
    std::thread([done, r = std::move(r)]() mutable { done(std::move(r)); }).detach();
  };
  Shell shell(std::move(options));
  // Installed before the window exists, since the page starts sending commands as soon as its
  // script runs.
  shell.set_command_entry(std::make_unique<FixtureEntry>(shell, f));

  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Fixture";
  main.width = 640;
  main.height = 480;
  main.min_width = 320;
  main.min_height = 200;
  main.startup_scripts = {kStartupScript};
  ASSERT_TRUE(shell.create_window(main));
  EXPECT_FALSE(shell.create_window(main)) << "labels are unique";
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});

  // A watchdog: the page reports within seconds or the test fails.
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by the local mutex above, not by the one in the Fixture.
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // With a predicate, wait_for returns false only if 30 seconds pass and done is still false.
    // Spurious wake-ups just wait on, and a done set before the wait began is seen at once.
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
      post_main([&] {
        f.timed_out = true;
        shell.quit();
      });
  });
  // Blocks until quit is called, either by the "report" command or by the watchdog's posted task.
  shell.run();
  {
    // Changing done under the mutex keeps the notification from falling between the watchdog's
    // check and its sleep, which would cost the full 30 seconds.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  // Joined before the first ASSERT below, which may return from the test: leaving with a joinable
  // thread would end the process.
  watchdog.join();

  ASSERT_FALSE(f.timed_out) << "the page did not report; commands seen: " << json(f.commands).dump()
                            << ", URLs served: " << json(f.served).dump();
  EXPECT_TRUE(f.errors.empty()) << json(f.errors).dump();
  const json& r = f.report;
  EXPECT_EQ(r["boot"], "early") << "start-up scripts run before the page's own";
  // Each entry is status, Content-Range and text, where a text of ten characters or more is
  // replaced by its length. The whole file therefore shows null for the absent header and 300000.
  EXPECT_EQ(r["media"], json::parse(R"([[206, "bytes 2-5/300000", "cdef"], [200, null, 300000]])"));
  EXPECT_EQ(media_asked,
            (std::vector<std::string>{"main GET /%2Fmedia%2Fclip.mp4?kind=video bytes=2-5",
                                      "main GET /%2Fmedia%2Fclip.mp4?kind=video -"}));
  // An accented letter, the line separator U+2028 and a fraction must survive both directions
  // unchanged.
  EXPECT_EQ(r["echo"], json({{"text", "h\u00e9llo \u2028"}, {"n", 5.5}}));
  EXPECT_EQ(r["typed"], json({{"k", 1}}));
  // Asked once as "is-maximized" and once as "isMaximized": both spellings reach the same
  // operation.
  EXPECT_EQ(r["maximized"], json({false, false}));
  // The window started as "Fixture" and the document calls itself "fixture", so this title can
  // only come from the page's set-title call.
  EXPECT_EQ(shell.window_title("main"), "Renamed");
  EXPECT_EQ(r["close"], "400 core:window:allow-close not allowed");
  EXPECT_NE(r["unknownOp"].get<std::string>().find("unknown window operation"), std::string::npos);
  EXPECT_EQ(r["failure"], "400 it failed");
  // Expected for both a number too large for a double, 1e999, and arrays nested 100000 deep. The
  // first was sent to "isMaximized", yet the message names the hyphenated form.
  const std::string refused = "400 window operation \"is-maximized\" needs a JSON object";
  EXPECT_EQ(r["badBodies"], json({refused, refused, "413 " + std::string(kBodyTooLargeText)}));
  EXPECT_EQ(r["afterBadBodies"], false);
  // The page sends these without waiting for answers, so the small calls 2 and 3 could overtake
  // the large call 1 if the shell did not keep their order.
  EXPECT_EQ(f.order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r["events"], json({1, 2, 3}));
  // The sandboxed frame got no start-up script and no channel.
  EXPECT_EQ(r["frame"], json({{"how", "refused"}, {"boot", "undefined"}}));
  // invoke records a command before it does anything else with it, so a zero count means the
  // frame's call never got to the entry, whatever the frame itself saw.
  EXPECT_EQ(std::count(f.commands.begin(), f.commands.end(), "frame_call"), 0);
  // No new window, and the page is still where it was.
  EXPECT_EQ(r["opened"], "refused");
  EXPECT_EQ(r["href"], "tw://localhost/index.html");
  // serve records even URLs it refuses, so their absence shows that the navigation and the popup
  // were stopped before the page scheme was asked.
  for (const auto& url : f.served) {
    EXPECT_EQ(url.find("elsewhere"), std::string::npos) << url;
    EXPECT_EQ(url.find("popup"), std::string::npos) << url;
  }
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});

  auto placement = shell.placement("main");
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->width, 640);
  EXPECT_EQ(placement->height, 480);
  EXPECT_GE(placement->scale, 1);
}

}  // namespace
}  // namespace tw::shell::gtk
