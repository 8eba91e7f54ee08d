#include "shell/gtk/run_app.h"

#include <glib.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/threads.h"
#include "shell/core/app_config.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/window_rules.h"

namespace tw::shell::gtk {

struct SetupStep::State {
  std::mutex mu;
  // The entry behind the hold; gone with the hold.
  std::weak_ptr<CommandEntry> entry;
  // Requests that came before the step's result was handed on, in their order.
  std::deque<std::pair<Invocation, Responder>> waiting;
  // The step's result, once every request that waited for it has been handed on: none before.
  std::optional<Result<void>> result;
  // The step's thread has returned.
  bool ended = false;
  // The caller no longer waits for the step's result (its `done` may be gone).
  bool closed = false;
  std::condition_variable ended_cv;
};

namespace {

class HeldEntry : public CommandEntry {
 public:
  HeldEntry(std::unique_ptr<CommandEntry> entry, std::shared_ptr<SetupStep::State> state)
      : entry_(std::move(entry)), state_(std::move(state)) {
    std::lock_guard lock(state_->mu);
    state_->entry = entry_;
  }

  void invoke(Invocation call, Responder respond) override {
    std::unique_lock lock(state_->mu);
    if (!state_->result) {
      state_->waiting.emplace_back(std::move(call), std::move(respond));
      return;
    }
    if (!*state_->result) {
      Error error = state_->result->error();
      lock.unlock();
      return respond(std::unexpected(std::move(error)));
    }
    lock.unlock();
    entry_->invoke(std::move(call), std::move(respond));
  }

 private:
  std::shared_ptr<CommandEntry> entry_;
  std::shared_ptr<SetupStep::State> state_;
};

}  // namespace

SetupStep::SetupStep() : state_(std::make_shared<State>()) {}

SetupStep::~SetupStep() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  if (thread_.joinable()) thread_.detach();
}

std::unique_ptr<CommandEntry> SetupStep::hold(std::unique_ptr<CommandEntry> entry) {
  return std::make_unique<HeldEntry>(std::move(entry), state_);
}

Result<void> SetupStep::start(std::function<Result<void>(Host& host)> setup, Host& host,
                              std::function<void(const Result<void>& result)> done) {
  auto run = [state = state_, setup = std::move(setup), &host, done = std::move(done)] {
    Result<void> result = fail("the set-up step failed");
    try {
      result = setup(host);
    } catch (const std::exception& e) {
      result = fail(std::string("the set-up step failed: ") + e.what());
    } catch (...) {
    }
    post_main([state, result, done] {
      {
        std::lock_guard lock(state->mu);
        if (state->closed) return;
      }
      done(result);
    });
    // The waiting requests go on from the ordered worker, where the shell delivers requests
    // (an entry may take its time there, never on the main thread). Requests that come while
    // they go on queue behind them, so none passes another.
    ordered_worker().post([state, result] {
      std::unique_lock lock(state->mu);
      while (!state->waiting.empty()) {
        auto [call, respond] = std::move(state->waiting.front());
        state->waiting.pop_front();
        std::shared_ptr<CommandEntry> entry = state->entry.lock();
        lock.unlock();
        if (!result)
          respond(std::unexpected(result.error()));
        else if (entry)
          entry->invoke(std::move(call), std::move(respond));
        lock.lock();
      }
      state->result = result;
    });
    std::lock_guard lock(state->mu);
    state->ended = true;
    state->ended_cv.notify_all();
  };
  try {
    thread_ = std::thread(std::move(run));
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the set-up step: ") + e.what());
  }
  return {};
}

bool SetupStep::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  state_->closed = true;
  if (!thread_.joinable()) return true;  // none started, or already joined
  if (!state_->ended_cv.wait_for(lock, limit, [&] { return state_->ended; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

int run_app(int argc, char** argv, const AssetTable& assets, ProgramSpec program_spec) {
  tune_allocator_for_replies();
  // The configuration is built before anything else, on a thread of its own with an 8 MiB stack.
  std::optional<Result<AppConfiguration>> built;
  if (!run_on_thread_with_stack(8 << 20, [&] { built = build_app_config(assets); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (!*built) {
    std::fprintf(stderr, "building the application configuration failed: %s\n",
                 built->error().message.c_str());
    return 101;
  }
  // Read-only from here on; every thread reads it without locks. Shared, since a page request
  // still running on the blocking pool may outlive the main loop.
  auto config = std::make_shared<const AppConfiguration>(std::move(**built));

  auto stop = [&](const std::string& why) {
    std::fprintf(stderr, "error while building %s: %s\n", program_spec.name.c_str(), why.c_str());
    return 101;
  };
  if (!init_main_thread(&argc, &argv)) return stop("cannot open the display");

  ShellOptions options;
  options.serve_page = [config](std::string_view url) {
    PageResponse page = serve_page(*config, *config->assets, url, kPageOrigin);
    SchemeResponse out{page.status, std::string(page.header("Content-Type")), {}, {}};
    for (auto& [name, value] : page.headers)
      if (name != "Content-Type") out.headers.emplace_back(std::move(name), std::move(value));
    out.body = std::move(page.body);
    return out;
  };
  if (program_spec.serve_checked)
    options.checked = [serve = program_spec.serve_checked](CheckedRequest request,
                                                           CheckedResponder done) {
      // A request no thread takes is answered by the pending request's own fallback.
      (void)run_blocking([serve, request = std::move(request), done = std::move(done)] {
        CheckedResponse response;
        try {
          response = serve(request);
        } catch (const std::exception&) {
          response = CheckedResponse{};
          response.status = 500;
        }
        done(std::move(response));
      });
    };
  options.check_grant = [config](std::string_view window, std::string_view permission) {
    return check_grant(*config, window, permission);
  };
  options.data_dir = !program_spec.data_dir.empty()
                         ? program_spec.data_dir
                         : std::string(g_get_user_config_dir()) + "/" + std::string(kProductName);
  options.cache_dir = std::string(g_get_user_cache_dir()) + "/" + std::string(kProductName);

  // Made before the shell, so that a step still running when the shell goes is left alone.
  SetupStep setup_step;
  Shell shell(std::move(options));
  int exit_code = 0;
  auto request_exit = [&shell, &exit_code](int code) {
    post_main([&shell, &exit_code, code] {
      exit_code = code;
      shell.quit();
    });
  };
  std::unique_ptr<CommandEntry> entry = program_spec.make_entry(shell, request_exit);
  shell.set_command_entry(program_spec.setup ? setup_step.hold(std::move(entry))
                                             : std::move(entry));

  program_spec.main_window.label = "main";
  // Fitted to the primary monitor's work area. GTK reports it in logical pixels; the rule takes
  // physical ones with the scale.
  std::optional<WorkArea> area;
  if (auto monitor = primary_monitor())
    area = WorkArea{monitor->x * monitor->scale, monitor->y * monitor->scale,
                    monitor->width * monitor->scale, monitor->height * monitor->scale,
                    double(monitor->scale)};
  MainWindowSize size = fit_main_window(
      program_spec.main_window.width, program_spec.main_window.height,
      program_spec.main_window.min_width, program_spec.main_window.min_height, area);
  program_spec.main_window.width = size.width;
  program_spec.main_window.height = size.height;
  program_spec.main_window.min_width = size.min_width;
  program_spec.main_window.min_height = size.min_height;
  program_spec.main_window.position = size.position;
  if (auto made = shell.create_window(program_spec.main_window); !made)
    return stop(made.error().message);
  if (program_spec.setup) {
    // The window shows and serves while the step works; its failure ends the program.
    auto started = setup_step.start(std::move(program_spec.setup), shell,
                                    [&shell, &exit_code, &stop](const Result<void>& ready) {
                                      if (ready) return;
                                      exit_code = stop(ready.error().message);
                                      shell.quit();
                                    });
    if (!started) return stop(started.error().message);
  }
  shell.run();
  if (!setup_step.wait(kSetupEndWait)) {
    spdlog::warn("the set-up step of {} has not ended; the program ends without it",
                 program_spec.name);
    spdlog::shutdown();
    std::fflush(nullptr);
    _exit(exit_code);
  }
  return exit_code;
}

}  // namespace tw::shell::gtk
