#include "app/cmds/main_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "base/threads.h"

namespace tw::app {
namespace {

// The testdata file lists the main program's commands with their handler kinds.
std::map<std::string, std::string> expected_commands() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/app/testdata/main_commands.tsv");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto tab = line.find('\t');
    EXPECT_TRUE(out.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << line;
  }
  return out;
}

TEST(MainCommandTable, HoldsEveryCommandOnceWithItsKind) {
  auto want = expected_commands();
  ASSERT_EQ(want.size(), 367u);
  auto rows = main_command_rows();
  std::map<std::string, std::string> got;
  for (const auto& row : rows)
    EXPECT_TRUE(got.emplace(std::string(row.name), std::string(handler_kind_name(row.kind))).second)
        << "twice: " << row.name;
  EXPECT_EQ(got, want);

  auto table = command_table(Program::tarnwright);
  EXPECT_EQ(table.size(), 367u);
  std::set<std::size_t> lengths;
  for (const auto& [name, kind] : want) {
    EXPECT_NE(table.find(name), nullptr) << name;
    lengths.insert(name.size());
  }
  EXPECT_EQ(*lengths.begin(), 6u);
  EXPECT_EQ(*lengths.rbegin(), 29u);
  for (std::size_t n : {26u, 27u, 28u}) EXPECT_FALSE(lengths.contains(n)) << n;
}

std::atomic<int> g_main_thread_waits{0};

// Every immediate row of the main table, called once through the command entry from a thread
// marked as the GTK main thread: no handler, first step or check may run on it, and nothing may
// wait there. The rows' own handlers run (most answer an argument error for the empty object);
// the wrapper only notes where they ran. A row marked to touch GTK must run on the main thread.
TEST(MainCommandTable, NoImmediateRowRunsOnTheMainThread) {
  tw::testing::TempDir config;
  tw::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  std::mutex mu;
  std::map<std::string, bool> ran_on_main;  // command -> a step of it ran on the main thread
  std::vector<std::string> immediate;
  std::vector<CommandRow> rows = main_command_rows();
  for (CommandRow& row : rows) {
    if (row.kind != HandlerKind::Immediate || !row.handler) continue;
    immediate.emplace_back(row.name);
    auto note = [&mu, &ran_on_main, name = std::string(row.name)] {
      std::lock_guard lock(mu);
      ran_on_main[name] = ran_on_main[name] || is_main_thread();
    };
    row.handler = [note, inner = std::move(row.handler)](Call& call) {
      note();
      return inner(call);
    };
    if (row.begin)
      row.begin = [note, inner = std::move(row.begin)](Call& call) {
        note();
        return inner(call);
      };
  }
  ASSERT_FALSE(immediate.empty());

  // The test thread plays the GTK main thread: it delivers every request, and runs what is
  // posted to the main loop while it waits for the answers.
  std::mutex queue_mu;
  std::deque<std::function<void()>> main_loop;
  set_main_poster([&](std::function<void()> fn) {
    std::lock_guard lock(queue_mu);
    main_loop.push_back(std::move(fn));
  });
  auto previous = set_thread_check_failure([](const char*) { ++g_main_thread_waits; });
  mark_main_thread();

  testing::RecordingHost host;
  auto entry =
      std::make_unique<GatedEntry>(*CommandTable::build(std::move(rows)), host, EntryOptions{});
  std::atomic<std::size_t> answered{0};
  for (const std::string& name : immediate)
    entry->invoke({"main", name, "{}", true}, [&](Result<shell::Reply>) { ++answered; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered < immediate.size() && std::chrono::steady_clock::now() < deadline) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queue_mu);
      if (!main_loop.empty()) {
        fn = std::move(main_loop.front());
        main_loop.pop_front();
      }
    }
    if (fn)
      fn();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  unmark_main_thread();
  set_thread_check_failure(previous);
  set_main_poster(nullptr);

  EXPECT_EQ(answered, immediate.size());
  EXPECT_EQ(g_main_thread_waits, 0);
  std::lock_guard lock(mu);
  const CommandTable table = command_table(Program::tarnwright);
  for (const CommandRow& row : table.rows()) {
    if (row.kind != HandlerKind::Immediate || !row.handler) continue;
    EXPECT_EQ(ran_on_main[std::string(row.name)], row.on_main_thread) << row.name;
  }
}

}  // namespace
}  // namespace tw::app
