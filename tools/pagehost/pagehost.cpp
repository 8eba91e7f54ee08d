// The page host's start: its main loop, the program composed over the loopback Host as the
// programs compose it, and the server on 127.0.0.1.
#include "tools/pagehost/pagehost.h"

#include <fmt/format.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/compose.h"
#include "base/threads.h"
#include "shell/core/app_config.h"
#include "tools/pagehost/connection.h"
#include "tools/pagehost/event_streams.h"
#include "tools/pagehost/loopback_host.h"
#include "tools/pagehost/services.h"
#include "tools/pagehost/serving.h"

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

}  // namespace

Result<Options> parse_args(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      o.program_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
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
  // The ready line is the first line on standard output; what the program logs (the start step
  // included) goes to the error stream.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("tw-pagehost"));
  set_fault_report([](std::string_view text) { spdlog::error("{}", text); });

  shell::tune_allocator_for_replies();
  MainLoop loop;
  mark_main_thread();
  set_main_poster([&loop](std::function<void()> fn) { loop.post(std::move(fn)); });

  EventStreams streams;
  ScriptedServices services;
  LoopbackHost host(streams, services);
  // The same wiring and start step as the programs; the host lives until the process ends. An
  // entry a test makes itself still gets the start step, over states of its own.
  std::unique_ptr<shell::CommandEntry> entry;
  app::ManagedStates own_states;
  app::ManagedStates* states = &own_states;
  if (options.make_entry) {
    entry = options.make_entry(host);
  } else {
    app::EntryOptions entry_options;
    if (!options.program_args.empty()) {
      entry_options.args.push_back("pagehost");
      entry_options.args.insert(entry_options.args.end(), options.program_args.begin(),
                                options.program_args.end());
    }
    auto composed = app::compose_entry(options.program, host, std::move(entry_options));
    states = &composed->states();
    if (options.prepare_states) options.prepare_states(*states);
    entry = std::move(composed);
  }
  if (auto started =
          app::compose_start(options.program, app::StartScope::kPageHost, host, *states, {});
      !started) {
    std::fprintf(stderr, "tw-pagehost: the start step failed: %s\n",
                 started.error().message.c_str());
    return 101;
  }

  PageServer server;
  // Set on the listening socket, which the connections take it from. An answer goes out in more
  // than one write (its head, then its body); on a kept connection, waiting to join small writes
  // would hold each small answer back until the page's acknowledgement comes, 40 ms later.
  server.set_tcp_nodelay(true);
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
  Served served{*config, assets,         host,
                streams, services,       *entry,
                *states, random_token(), fmt::format("http://127.0.0.1:{}", port)};
  serve(server, served);

  std::printf("%s/?token=%s\n", served.origin.c_str(), served.token.c_str());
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
