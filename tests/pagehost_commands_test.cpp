// Commands as a page sends them: through the loopback page host to the main program's command
// entry, checking the answers' status and exact texts.
#include <gtest/gtest.h>

#include <string>

#include "tools/pagehost/testing/host_process.h"

namespace {

// One page host process for all tests of this file, stopped at exit.
tw::testing::HostProcess& host() {
  static tw::testing::HostProcess h(TW_PAGEHOST_BIN);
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
