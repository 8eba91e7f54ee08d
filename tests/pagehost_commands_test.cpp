// Commands as a page sends them: through the loopback page host to the main program's command
// entry, checking the answers' status and exact texts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One page host process for all tests of this file, stopped at exit.
class PageHost {
 public:
  PageHost() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(TW_PAGEHOST_BIN), nullptr};
    if (posix_spawn(&pid_, TW_PAGEHOST_BIN, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=(\w+)$)"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~PageHost() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  bool ready() const { return port_ > 0; }

  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer call(const std::string& command, const std::string& body = "{}",
              const std::string& window = "", const std::string& type = "application/json") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    httplib::Headers headers = {{"X-Tw-Token", token_}};
    if (!window.empty()) headers.emplace("X-Tw-Window", window);
    auto r = client.Post("/ipc/" + command, headers, body, type.c_str());
    if (!r) return {};
    return {r->status, r->body};
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

PageHost& host() {
  static PageHost h;
  return h;
}

const std::string kRefused = "此操作不支援所選的來源或目的地。";

TEST(CommandsThroughPageHost, Answers) {
  ASSERT_TRUE(host().ready());
  struct Case {
    std::string command;
    std::string body;
    int status;
    std::string answer;
    std::string window = "";
  };
  const Case cases[] = {
      {"is_debug_build", "{}", 200, "false"},
      // Names are matched exactly and reported as sent.
      {"List_dir", "{}", 400, "Command List_dir not found"},
      {"list_dir%20", "{}", 400, "Command list_dir  not found"},
      {"mac_permissions", "{}", 400, "Command mac_permissions not found"},
      // Argument reading.
      {"video_subtitle_prepare_cancel", "{}", 400,
       "invalid args `jobId` for command `video_subtitle_prepare_cancel`: command "
       "video_subtitle_prepare_cancel missing required key jobId"},
      {"video_subtitle_prepare_cancel", R"({"jobId": 5})", 400,
       "invalid args `jobId` for command `video_subtitle_prepare_cancel`: invalid type: integer "
       "`5`, expected a string"},
      {"video_subtitle_prepare_cancel", R"({"jobId": "unknown", "extra": 1})", 200, "null"},
      {"cancel_list", R"({"panel": "0:0"})", 200, "false"},
      {"cancel_list", R"({"panel": 1.5})", 400,
       "invalid args `panel` for command `cancel_list`: invalid type: floating point `1.5`, "
       "expected a string"},
      // The gate answers before the handler runs.
      {"stat_path", "{}", 400, kRefused},
      {"stat_path", R"({"path": "sftp://host/x"})", 400, kRefused},
      {"stat_path", R"({"path": "relative/x"})", 400, kRefused},
      {"stat_path", R"({"path": "/nonexistent-tw-path"})", 400,
       "No such file or directory (os error 2)"},
      // Windows other than "main" reach only their pages' commands.
      {"cancel_list", R"({"panel": "0:0"})", 200, "false", "viewer-1"},
      {"run_command", R"({"path": "/tmp"})", 400,
       "Command run_command is not allowed in window viewer-1", "viewer-1"},
      {"confirm_ready", "{}", 400, "Command confirm_ready is not allowed in window rdp-ask-1",
       "rdp-ask-1"},
  };
  for (const auto& c : cases) {
    auto a = host().call(c.command, c.body, c.window);
    EXPECT_EQ(a.status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(a.body, c.answer) << c.command << " " << c.body;
  }
  // Raw bytes for a gated command are refused; for another they fail the argument read.
  EXPECT_EQ(host().call("stat_path", "\x01", "", "application/octet-stream").body, kRefused);
  EXPECT_EQ(host().call("cancel_list", "\x01", "", "application/octet-stream").body,
            "invalid args `panel` for command `cancel_list`: command cancel_list expected a value "
            "for key panel but the IPC call used a bytes payload");
}

}  // namespace
