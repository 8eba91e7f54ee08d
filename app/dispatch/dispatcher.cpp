#include "app/dispatch/dispatcher.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>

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

namespace {

// Runs the handler and answers; an exception is a programming error, but the page still gets
// its one answer.
void run_and_answer(const Handler& handler, Call& call, const shell::Responder& respond) {
  Result<shell::Reply> answer = fail(std::string());
  try {
    answer = handler(call);
  } catch (const std::exception& e) {
    spdlog::error("command {} threw: {}", call.command, e.what());
    answer = fail(fmt::format("command {} failed unexpectedly", call.command));
  } catch (...) {
    spdlog::error("command {} threw", call.command);
    answer = fail(fmt::format("command {} failed unexpectedly", call.command));
  }
  respond(std::move(answer));
}

// A job command: the check reads the arguments here, in request order; the job is registered
// and its id answered at once, and the body runs on the elastic pool.
Result<shell::Reply> start_job(const CommandRow& row, Call& call) {
  if (!call.context)
    return fail(fmt::format("command {} has no application context", call.command));
  auto state = TW_TRY(call.context->states.get<AppState>());
  JobWork work = TW_TRY(row.check(call));
  JobId id = state->jobs.spawn(call.context->host, {std::string(row.job_kind), std::move(work)});
  return json(id);
}

}  // namespace

bool invoke_dispatch(const CommandTable& table, Call& call, shell::Responder& respond) {
  const CommandRow* row = table.find(call.command);
  if (!row) return false;
  if (row->kind == HandlerKind::Job) {
    if (!row->check) {
      respond(fail(command_not_built_text(call.command)));
    } else {
      run_and_answer([row](Call& c) { return start_job(*row, c); }, call, respond);
    }
    return true;
  }
  if (!row->handler) {
    respond(fail(command_not_built_text(call.command)));
    return true;
  }
  if (row->begin) {
    if (auto begun = row->begin(call); !begun) {
      respond(std::unexpected(std::move(begun).error()));
      return true;
    }
  }
  switch (row->kind) {
    case HandlerKind::Immediate:
      if (row->on_main_thread && !is_main_thread()) {
        // The next request waits until this one ran, so the order holds across the hop.
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        post_main([handler = row->handler, call = std::make_shared<Call>(std::move(call)),
                   respond = std::move(respond), ran] {
          run_and_answer(handler, *call, respond);
          ran->set_value();
        });
        assert_not_main_thread();
        done.wait();  // a dropped task (the loop ends) breaks the promise, which ends the wait
      } else {
        run_and_answer(row->handler, call, respond);
      }
      break;
    case HandlerKind::Job:
      break;  // started above
    case HandlerKind::Task:
    case HandlerKind::Blocking: {
      // The work owns a copy of the handler: it may outlive the entry that holds the table.
      auto work = [handler = row->handler, call = std::make_shared<Call>(std::move(call)),
                   respond = std::move(respond)] { run_and_answer(handler, *call, respond); };
      if (row->kind == HandlerKind::Task)
        post_task(std::move(work));
      else
        run_blocking(std::move(work));
      break;
    }
  }
  return true;
}

}  // namespace tw::app
