#include "app/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/threads.h"

namespace tw::app {
namespace {

struct Answer {
  Result<shell::Reply> reply = fail(std::string("unanswered"));
  std::thread::id thread;
};

// Dispatches `command` and waits for its answer; nullopt when the name is unknown.
std::optional<Answer> dispatch(const CommandTable& table, std::string command, json body = {},
                               AppContext* context = nullptr, std::string window = {}) {
  Call call;
  call.window = std::move(window);
  call.command = std::move(command);
  call.body = std::move(body);
  call.context = context;
  auto done = std::make_shared<std::promise<Answer>>();
  auto answered = done->get_future();
  shell::Responder respond = [done](Result<shell::Reply> r) {
    done->set_value({std::move(r), std::this_thread::get_id()});
  };
  if (!invoke_dispatch(table, call, respond)) {
    EXPECT_TRUE(respond) << "an unknown name must leave the responder to the caller";
    return std::nullopt;
  }
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return answered.get();
}

Handler answer_command_name() {
  return [](Call& call) -> Result<shell::Reply> { return json(call.command); };
}

CommandTable demo_table() {
  auto table = CommandTable::build({
      {"list_dir", HandlerKind::Blocking, answer_command_name()},
      {"drives", HandlerKind::Blocking, answer_command_name()},
      {"places", HandlerKind::Immediate, answer_command_name()},
      {"viewer_open", HandlerKind::Task, answer_command_name()},
      {"run_copy", HandlerKind::Job, [](Call&) -> Result<shell::Reply> { return json(1); }},
      {"pdf_split", HandlerKind::Task, {}},
      {"video_subtitle_prepare_cancel", HandlerKind::Immediate,
       [](Call& call) -> Result<shell::Reply> {
         TW_TRY(call.args().get<std::string>("jobId"));
         return json(nullptr);
       }},
      {"throws", HandlerKind::Immediate,
       [](Call&) -> Result<shell::Reply> { throw std::runtime_error("boom"); }},
  });
  EXPECT_TRUE(table) << table.error().message;
  return std::move(*table);
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto table = demo_table();
  for (const char* name : {"List_dir", "list_dir ", " list_dir", "list_di", "list_dirs", "",
                           "LIST_DIR", "mac_permissions", "list_dir\n"})
    EXPECT_FALSE(dispatch(table, name)) << '"' << name << '"';
  for (const char* name : {"list_dir", "drives", "places", "viewer_open"}) {
    auto a = dispatch(table, name);
    ASSERT_TRUE(a && a->reply) << name;
    EXPECT_EQ(std::get<json>(*a->reply), json(name));
  }
  EXPECT_FALSE(dispatch(table, std::string(200, 'a')));
}

TEST(Dispatcher, RefusesARepeatedName) {
  auto table = CommandTable::build({{"drives", HandlerKind::Immediate, answer_command_name()},
                                    {"drives", HandlerKind::Task, answer_command_name()}});
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message, "command drives declared twice");
}

TEST(Dispatcher, RunsEachKindWhereItBelongs) {
  auto table = demo_table();
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(dispatch(table, "places")->thread, here);
  EXPECT_NE(dispatch(table, "viewer_open")->thread, here);
  EXPECT_NE(dispatch(table, "list_dir")->thread, here);
}

TEST(Dispatcher, AnswersEveryOutcomeOnce) {
  auto table = demo_table();
  for (const char* name : {"pdf_split", "run_copy"}) {
    // A job row without its check is not built, whatever handler it carries.
    auto not_built = dispatch(table, name);
    ASSERT_FALSE(not_built->reply);
    EXPECT_EQ(not_built->reply.error().message, command_not_built_text(name));
  }
  EXPECT_NE(command_not_built_text("pdf_split"), command_not_found_text("pdf_split"));

  auto missing = dispatch(table, "video_subtitle_prepare_cancel", json::object());
  ASSERT_FALSE(missing->reply);
  EXPECT_EQ(missing->reply.error().message,
            "invalid args `jobId` for command `video_subtitle_prepare_cancel`: command "
            "video_subtitle_prepare_cancel missing required key jobId");

  auto thrown = dispatch(table, "throws");
  ASSERT_FALSE(thrown->reply);
  EXPECT_EQ(thrown->reply.error().message, "command throws failed unexpectedly");
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

TEST(Dispatcher, FirstStepRunsInRequestOrderOnTheDeliveringThread) {
  // Bodies on the pool may start in any order; the first step must not, since a listing's
  // registration there decides which request of a panel is the newest.
  std::vector<int> begun_order;
  std::thread::id begin_thread;
  auto begin = [&](Call& call) -> Result<void> {
    begin_thread = std::this_thread::get_id();
    begun_order.push_back(call.body["n"].get<int>());
    call.begun = std::make_shared<int>(call.body["n"].get<int>());
    return {};
  };
  auto body = [](Call& call) -> Result<shell::Reply> {
    return json(*std::static_pointer_cast<int>(call.begun));
  };
  auto refuse = [](Call&) -> Result<void> { return fail("refused first"); };
  auto table = CommandTable::build({
      {"list_dir", HandlerKind::Blocking, body, begin},
      {"drives", HandlerKind::Blocking, body, refuse},
  });
  ASSERT_TRUE(table);
  for (int n = 0; n < 20; ++n) {
    auto answer = dispatch(*table, "list_dir", {{"n", n}});
    ASSERT_TRUE(answer && answer->reply);
    EXPECT_EQ(std::get<json>(*answer->reply), n) << "the body gets what its own first step made";
  }
  EXPECT_EQ(begin_thread, std::this_thread::get_id());
  for (int n = 0; n < 20; ++n) EXPECT_EQ(begun_order[n], n);

  auto refused = dispatch(*table, "drives", {{"n", 1}});
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused->reply);
  EXPECT_EQ(refused->reply.error().message, "refused first");
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

// A job row: the check reads the arguments within the dispatch (on the ordered worker in the
// programs) and the call answers the job's id at once; the body then runs on the pool and ends with one job-done.
TEST(Dispatcher, JobRowsAnswerTheIdAndRunTheBodyThroughTheRegistry) {
  testing::RecordingHost host;
  ManagedStates states;
  auto app_state = std::make_shared<AppState>();
  states.manage(app_state);
  EntryOptions options;
  AppContext context{host, states, options};

  std::thread::id check_thread, body_thread;
  auto table = CommandTable::build({job_row(
      "run_hash", "hash", [&](Call& call) -> Result<JobWork> {
        check_thread = std::this_thread::get_id();
        auto path = TW_TRY(call.args().get<std::string>("path"));
        return JobWork([&body_thread, path](JobContext&) -> Result<json> {
          body_thread = std::this_thread::get_id();
          return json(path);
        });
      })});
  ASSERT_TRUE(table);

  auto refused = dispatch(*table, "run_hash", json::object(), &context);
  ASSERT_FALSE(refused->reply);
  EXPECT_EQ(refused->reply.error().message,
            "invalid args `path` for command `run_hash`: command run_hash missing required key "
            "path");

  auto started = dispatch(*table, "run_hash", {{"path", "/x"}}, &context);
  ASSERT_TRUE(started->reply) << started->reply.error().message;
  EXPECT_EQ(std::get<json>(*started->reply), json(1));  // the refused call took no id
  EXPECT_EQ(check_thread, std::this_thread::get_id());
  app_state->jobs.ready(1);
  ASSERT_TRUE(app_state->jobs.wait_idle(std::chrono::seconds(10)));
  EXPECT_NE(body_thread, std::this_thread::get_id());
  std::lock_guard lock(host.mu);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].name, "job-done");
  EXPECT_EQ(json::parse(host.events[0].payload_json),
            json::parse(R"({"id":1,"kind":"hash","ok":true,"cancelled":false,"data":"/x"})"));
}

// Only work that runs where it may wait gets the window's asker: an immediate row runs on the
// ordered worker and a task row on the small task pool, and neither may block on the user; nor
// does work of a window whose page cannot answer a prompt.
TEST(Dispatcher, OnlyBlockingAndJobRowsGetAnAsker) {
  testing::RecordingHost host;
  ManagedStates states;
  states.manage(std::make_shared<AppState>());
  EntryOptions options;
  AppContext context{host, states, options};
  bool job_asker = false;
  const Handler has_asker = [](Call& call) -> Result<shell::Reply> {
    return json(call.asker != nullptr);
  };
  auto table = CommandTable::build({
      {"places", HandlerKind::Immediate, has_asker},
      {"viewer_open", HandlerKind::Task, has_asker},
      {"list_dir", HandlerKind::Blocking, has_asker},
      job_row("run_hash", "hash",
              [&](Call& call) -> Result<JobWork> {
                job_asker = call.asker != nullptr;
                return JobWork([](JobContext&) -> Result<json> { return json(nullptr); });
              }),
  });
  ASSERT_TRUE(table);
  const struct {
    const char* command;
    const char* window;
    bool asker;
  } cases[] = {
      {"places", "main", false},
      {"viewer_open", "main", false},
      {"list_dir", "main", true},
      {"list_dir", "viewer-1", false},
  };
  for (const auto& c : cases) {
    auto answer = dispatch(*table, c.command, json::object(), &context, c.window);
    ASSERT_TRUE(answer->reply) << c.command;
    EXPECT_EQ(std::get<json>(*answer->reply), json(c.asker)) << c.command << " " << c.window;
  }
  ASSERT_TRUE(dispatch(*table, "run_hash", json::object(), &context, "main")->reply);
  EXPECT_TRUE(job_asker);
  // The job ends before the host it reports to goes.
  auto& jobs = (*states.get<AppState>())->jobs;
  jobs.cancel_all();
  ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(10)));
}

// A row marked to touch GTK runs on the main thread, and the dispatch (on the ordered worker)
// waits for it, so the next request cannot overtake it.
TEST(Dispatcher, ARowMarkedForTheMainThreadRunsThereInOrder) {
  std::mutex mu;
  std::vector<std::string> order;
  std::thread::id gtk_thread;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    order.push_back(std::move(what));
  };
  CommandRow on_main{"present", HandlerKind::Immediate, [&](Call&) -> Result<shell::Reply> {
                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                       gtk_thread = std::this_thread::get_id();
                       note("present");
                       return json(nullptr);
                     }};
  on_main.on_main_thread = true;
  auto table = *CommandTable::build(
      {on_main, {"places", HandlerKind::Immediate, [&](Call&) -> Result<shell::Reply> {
                   note("places");
                   return json(nullptr);
                 }}});

  // A main loop of its own: a thread marked as the main thread runs what is posted to it.
  std::mutex loop_mu;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> loop;
  bool stop = false;
  std::promise<std::thread::id> main_id;
  std::thread main_loop([&] {
    mark_main_thread();
    main_id.set_value(std::this_thread::get_id());
    std::unique_lock lock(loop_mu);
    for (;;) {
      loop_cv.wait(lock, [&] { return stop || !loop.empty(); });
      if (loop.empty()) return;
      auto fn = std::move(loop.front());
      loop.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  });
  const auto gtk = main_id.get_future().get();
  set_main_poster([&](std::function<void()> fn) {
    std::lock_guard lock(loop_mu);
    loop.push_back(std::move(fn));
    loop_cv.notify_one();
  });
  EXPECT_TRUE(dispatch(table, "present")->reply);
  EXPECT_TRUE(dispatch(table, "places")->reply);
  set_main_poster(nullptr);
  {
    std::lock_guard lock(loop_mu);
    stop = true;
    loop_cv.notify_one();
  }
  main_loop.join();
  unmark_main_thread();
  EXPECT_EQ(gtk_thread, gtk);
  EXPECT_EQ(order, (std::vector<std::string>{"present", "places"}));
}

}  // namespace
}  // namespace tw::app
