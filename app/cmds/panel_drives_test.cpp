/*
 * Sends drive and folder-watch commands through a gated entry and checks the status and exact body
 * that a page would get. The fixture builds a new entry for each test from the rows of both
 * command groups, with a recording host behind it. The drive tests read the root of the running
 * machine, so they compare the shape of the answer, not its figures.
 */
#include "app/cmds/panel_drives.h"

#include <gtest/gtest.h>

#include "app/cmds/panel_watch.h"
#include "app/dispatch/dispatcher.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"

namespace tw::app {
namespace {

using testing::call_entry;

CommandTable panel_table() {
  std::vector<CommandRow> rows = panel_drives_command_rows();
  for (auto& row : folder_watch_command_rows()) rows.push_back(std::move(row));
  return *CommandTable::build(std::move(rows));
}

class PanelDrivesTest : public ::testing::Test {
 protected:
  PanelDrivesTest() : entry_(panel_table(), host_, {}) {}

  // Declared before entry_, which is constructed with it: members are built in declaration order
  // and destroyed in reverse.
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(PanelDrivesTest, DrivesAndSpace) {
  auto list = call_entry(entry_, "drives");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(list.body.starts_with(R"([{"path":"/","label":)")) << list.body;

  auto space = parse_json(call_entry(entry_, "drive_space", R"({"root": "/"})").body);
  ASSERT_TRUE(space && space->is_array() && space->size() == 2);
  EXPECT_EQ(call_entry(entry_, "drive_space", R"({"root": "/no/such/place"})").body, "null");
  EXPECT_EQ(call_entry(entry_, "drive_space", "{}").body,
            "invalid args `root` for command `drive_space`: command drive_space missing required "
            "key root");
}

TEST_F(PanelDrivesTest, NetworkDriveRefusalsReachThePage) {
  // The share is written with forward slashes, so it is refused for its form and no server is
  // needed.
  auto bad =
      call_entry(entry_, "netdrive_connect",
                 R"({"unc": "//host/share", "letter": "Z:", "user": null, "password": "pw"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "網路位置要寫成 \\\\主機\\共用名稱");
  auto local = call_entry(entry_, "netdrive_disconnect", R"({"letter": "/"})");
  EXPECT_EQ(local.status, 400);
  EXPECT_EQ(local.body, "/ 不是網路磁碟機,不會中斷它");
}

TEST_F(PanelDrivesTest, WatchDirsAnswersNullAndChecksItsArgument) {
  // A list mixing a local and an sftp path is accepted, as is an empty one; a bare string is not.
  EXPECT_EQ(call_entry(entry_, "watch_dirs", R"({"paths": ["/tmp", "sftp://h/x"]})").body, "null");
  EXPECT_EQ(call_entry(entry_, "watch_dirs", R"({"paths": []})").body, "null");
  EXPECT_EQ(call_entry(entry_, "watch_dirs", R"({"paths": "/tmp"})").status, 400);
}

}  // namespace
}  // namespace tw::app
