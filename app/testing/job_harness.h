#pragma once
// Test support: the job commands of an area driven without the panel gate (whose own refusals
// come first for the page; the checks hold for every other caller). The fixture holds the
// program's command entry on a recording host, a private configuration folder and a job
// registry of its own; `run_command` runs a row's check as the dispatcher would and then its job.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/cmds/main_table.h"
#include "app/dispatch/call.h"
#include "app/entry/gated_entry.h"
#include "app/jobs/jobs.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"

namespace tw::app::testing {

// The check of the row named `command` among `rows`, called for the main window. A command
// that no row names is a test failure (and a refusal).
inline Result<JobWork> check_job_command(const std::vector<CommandRow>& rows,
                                         const std::string& command, const json& args,
                                         AppContext& context) {
  for (const auto& row : rows) {
    if (row.name != command) continue;
    Call c;
    c.window = "main";
    c.command = command;
    c.body = args;
    c.context = &context;
    return row.check(c);
  }
  ADD_FAILURE() << "no row " << command;
  return fail("no row " + command);
}

// The payloads of the events named `name` that `host` recorded so far, parsed, in order.
inline std::vector<json> events_named(RecordingHost& host, std::string_view name) {
  std::lock_guard lock(host.mu);
  std::vector<json> found;
  for (const auto& e : host.events)
    if (e.name == name) found.push_back(json::parse(e.payload_json));
  return found;
}

// Starts the job of `command` through `entry` as the page does, opens its gate and waits up to
// ten seconds for its job-done: that payload, or null (and a test failure).
inline json run_gated_job(shell::CommandEntry& entry, RecordingHost& host,
                          const std::string& command, const std::string& body) {
  using namespace std::chrono_literals;
  auto started = call_entry(entry, command, body);
  EXPECT_EQ(started.status, 200) << command << ": " << started.body;
  if (started.status != 200) return nullptr;
  call_entry(entry, "job_ready", R"({"id":)" + started.body + "}");
  const json id = json::parse(started.body);
  for (int i = 0; i < 1000; ++i) {
    for (const auto& done : events_named(host, "job-done"))
      if (done["id"] == id) return done;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << command << ": no job-done";
  return nullptr;
}

class JobCommandTest : public ::testing::Test {
 protected:
  explicit JobCommandTest(JobRegistry::Options jobs = {})
      : entry_(command_table(Program::tarnwright), host_, options_), jobs_(std::move(jobs)) {}

  // Runs a job with this work to its end and answers its job-done payload. With `cancel_first`
  // the job waits for the page, is cancelled, and only then may start.
  json run_job(std::string kind, JobWork work, bool cancel_first = false) {
    using namespace std::chrono_literals;
    const JobId id = jobs_.spawn(host_, {std::move(kind), std::move(work), cancel_first});
    if (cancel_first) {
      jobs_.cancel(id);
      jobs_.ready(id);
    }
    EXPECT_TRUE(jobs_.wait_idle(30s));
    last_id_ = id;
    for (const auto& [name, payload] : events())
      if (name == "job-done" && payload["id"] == id) return payload;
    ADD_FAILURE() << "no job-done for job " << id;
    return json();
  }

  // Runs the check of `command` among `rows` and then its job: answers the job-done payload, or
  // the check's refusal as a JSON string.
  json run_command(const std::vector<CommandRow>& rows, const std::string& command,
                   const json& args, bool cancel_first = false) {
    AppContext context{host_, entry_.states(), options_};
    auto work = check_job_command(rows, command, args, context);
    if (!work) return json(work.error().message);
    const auto row = std::ranges::find(rows, command, &CommandRow::name);
    return run_job(std::string(row->job_kind), std::move(*work), cancel_first);
  }

  // Every event sent so far, its payload parsed.
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(host_.mu);
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : host_.events) out.emplace_back(e.name, json::parse(e.payload_json));
    return out;
  }

  // A command through the gated entry, as the page calls it.
  shell::WireResponse call_wire(const std::string& command, const json& args) {
    return call_entry(entry_, command, to_json_text(args));
  }

  tw::testing::TempDir dir_, config_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  RecordingHost host_;
  EntryOptions options_;
  GatedEntry entry_;
  JobRegistry jobs_;
  // The id of the job `run_job` ran last.
  JobId last_id_ = 0;
};

}  // namespace tw::app::testing
