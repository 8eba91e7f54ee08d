#include "app/dispatch/dispatcher.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>

#include "app/gate/window_access.h"
#include "app/prompts/prompts.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/threads.h"

namespace tw::app {

std::string_view handler_kind_name(HandlerKind kind) {
  switch (kind) {
    case HandlerKind::Immediate:
      return "immediate";
    case HandlerKind::Task:
      return "task";
    case HandlerKind::Blocking:
      return "blocking";
    case HandlerKind::Job:
      return "job";
  }
  return "?";
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string command_not_built_text(std::string_view command) {
  return fmt::format("Command {} is not available in this build yet", command);
}

Result<CommandTable> CommandTable::build(std::vector<CommandRow> rows) {
  std::ranges::sort(rows, [](const CommandRow& a, const CommandRow& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& name = rows[i].name;
    if (name.empty() || name.size() > kMaxNameLength)
      return fail(fmt::format("command name of {} bytes", name.size()));
    if (i > 0 && rows[i - 1].name == name)
      return fail(fmt::format("command {} declared twice", name));
  }
  CommandTable table;
  table.rows_ = std::move(rows);
  // first_[n] = number of rows shorter than n, so rows of length n lie in [first_[n], first_[n+1]).
  std::size_t at = 0;
  for (std::size_t len = 0; len < table.first_.size(); ++len) {
    while (at < table.rows_.size() && table.rows_[at].name.size() < len) ++at;
    table.first_[len] = static_cast<std::uint16_t>(at);
  }
  return table;
}

const CommandRow* CommandTable::find(std::string_view name) const {
  if (name.empty() || name.size() > kMaxNameLength) return nullptr;
  auto begin = rows_.begin() + first_[name.size()];
  auto end = rows_.begin() + first_[name.size() + 1];
  auto it = std::lower_bound(
      begin, end, name, [](const CommandRow& row, std::string_view n) { return row.name < n; });
  return it != end && it->name == name ? &*it : nullptr;
}

std::string command_failed_text(std::string_view command) {
  return fmt::format("command {} failed unexpectedly", command);
}

Result<void> run_catching(std::string_view command, const std::function<void()>& fn) {
  try {
    fn();
    return {};
  } catch (const std::exception& e) {
    spdlog::error("command {}", shell::failure_log_text(command, &e));
  } catch (...) {
    spdlog::error("command {}", shell::failure_log_text(command, nullptr));
  }
  return fail(command_failed_text(command));
}

struct OnceResponder::State {
  std::atomic<bool> answered{false};
  shell::Responder respond;
};

OnceResponder::OnceResponder(shell::Responder respond) : state_(std::make_shared<State>()) {
  state_->respond = std::move(respond);
}

void OnceResponder::operator()(Result<shell::Reply> answer) const {
  if (state_->answered.exchange(true)) {
    spdlog::error("a command was answered twice; the later answer is dropped");
    return;
  }
  // Only this call gets here: the responder leaves the shared state, with what it holds.
  shell::Responder respond = std::move(state_->respond);
  if (!respond) return;
  try {
    respond(std::move(answer));
  } catch (const std::exception& e) {
    spdlog::error("answering {}", shell::failure_log_text("a command", &e));
  } catch (...) {
    spdlog::error("answering {}", shell::failure_log_text("a command", nullptr));
  }
}

bool OnceResponder::answered() const { return state_->answered.load(); }

namespace {

// Runs the handler and answers once, whatever the handler does.
void run_and_answer(const Handler& handler, Call& call, const OnceResponder& respond) {
  Result<shell::Reply> answer = fail(std::string());
  auto ran = run_catching(call.command, [&] { answer = handler(call); });
  respond(ran ? std::move(answer) : fail(std::move(ran).error()));
}

// A job command: the check reads the arguments here, in request order; the job is registered
// and its id answered at once, and the body runs on the elastic pool.
Result<shell::Reply> start_job(const CommandRow& row, Call& call) {
  if (!call.context)
    return fail(fmt::format("command {} has no application context", call.command));
  auto state = TW_TRY(call.context->states.get<AppState>());
  JobWork work = TW_TRY(row.check(call));
  JobStart start{std::string(row.job_kind), std::move(work)};
  start.prompts = call.asker;
  start.window = call.window;
  JobId id = state->jobs.spawn(call.context->host, std::move(start));
  return json(id);
}

// Everything after the row is found; whatever throws here is answered by the caller.
void dispatch_row(const CommandRow& row, Call& call, const OnceResponder& once) {
  // Work that may wait for the user asks through its window's prompt, when that window can
  // answer one (a viewer's page has no prompt: its work is not left waiting).
  if ((row.kind == HandlerKind::Blocking || row.kind == HandlerKind::Job) && call.context &&
      gate::window_may_call(call.window, "prompt_answer"))
    call.asker = window_asker(prompt_broker(call.context->states, call.context->host), call.window);
  if (row.kind == HandlerKind::Job) {
    if (!row.check) return once(fail(command_not_built_text(call.command)));
    return run_and_answer([&row](Call& c) { return start_job(row, c); }, call, once);
  }
  if (!row.handler) return once(fail(command_not_built_text(call.command)));
  if (row.begin) {
    if (auto begun = row.begin(call); !begun) return once(fail(std::move(begun).error()));
  }
  switch (row.kind) {
    case HandlerKind::Immediate:
      if (row.on_main_thread && !is_main_thread()) {
        // The next request waits until this one ran, so the order holds across the hop.
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        post_main(
            [handler = row.handler, call = std::make_shared<Call>(std::move(call)), once, ran] {
              run_and_answer(handler, *call, once);
              ran->set_value();
            });
        assert_not_main_thread();
        done.wait();  // a dropped task (the loop ends) breaks the promise, which ends the wait
      } else {
        run_and_answer(row.handler, call, once);
      }
      break;
    case HandlerKind::Job:
      break;  // started above
    case HandlerKind::Task:
    case HandlerKind::Blocking: {
      const std::string command = call.command;
      // The work owns a copy of the handler: it may outlive the entry that holds the table.
      auto work = [handler = row.handler, call = std::make_shared<Call>(std::move(call)), once] {
        run_and_answer(handler, *call, once);
      };
      if (row.kind == HandlerKind::Task)
        post_task(std::move(work));
      else if (!run_blocking(std::move(work)))
        // No thread for it (the thread limit): the work was dropped unrun, so this failure is
        // the request's one answer and nothing happens after it.
        once(fail(command_failed_text(command)));
      break;
    }
  }
}

}  // namespace

bool invoke_dispatch(const CommandTable& table, Call& call, shell::Responder& respond) {
  const CommandRow* row = table.find(call.command);
  if (!row) return false;
  OnceResponder once(std::move(respond));
  const std::string command = call.command;
  auto reached = run_catching(command, [&] { dispatch_row(*row, call, once); });
  // The first step or the queueing threw (no thread to run on, no memory): answered here, unless
  // the handler answered already.
  if (!reached && !once.answered()) once(fail(std::move(reached).error()));
  return true;
}

}  // namespace tw::app
