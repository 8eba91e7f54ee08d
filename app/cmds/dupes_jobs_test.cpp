/*
 * Runs the duplicate commands against real files in a temporary folder. The scan goes through its
 * job row and is judged by the finished job's JSON, while the recheck goes through the wire call
 * and is judged by status and body. Together they pin the exact refusal texts, how links are
 * treated, and the difference between a failed job and a refused argument.
 */
#include "app/cmds/dupes_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/cmds/main_table.h"
#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

class DupesCommands : public testing::JobCommandTest {
 protected:
  json direct(const json& args) {
    return run_command(dupes_command_rows(), "run_duplicates", args);
  }
  shell::WireResponse call(const std::string& command, const json& args) {
    return call_wire(command, args);
  }
};

TEST_F(DupesCommands, ScanAndItsRefusals) {
  stdfs::create_directories(dir_ / "d");
  // Two files of four equal bytes: one copy is worth keeping, so the wasted size expected below is
  // 4.
  for (const char* n : {"d/x", "d/y"}) tw::testing::write_text(dir_ / n, "same");
  tw::testing::write_text(dir_ / "file", "f");
  stdfs::create_directory_symlink(dir_ / "d", dir_ / "link");
  stdfs::create_directory_symlink(dir_ / "none", dir_ / "dangling");

  // A link to a folder passes the check (its target is read) and the files count once.
  json done = direct({{"roots", {dir_ / "link", dir_ / "d"}}, {"minSize", 0}});
  ASSERT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["kind"], "duplicates");
  EXPECT_EQ(done["data"]["wasted"], 4);
  EXPECT_EQ(done["data"]["groups"].size(), 1u);

  struct Case {
    json roots;
    std::string error;
  };
  // Roots are checked in order and the first bad one is named: in the last case d passes and
  // dangling is reported, though none is missing too.
  const Case cases[] = {
      {{dir_ / "d", "dav://h/x"}, std::string(kRemoteDuplicatesText)},
      {{dir_ / "file"}, dir_ / "file" + " 不是本機資料夾"},
      {{dir_ / "d", dir_ / "dangling", dir_ / "none"},
       dir_ / "dangling" + " 不是本機資料夾"},
  };
  for (const auto& c : cases) {
    done = direct({{"roots", c.roots}, {"minSize", 1}});
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["error"], c.error);
  }
  // A wrong minSize never becomes a job, so the answer is a plain string and not an object with ok
  // and error.
  for (const json& bad : {json(-1), json(1.5), json("1")})
    EXPECT_TRUE(direct({{"roots", json::array()}, {"minSize", bad}}).is_string()) << bad;
  EXPECT_EQ(direct({{"roots", json::array()}}),
            "invalid args `minSize` for command `run_duplicates`: command run_duplicates missing "
            "required key minSize");
  // An empty root list is a valid scan that finds nothing.
  done = direct({{"roots", json::array()}, {"minSize", 0}});
  EXPECT_EQ(done["data"], (json{{"groups", json::array()}, {"wasted", 0}}));
}

TEST_F(DupesCommands, RecheckAnswersThePage) {
  for (const char* n : {"k", "d"}) tw::testing::write_text(dir_ / n, "same");
  // The file gone was never written. It is refused with its reason while d, still equal to the
  // kept k, is confirmed, so one bad file doesn't spoil its group.
  auto answer = call("dup_recheck", {{"groups", {{{"keep", {dir_ / "k"}}, {"delete", {dir_ / "d", dir_ / "gone"}}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body),
            (json{{"confirmed", {dir_ / "d"}}, {"refused", {dir_ / "gone" + ":已不存在"}}}));
  answer = call("dup_recheck", {{"groups", json::array()}});
  EXPECT_EQ(answer.body, R"({"confirmed":[],"refused":[]})");
  // The remote path stands in the keep list with nothing to delete, and the request is still
  // refused.
  answer = call("dup_recheck", {{"groups", {{{"keep", {"sftp://h/k"}}, {"delete", json::array()}}}}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, kRemoteRefusalText);
  // The missing list is reported under its wire name, delete, although the handler's field is
  // called remove.
  answer = call("dup_recheck", {{"groups", {{{"keep", json::array()}}}}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.body.find("missing field `delete`"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace tw::app
