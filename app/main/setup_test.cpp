#include "app/main/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app.h"
#include "app/cmds/start_request.h"
#include "app/confirm/confirm.h"
#include "app/dispatch/dispatcher.h"
#include "app/main/single_instance.h"
#include "app/state/app_state.h"
#include "app/testing/window_host.h"
#include "base/threads.h"
#include "core/oplog/oplog.h"

namespace tw::app {
namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("tw-setup-" + std::to_string(getpid()) + "-" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(counter_++));
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The log writer started by the set-up looks at its folder once at start: that is over before
  // the test's folder is removed.
  static void settle_operation_log(ManagedStates& states) {
    auto log = states.get<oplog::OperationLog>();
    ASSERT_TRUE(log);
    (*log)->flush();
  }
  std::filesystem::path root_;
  static inline int counter_ = 0;
};

TEST_F(SetupTest, RarToolSettingIsTrimmedAndMayBeAbsent) {
  const std::string dir = root_.string();
  EXPECT_EQ(read_rar_tool_setting(dir), std::nullopt);
  for (auto [text, want] :
       std::initializer_list<std::pair<std::string_view, std::optional<std::string>>>{
           {"  /usr/bin/unrar \r\n", "/usr/bin/unrar"},
           {"   ", std::nullopt},
           {"\n", std::nullopt},
           {"", std::nullopt},
           {"/opt/rar\xff", std::nullopt},  // no text
       }) {
    write(root_ / "rar_tool.txt", text);
    EXPECT_EQ(read_rar_tool_setting(dir), want) << text;
  }
}

TEST_F(SetupTest, TheDataFolderIsMadePrivateAndClearedOfCutOffWrites) {
  namespace stdfs = std::filesystem;
  const stdfs::path data = root_ / "config" / "tarnwright";
  stdfs::create_directories(data / "sub");
  stdfs::permissions(data, stdfs::perms(0755));
  const auto old = stdfs::file_time_type::clock::now() - kStaleWriteAge - std::chrono::minutes(5);
  const struct {
    std::string name;
    bool old, swept;
  } cases[] = {
      {".tmpAbc123", true, true},    // a write cut off long ago
      {".tmpXyz789", false, false},  // a write that may be going on now
      {".tmpAbc1234", true, false},  // not our pattern
      {"notes.tmp", true, false},      {".tmp12-456", true, false},
      {"sub/.tmpAbc123", true, false},  // only the data folder itself
  };
  for (const auto& c : cases) {
    write(data / c.name, "{}");
    if (c.old) stdfs::last_write_time(data / c.name, old);
  }
  // A link with the pattern's name is never removed (nor what it leads to).
  write(root_ / "elsewhere", "x");
  stdfs::create_symlink(root_ / "elsewhere", data / ".tmpLnk123");

  ASSERT_TRUE(prepare_data_dir(data.string()));
  EXPECT_EQ(stdfs::status(data).permissions(), stdfs::perms::owner_all);
  for (const auto& c : cases) EXPECT_EQ(stdfs::exists(data / c.name), !c.swept) << c.name;
  EXPECT_TRUE(stdfs::is_symlink(data / ".tmpLnk123"));
  EXPECT_TRUE(stdfs::exists(root_ / "elsewhere"));

  // A missing folder is made private, with its missing parents.
  const stdfs::path fresh = root_ / "new-config" / "tarnwright";
  ASSERT_TRUE(prepare_data_dir(fresh.string()));
  EXPECT_EQ(stdfs::status(fresh).permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(stdfs::status(fresh.parent_path()).permissions(), stdfs::perms::owner_all);
  // A file in its place is not a data folder.
  write(root_ / "plain", "x");
  EXPECT_FALSE(prepare_data_dir((root_ / "plain").string()));
}

TEST_F(SetupTest, ARenameBatchCutOffHalfWayIsFinishedAtStart) {
  namespace stdfs = std::filesystem;
  const stdfs::path data = root_ / "config" / "tarnwright";
  const stdfs::path dir = root_ / "items";
  stdfs::create_directories(data);
  stdfs::create_directories(dir);
  write(dir / ".tw-tmp-7-0", "the item");
  struct stat id{};
  ASSERT_EQ(::stat((dir / ".tw-tmp-7-0").c_str(), &id), 0);
  std::ofstream(data / "rename-batch-1-7.json")
      << R"({"items":[{"from":")" << (dir / "a.txt").string() << R"(","temp":")"
      << (dir / ".tw-tmp-7-0").string() << R"(","to":")" << (dir / "b.txt").string()
      << R"(","dev":)" << id.st_dev << R"(,"ino":)" << id.st_ino << "}]}";

  ASSERT_TRUE(prepare_data_dir(data.string()));
  EXPECT_TRUE(stdfs::exists(dir / "b.txt"));
  EXPECT_FALSE(stdfs::exists(dir / ".tw-tmp-7-0"));
  EXPECT_FALSE(stdfs::exists(data / "rename-batch-1-7.json"));
}

TEST(ExePathString, IsTheRunningProgram) {
  auto path = exe_path_string();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ExplorerMenuChoice, NeedsOnExactlyTrue) {
  struct Case {
    const char* settings;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {R"({"explorerMenu":{"on":true}})", false},
      {R"({"explorerMenu":{"on":true,"lang":"en"}})", true},
      {R"({"explorerMenu":{"on":true,"lang":"EN"}})", false},
      {R"({"explorerMenu":{"on":"true"}})", std::nullopt},
      {R"({"explorerMenu":{"on":false,"lang":"en"}})", std::nullopt},
      {R"({"explorerMenu":true})", std::nullopt},
      {R"({})", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(explorer_menu_choice(json::parse(c.settings)), c.want) << c.settings;
}

TEST_F(SetupTest, AFirstInstanceKeepsItsRequestAndListensForLaterStarts) {
  // The program's states (declared after the host) stop their threads before the host goes.
  testing::WindowHost host;
  host.add_window("main");
  ManagedStates states;
  states.manage(std::make_shared<AppState>());
  states.manage(std::make_shared<ShellFlags>());
  const std::string folder = (root_ / "folder").string();
  std::filesystem::create_directories(folder);
  write(root_ / "file.txt", "x");
  std::vector<std::string> args{"/usr/bin/tarnwright", folder};

  ASSERT_TRUE(app_setup(host, states, args));
  settle_operation_log(states);

  // The data folder exists and the program's state knows it.
  const auto data_dir = root_ / "config" / "tarnwright";
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  EXPECT_EQ(std::filesystem::status(data_dir).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ((*states.get<AppState>())->data_dir, data_dir.string());

  // The page takes the start request once.
  auto table = *CommandTable::build(start_request_command_rows());
  EntryOptions options;
  AppContext context{host, states, options};
  auto startup_open = [&] {
    Call c;
    c.context = &context;
    c.window = "main";
    c.command = "startup_open";
    std::string body;
    shell::Responder respond = [&](Result<shell::Reply> r) { body = shell::to_wire(r).body; };
    invoke_dispatch(table, c, respond);
    return body;
  };
  EXPECT_EQ(startup_open(), R"({"dir":")" + folder + R"(","select":null,"action":"open"})");
  EXPECT_EQ(startup_open(), "null");

  // A later start reaches this instance; the main page gets "open-path" and comes forward.
  ASSERT_TRUE(hand_off_open_path((root_ / "file.txt").string(), OpenAction::View));
  {
    std::lock_guard lock(host.mu);
    ASSERT_EQ(host.emitted.size(), 1u);
    EXPECT_EQ(host.emitted[0].window, "main");
    EXPECT_EQ(host.emitted[0].event, "open-path");
    EXPECT_EQ(host.emitted[0].payload["dir"], root_.string());
    EXPECT_EQ(host.emitted[0].payload["select"], "file.txt");
    EXPECT_EQ(host.emitted[0].payload["action"], "view");
  }
  EXPECT_TRUE(host.logged("present main"));

  // The close guard is in place and reads the program's flags.
  ASSERT_TRUE(host.window_events);
  EXPECT_TRUE(host.window_events({shell::WindowEvent::Kind::CloseRequested, "main"}));
  (*states.get<ShellFlags>())->set_recording_status(ojson{{"phase", "recording"}});
  EXPECT_FALSE(host.window_events({shell::WindowEvent::Kind::CloseRequested, "main"}));

  // Confirm windows are open for questions now.
  host.refuse_windows = true;
  EXPECT_EQ(
      std::async(std::launch::async,
                 [&] { return confirm_service(states, host)->ask(std::nullopt, "t", "b", false); })
          .get(),
      std::nullopt);
  EXPECT_TRUE(host.logged("open confirm-1"));
}

TEST_F(SetupTest, AMissingDataFolderDoesNotStopTheStart) {
  // The configuration folder cannot be made: a file stands in its place.
  write(root_ / "config", "not a folder");
  testing::WindowHost host;
  ManagedStates states;
  std::vector<std::string> args{"/usr/bin/tarnwright"};
  ASSERT_TRUE(app_setup(host, states, args));
  settle_operation_log(states);
  EXPECT_EQ(take_pending_start_request(states), std::nullopt);
}

// Another program of the suite holds settings.lock (from a process of its own) while this one
// starts: the set-up, run on the thread marked as the main thread, still returns at once and
// nothing waits there.
std::atomic<int> g_main_thread_waits{0};

TEST_F(SetupTest, AHeldSettingsLockDoesNotHoldUpTheStart) {
  const auto data_dir = root_ / "config" / "tarnwright";
  write(data_dir / "settings.json", R"({"explorerMenu":{"on":true,"lang":"en"}})");
  const std::string lock_path = (data_dir / "settings.lock").string();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &fl) != 0) _exit(1);
    (void)!::write(ready[1], "L", 1);
    for (;;) pause();  // holds the lock until it is killed
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other process could not take the lock";
  close(ready[0]);

  testing::WindowHost host;
  host.add_window("main");
  ManagedStates states;
  states.manage(std::make_shared<AppState>());
  states.manage(std::make_shared<ShellFlags>());
  auto previous = set_thread_check_failure([](const char*) { ++g_main_thread_waits; });
  std::promise<bool> set_up;
  auto done = set_up.get_future();
  std::thread main_thread([&] {
    mark_main_thread();
    std::vector<std::string> args{"/usr/bin/tarnwright"};
    set_up.set_value(app_setup(host, states, args).has_value());
  });
  const bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  main_thread.join();
  unmark_main_thread();
  set_thread_check_failure(previous);

  EXPECT_TRUE(in_time) << "the set-up waited for the settings lock";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(g_main_thread_waits, 0);
}

}  // namespace
}  // namespace tw::app
