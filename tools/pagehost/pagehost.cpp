#include "tools/pagehost/pagehost.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/compose.h"
#include "app/confirm/confirm.h"
#include "base/threads.h"
#include "shell/core/app_config.h"
#include "shell/core/command.h"
#include "shell/core/host.h"
#include "shell/core/request_body.h"
#include "shell/core/stream_credit.h"
#include "tools/pagehost/services.h"

namespace tw::pagehost {

namespace {

// The page host's main thread: runs what `post_main` sends, in order, one at a time, as the
// GTK main loop does in the programs.
class MainLoop {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void quit() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_one();
  }
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

bool token_matches(const std::string& given, const std::string& token) {
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The event streams of the connected windows over the shared per-window queues. A window is
// registered while its stream is connected; a new stream for the same label (a reloaded page)
// takes over and the older one ends.
class EventStreams {
 public:
  EventStreams() : hub_([this](const std::string& window) { wake(window); }) {}

  shell::EventHub& hub() { return hub_; }

  std::uint64_t open(const std::string& window) {
    std::uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++last_id_;
      current_[window] = id;
    }
    cv_.notify_all();  // ends an older stream of the same window
    hub_.add_window(window);
    return id;
  }

  // Waits up to `idle` for events of `window`; an empty batch means nothing came. Nothing at
  // all means the stream must end (taken over, or the host stops).
  std::optional<shell::EventHub::Batch> next(const std::string& window, std::uint64_t id,
                                             std::chrono::seconds idle) {
    {
      std::unique_lock lock(mu_);
      auto mine = [&] {
        auto it = current_.find(window);
        return it != current_.end() && it->second == id;
      };
      cv_.wait_for(lock, idle, [&] { return stopping_ || !mine() || ready_.contains(window); });
      if (stopping_ || !mine()) return std::nullopt;
      ready_.erase(window);
    }
    return hub_.take(window);
  }

  void close(const std::string& window, std::uint64_t id) {
    {
      std::lock_guard lock(mu_);
      auto it = current_.find(window);
      if (it == current_.end() || it->second != id) return;
      current_.erase(it);
      ready_.erase(window);
      // A window the back end opened stays while its page reconnects.
      if (pinned_.contains(window)) return;
    }
    hub_.remove_window(window);
  }

  // A window that exists whether or not its page is connected (the back end opened it).
  void pin(const std::string& window) {
    {
      std::lock_guard lock(mu_);
      pinned_.insert(window);
    }
    hub_.add_window(window);
  }
  // Its end: the window is gone and its stream ends.
  void unpin(const std::string& window) {
    {
      std::lock_guard lock(mu_);
      pinned_.erase(window);
      current_.erase(window);
      ready_.erase(window);
    }
    cv_.notify_all();
    hub_.remove_window(window);
  }

  void stop_all() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

 private:
  void wake(const std::string& window) {
    {
      std::lock_guard lock(mu_);
      ready_.insert(window);
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::uint64_t> current_;
  std::set<std::string> ready_;
  std::set<std::string> pinned_;
  std::uint64_t last_id_ = 0;
  bool stopping_ = false;
  shell::EventHub hub_;
};

std::string random_token();

// The host of the page host: events go to the connected streams; the windows the back end opens
// are virtual. Each has a token of its own, so the page opened with it (GET /test/windows names
// its address) speaks as that window, as a web view of the GTK shell does.
class LoopbackHost : public shell::Host {
 public:
  struct VirtualWindow {
    shell::WindowRequest request;
    std::string token;
    bool visible = false;
    bool enabled = true;
    shell::WindowLayout layout;
  };

  LoopbackHost(EventStreams& streams, ScriptedServices& services)
      : streams_(streams), services_(services) {}
  void emit(std::string_view event, const json& payload) override {
    streams_.hub().emit(event, payload);
  }
  void emit_to(std::string_view window, std::string_view event, const json& payload) override {
    streams_.hub().emit_to(window, event, payload);
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels = streams_.hub().windows();
    std::lock_guard lock(mu_);
    for (const auto& [label, _] : windows_)
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    return labels;
  }

  Result<void> open_window(const shell::WindowRequest& request) override {
    {
      std::lock_guard lock(mu_);
      if (windows_.contains(request.label))
        return fail("a window labelled \"" + request.label + "\" already exists");
      VirtualWindow w{request, random_token(), request.visible, true, {}};
      w.layout.inner_size = {{request.width, request.height}};
      windows_.emplace(request.label, std::move(w));
    }
    streams_.pin(request.label);
    return {};
  }
  void destroy_window(std::string_view label) override {
    {
      std::lock_guard lock(mu_);
      if (!windows_.erase(std::string(label))) return;
    }
    streams_.unpin(std::string(label));
  }
  void set_window_enabled(std::string_view label, bool enabled) override {
    with(label, [&](VirtualWindow& w) { w.enabled = enabled; });
  }
  void layout_window(std::string_view label, const shell::WindowLayout& layout) override {
    with(label, [&](VirtualWindow& w) {
      if (layout.inner_size) w.layout.inner_size = layout.inner_size;
      if (layout.position || layout.center) {
        w.layout.position = layout.position;
        w.layout.center = layout.center;
      }
    });
  }
  void present_window(std::string_view label) override {
    with(label, [](VirtualWindow& w) { w.visible = true; });
  }
  std::optional<shell::WindowGeometry> window_geometry(std::string_view label) override {
    std::optional<shell::WindowGeometry> out;
    with(label, [&](VirtualWindow& w) {
      auto [x, y] = w.layout.position.value_or(std::pair{0.0, 0.0});
      auto [width, height] = *w.layout.inner_size;
      out = shell::WindowGeometry{x, y, width, height};
    });
    return out;
  }
  void set_window_event_handler(shell::WindowEventHandler handler) override {
    std::lock_guard lock(mu_);
    window_events_ = std::move(handler);
  }
  // A window event as the GTK shell delivers it: whether a requested close may happen (true
  // when no handler is installed, as a window without a guard closes).
  bool window_event(const shell::WindowEvent& event) {
    shell::WindowEventHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = window_events_;
    }
    return !handler || handler(event);
  }

  // No one can press a button here: the box answers its default, the refusing button.
  bool message_box(const shell::MessageBoxRequest& request) override {
    std::fprintf(stderr, "tw-pagehost: message box \"%s\" answered no\n", request.title.c_str());
    return false;
  }

  // The desktop services answer what the tests scripted. As on the GTK shell, the completions
  // come from the main loop.
  void pick(const shell::PickerRequest& request, shell::PickerDone done) override {
    post_main([done = std::move(done), answer = services_.take_pick(request)]() mutable {
      done(std::move(answer));
    });
  }
  Result<void> set_clipboard_text(std::string_view text) override {
    services_.set_clipboard(std::string(text));
    return {};
  }
  void clipboard_text(std::function<void(std::optional<std::string>)> done) override {
    ClipboardContent content = services_.clipboard();
    std::optional<std::string> text;
    if (auto* t = std::get_if<std::string>(&content)) text = std::move(*t);
    post_main([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
  }
  Result<void> set_clipboard_files(const shell::ClipboardFiles& files) override {
    services_.set_clipboard(files);
    return {};
  }
  void clipboard_files(std::function<void(std::optional<shell::ClipboardFiles>)> done) override {
    ClipboardContent content = services_.clipboard();
    std::optional<shell::ClipboardFiles> files;
    if (auto* f = std::get_if<shell::ClipboardFiles>(&content)) files = std::move(*f);
    post_main(
        [done = std::move(done), files = std::move(files)]() mutable { done(std::move(files)); });
  }
  void drag_out(std::string_view window, const std::vector<std::string>& paths,
                shell::DragDone done) override {
    shell::DragOutcome outcome = services_.take_drag({std::string(window), paths});
    post_main([done = std::move(done), outcome] { done(outcome); });
  }

  // The virtual window whose token this is.
  std::optional<std::string> window_of_token(const std::string& token) {
    std::lock_guard lock(mu_);
    for (const auto& [label, w] : windows_)
      if (token_matches(token, w.token)) return label;
    return std::nullopt;
  }

  // [{label, page, title, owner, visible, enabled, width, height, x, y, center, url}]
  ojson windows_json(const std::string& origin) {
    std::lock_guard lock(mu_);
    ojson out = ojson::array();
    for (const auto& [label, w] : windows_) {
      ojson item = ojson::object();
      item["label"] = label;
      item["page"] = w.request.page;
      item["title"] = w.request.title;
      item["owner"] = w.request.owner ? ojson(*w.request.owner) : ojson(nullptr);
      item["visible"] = w.visible;
      item["enabled"] = w.enabled;
      item["width"] = w.layout.inner_size->first;
      item["height"] = w.layout.inner_size->second;
      item["x"] = w.layout.position ? ojson(w.layout.position->first) : ojson(nullptr);
      item["y"] = w.layout.position ? ojson(w.layout.position->second) : ojson(nullptr);
      item["center"] = w.layout.center;
      item["url"] = origin + "/" + w.request.page + "?token=" + w.token;
      out.push_back(std::move(item));
    }
    return out;
  }

 private:
  template <class Fn>
  void with(std::string_view label, Fn fn) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(std::string(label)); it != windows_.end()) fn(it->second);
  }

  EventStreams& streams_;
  ScriptedServices& services_;
  std::mutex mu_;
  std::map<std::string, VirtualWindow> windows_;
  shell::WindowEventHandler window_events_;
};

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// One SSE event; names come from the program, but a line break must never split a field.
std::string sse_event(const shell::Event& ev) {
  std::string name;
  for (char c : ev.name)
    if (c != '\r' && c != '\n') name += c;
  return fmt::format("event: {}\ndata: {}\n\n", name, ev.payload_json);
}

// An answer's body, moved into the response. A large one is served from the moved text (a
// provider of known length, which the HTTP library neither copies nor compresses), and once
// the library lets go of it, the freed memory goes back to the system.
void send_body(httplib::Response& res, shell::WireResponse wire) {
  res.status = wire.status;
  const std::size_t size = wire.body.size();
  if (size < shell::kLargeReplyBytes) {
    res.body = std::move(wire.body);
    res.set_header("Content-Type", wire.content_type);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(wire.body));
  const std::string* text = body.get();
  res.set_content_provider(
      size, wire.content_type,
      [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
      },
      [body, size](bool) mutable {
        body.reset();
        shell::release_after_reply(size);
      });
}

// A byte channel as a chunked body: each chunk is what the channel holds when the library asks,
// and the library asks again only once the client has taken the last one, so a slow page holds
// the producer back. A failed channel ends the connection without the last chunk, so the page
// sees an error rather than a short stream; a client that goes away cancels the channel.
//
// The stream is listed for the page's credit as in the GTK shell, so pages grant it alike, but
// TCP already holds the producer back here: the credit is checked and counted, not waited for.
void send_stream(httplib::Response& res, shell::WireResponse wire, const std::string& window,
                 shell::StreamRegistry& streams) {
  res.status = wire.status;
  res.set_header("Cache-Control", "no-store");
  auto credit = std::make_shared<shell::StreamCredit>(shell::kStreamWindow);
  res.set_header(shell::kStreamIdHeader, std::to_string(streams.add(window, credit)));
  res.set_header(shell::kStreamWindowHeader, std::to_string(credit->window()));
  auto reader = std::move(wire.stream);
  auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
  res.set_chunked_content_provider(
      wire.content_type,
      [reader, buffer, credit](std::size_t, httplib::DataSink& sink) {
        for (;;) {
          auto got = reader->read(*buffer, std::chrono::seconds(1));
          switch (got.status) {
            case shell::ChannelReader::Status::Data:
              credit->sent(got.size);
              return sink.write(buffer->data(), got.size);
            case shell::ChannelReader::Status::End:
              sink.done();
              return true;
            case shell::ChannelReader::Status::Failed:
              return false;
            case shell::ChannelReader::Status::NotReady:
              // A quiet producer: notice a client that has gone.
              if (!sink.is_writable()) return false;
              break;
          }
        }
      },
      [reader](bool) { reader->cancel(); });
}

void send_wire(httplib::Response& res, shell::WireResponse wire) {
  // Only a command answers with a stream; its window is needed to list it.
  if (wire.stream) {
    res.status = 500;
    return res.set_content("a stream answered where none can be listed", "text/plain");
  }
  send_body(res, std::move(wire));
}

// A command's answer: a stream is listed for the credit of the window that opened it.
void send_command_wire(httplib::Response& res, shell::WireResponse wire, const std::string& window,
                       shell::StreamRegistry& streams) {
  if (wire.stream) return send_stream(res, std::move(wire), window, streams);
  send_body(res, std::move(wire));
}

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain");
}

}  // namespace

Result<Options> parse_args(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--port" || a == "--program") && i + 1 == args.size())
      return fail(fmt::format("{} needs a value", a));
    if (a == "--port") {
      const std::string& v = args[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.port);
      if (ec != std::errc{} || end != v.data() + v.size())
        return fail(fmt::format("bad port \"{}\"", v));
    } else if (a == "--program") {
      const std::string& v = args[++i];
      if (v == "tarnwright") {
        o.program = app::Program::tarnwright;
      } else if (v == "twedit") {
        o.program = app::Program::twedit;
      } else if (v == "twssh") {
        o.program = app::Program::twssh;
      } else if (v == "twrdp") {
        o.program = app::Program::twrdp;
      } else {
        return fail(fmt::format("unknown program \"{}\"", v));
      }
    } else {
      return fail(fmt::format("unknown argument \"{}\"", a));
    }
  }
  return o;
}

int run(const Options& options, const shell::AssetTable& assets) {
  // Signals are taken by one thread; every thread made from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto config = shell::build_app_config(assets);
  if (!config) {
    std::fprintf(stderr, "building the application configuration failed: %s\n",
                 config.error().message.c_str());
    return 101;
  }

  shell::tune_allocator_for_replies();
  MainLoop loop;
  mark_main_thread();
  set_main_poster([&loop](std::function<void()> fn) { loop.post(std::move(fn)); });

  EventStreams streams;
  ScriptedServices services;
  LoopbackHost host(streams, services);
  // The same wiring as the programs; the host lives until the process ends. An entry a test
  // makes itself still gets the page host's start step, over states of its own.
  std::unique_ptr<shell::CommandEntry> entry;
  app::ManagedStates own_states;
  app::ManagedStates* states = &own_states;
  if (options.make_entry) {
    entry = options.make_entry(host);
  } else {
    auto composed = app::compose_entry(options.program, host);
    states = &composed->states();
    if (options.prepare_states) options.prepare_states(*states);
    entry = std::move(composed);
  }
  if (auto started = app::compose_start(options.program, app::StartScope::kPageHost, host,
                                        *states, {});
      !started) {
    std::fprintf(stderr, "tw-pagehost: the start step failed: %s\n",
                 started.error().message.c_str());
    return 101;
  }
  const std::string token = random_token();
  // The window a request speaks for: the host's token names it with X-Tw-Window (default
  // "main"); the token of a window the back end opened names that window.
  auto caller = [&](const std::string& given,
                    const httplib::Request& req) -> std::optional<std::string> {
    if (token_matches(given, token))
      return req.has_header("X-Tw-Window") ? req.get_header_value("X-Tw-Window") : "main";
    return host.window_of_token(given);
  };

  // The byte channels being streamed, for the pages' credit.
  shell::StreamRegistry channel_streams;
  httplib::Server server;
  // Every connected event stream and byte channel holds a worker for as long as it stays open.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // A page may stop reading a channel for a while (it is busy, or holds the producer back on
  // purpose); the write waits for it rather than cutting the stream after the default 5 s.
  server.set_write_timeout(300, 0);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
      std::fprintf(stderr, "tw-pagehost: cannot listen on 127.0.0.1\n");
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "tw-pagehost: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  const std::string origin = fmt::format("http://127.0.0.1:{}", port);

  // Every request that carries a body needs a token: one without it, or with a body over the
  // one limit, is answered before its body is read. A body sent in chunks, whose size is not
  // declared, stops being read at the limit (413). One request per connection: the HTTP
  // library would otherwise read an unread body as the next request, a line of any length.
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(shell::kMaxRequestBody);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    auto refuse_unread = [&](int status, const char* text) {
      res.status = status;
      res.set_content(text, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!caller(req.get_header_value("X-Tw-Token"), req)) return refuse_unread(403, "forbidden");
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
      if (ec == std::errc::result_out_of_range || (ec == std::errc{} && n > shell::kMaxRequestBody))
        return refuse_unread(413, shell::kBodyTooLargeText);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(R"(/ipc/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto window = caller(req.get_header_value("X-Tw-Token"), req);
    if (!window) return refuse(res);
    const std::string calling_window = *window;
    shell::Invocation call;
    call.window = std::move(*window);
    call.command = req.matches[1].str();
    call.body = req.body;
    call.body_is_json =
        !req.get_header_value("Content-Type").starts_with("application/octet-stream");
    // The command entry runs on the main loop, as in the programs; this worker waits for the
    // answer, which may come from any thread.
    auto answer = std::make_shared<std::promise<Result<shell::Reply>>>();
    auto done = answer->get_future();
    post_main([&entry, call = std::move(call), answer]() mutable {
      // Answered once: by the entry, or as a failure when the entry throws (an answer it gave
      // before throwing stands).
      auto once = std::make_shared<std::once_flag>();
      auto respond = [answer, once](Result<shell::Reply> r) {
        std::call_once(*once, [&] { answer->set_value(std::move(r)); });
      };
      const std::string name = call.command;
      try {
        entry->invoke(std::move(call), respond);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tw-pagehost: command entry failed: %s\n",
                     shell::failure_log_text(name, &e).c_str());
        respond(fail(std::string("command failed: ") + e.what()));
      } catch (...) {
        std::fprintf(stderr, "tw-pagehost: command entry failed: %s\n",
                     shell::failure_log_text(name, nullptr).c_str());
        respond(fail("command failed"));
      }
    });
    send_command_wire(res, shell::to_wire(done.get()), calling_window, channel_streams);
  });

  // The pages' credit for their streams, checked against the window that opened the stream.
  server.Post(fmt::format("/ipc/{}", shell::kCreditCommand),
              [&](const httplib::Request& req, httplib::Response& res) {
                auto window = caller(req.get_header_value("X-Tw-Token"), req);
                if (!window) return refuse(res);
                send_wire(res, shell::to_wire(channel_streams.credit(*window, req.body)));
              });

  // The shell's built-in window operations, checked against the calling window's grants. There
  // are no real windows here: an allowed operation succeeds without effect.
  server.Post(R"(/ipc/__window/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto caller_window = caller(req.get_header_value("X-Tw-Token"), req);
    if (!caller_window) return refuse(res);
    std::string window = std::move(*caller_window);
    std::string op = req.matches[1].str();
    std::string permission = shell::window_operation_permission(op);
    auto answer = [&]() -> Result<shell::Reply> {
      if (permission.empty()) return fail("unknown window operation \"" + op + "\"");
      TW_TRY(shell::check_grant(*config, window, permission));
      // Read as the GTK shell reads them, though nothing here uses them.
      constexpr std::string_view kPermissionPrefix = "core:window:allow-";
      TW_TRY(
          shell::window_operation_arguments(permission.substr(kPermissionPrefix.size()), req.body));
      if (permission.ends_with(":allow-is-maximized")) return shell::Reply{json(false)};
      return shell::Reply{json(nullptr)};
    }();
    send_wire(res, shell::to_wire(std::move(answer)));
  });

  server.Post("/test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), token)) return refuse(res);
    auto body = parse_json(req.body);
    if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string()) {
      res.status = 400;
      return res.set_content("expected {\"event\": name, \"payload\": any, \"window\"?: label}",
                             "text/plain");
    }
    const std::string name = (*body)["event"];
    const json payload = body->value("payload", json());
    if (body->contains("window") && (*body)["window"].is_string()) {
      host.emit_to((*body)["window"].get<std::string>(), name, payload);
    } else {
      host.emit(name, payload);
    }
    res.set_content("null", "application/json");
  });

  server.Get("/test/windows", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), token)) return refuse(res);
    res.set_content(to_json_text(host.windows_json(origin)), "application/json");
  });

  // Asks a confirm question as back-end code does, from a thread that is not the main loop,
  // and answers when the question has its answer.
  server.Post("/test/confirm", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), token)) return refuse(res);
    auto body = parse_json(req.body);
    if (!body || !body->is_object() || !(*body)["title"].is_string() ||
        !(*body)["body"].is_string()) {
      res.status = 400;
      return res.set_content(
          "expected {\"title\": text, \"body\": text, \"okCancel\"?: bool, \"owner\"?: label}",
          "text/plain");
    }
    std::optional<std::string> owner;
    if (body->contains("owner") && (*body)["owner"].is_string()) owner = (*body)["owner"];
    bool ok_cancel = body->value("okCancel", false);
    auto service = app::confirm_service(*states, host);
    bool answer = ok_cancel ? service->ok_cancel(owner, (*body)["title"], (*body)["body"])
                            : service->yes_no(owner, (*body)["title"], (*body)["body"]);
    res.set_content(to_json_text(json{{"answer", answer}}), "application/json");
  });

  // The scripted desktop services (services.h). A route of its own for each: the test's
  // script (answers queued for pickers and drags, the clipboard as another program sets it),
  // what the back end asked, and the Host's services called as back-end code calls them, from a
  // worker thread that waits for the completion.
  auto test_route = [&](const std::string& path, std::function<Result<json>(const json&)> handle) {
    server.Post(path, [&, handle](const httplib::Request& req, httplib::Response& res) {
      if (!token_matches(req.get_header_value("X-Tw-Token"), token)) return refuse(res);
      Result<json> answer = [&]() -> Result<json> {
        json body = req.body.empty() ? json() : TW_TRY(parse_json(req.body));
        return handle(body);
      }();
      if (!answer) {
        res.status = 400;
        return res.set_content(answer.error().message, "text/plain");
      }
      res.set_content(to_json_text(*answer), "application/json");
    });
  };
  // Waits for a completion that may come from any thread, once.
  auto await = []<class T>(std::type_identity<T>, auto start) {
    auto answer = std::make_shared<std::promise<T>>();
    auto done = answer->get_future();
    start([answer](T value) { answer->set_value(std::move(value)); });
    return done.get();
  };
  test_route("/test/picker-answers", [&](const json& body) -> Result<json> {
    services.queue_pick_answers(TW_TRY(list_from_json<PickAnswer>(body, pick_answer_from_json)));
    return nullptr;
  });
  test_route("/test/drag-answers", [&](const json& body) -> Result<json> {
    services.queue_drag_answers(
        TW_TRY(list_from_json<shell::DragOutcome>(body, drag_outcome_from_json)));
    return nullptr;
  });
  test_route("/test/clipboard", [&](const json& body) -> Result<json> {
    services.set_clipboard(TW_TRY(clipboard_from_json(body)));
    return nullptr;
  });
  server.Get("/test/services", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), token)) return refuse(res);
    res.set_content(to_json_text(services.state()), "application/json");
  });
  test_route("/test/host/pick", [&](const json& body) -> Result<json> {
    shell::PickerRequest request = TW_TRY(picker_request_from_json(body));
    return pick_answer_json(await(std::type_identity<PickAnswer>{},
                                  [&](auto done) { host.pick(request, std::move(done)); }));
  });
  test_route("/test/host/set-clipboard-text", [&](const json& body) -> Result<json> {
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return fail("expected {\"text\": text}");
    TW_TRY(host.set_clipboard_text(body["text"].get_ref<const std::string&>()));
    return nullptr;
  });
  test_route("/test/host/clipboard-text", [&](const json&) -> Result<json> {
    auto text = await(std::type_identity<std::optional<std::string>>{},
                      [&](auto done) { host.clipboard_text(std::move(done)); });
    return text ? json(*text) : json(nullptr);
  });
  test_route("/test/host/set-clipboard-files", [&](const json& body) -> Result<json> {
    TW_TRY(host.set_clipboard_files(TW_TRY(clipboard_files_from_json(body))));
    return nullptr;
  });
  test_route("/test/host/clipboard-files", [&](const json&) -> Result<json> {
    auto files = await(std::type_identity<std::optional<shell::ClipboardFiles>>{},
                       [&](auto done) { host.clipboard_files(std::move(done)); });
    return files ? clipboard_files_json(*files) : json(nullptr);
  });
  test_route("/test/host/drag-out", [&](const json& body) -> Result<json> {
    DragRequest request = TW_TRY(drag_request_from_json(body));
    shell::DragOutcome outcome = TW_TRY(await(std::type_identity<Result<shell::DragOutcome>>{},
                                              [&](auto done) {
                                                host.drag_out(request.window, request.paths,
                                                              std::move(done));
                                              }));
    return drag_outcome_json(outcome);
  });

  // The user asks to close a window: the program's close guard answers on the main loop, as on
  // the GTK shell. Nothing is closed here; the answer says whether it would be.
  test_route("/test/close-window", [&](const json& body) -> Result<json> {
    shell::WindowEvent event;
    event.label = "main";
    if (body.is_object() && body.contains("window")) {
      if (!body["window"].is_string()) return fail("\"window\" must be a text");
      event.label = body["window"].get<std::string>();
    }
    const bool closed = await(std::type_identity<bool>{}, [&](auto done) {
      post_main(
          [&host, event, done = std::move(done)]() mutable { done(host.window_event(event)); });
    });
    return json{{"closed", closed}};
  });

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    std::string window;
    if (token_matches(req.get_param_value("token"), token)) {
      window = req.has_param("window") ? req.get_param_value("window") : "main";
      if (window.empty()) window = "main";
    } else if (auto own = host.window_of_token(req.get_param_value("token"))) {
      window = std::move(*own);
    } else {
      return refuse(res);
    }
    // Registered before the answer starts, so an event emitted once the stream is open reaches it.
    std::uint64_t id = streams.open(window);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&streams, window, id](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(": connected\n\n", 13);
          auto batch = streams.next(window, id, std::chrono::seconds(5));
          if (!batch) {
            sink.done();
            return true;
          }
          // A comment when nothing came, so a closed connection is noticed.
          std::string text = batch->empty() ? ": keep-alive\n\n" : "";
          for (const auto& ev : *batch) text += sse_event(*ev);
          return sink.write(text.data(), text.size());
        },
        [&streams, window, id](bool) { streams.close(window, id); });
  });

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    shell::PageResponse page = shell::serve_page(*config, assets, origin + req.target, origin);
    res.status = page.status;
    std::string type;
    for (const auto& [name, value] : page.headers) {
      if (name == "Content-Type") {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    // A content provider of known length: the HTTP library compresses plain content on the fly
    // when the browser accepts it, which costs about a second per page on the largest scripts.
    auto body = std::make_shared<std::string>(std::move(page.body));
    res.set_content_provider(body->size(), type,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  });

  std::printf("%s/?token=%s\n", origin.c_str(), token.c_str());
  std::fflush(stdout);

  std::thread listener([&] { server.listen_after_bind(); });
  std::thread signals([&] {
    int sig;
    sigwait(&stop_signals, &sig);
    loop.quit();
  });
  loop.run();

  streams.stop_all();
  server.stop();
  // Requests may still wait for commands that answer through the main loop, which is gone, and
  // the server's workers would wait for them; nothing of theirs needs to survive, so leave
  // without joining or running destructors.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tw::pagehost
