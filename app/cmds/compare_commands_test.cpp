#include "app/cmds/compare_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/cmds/main_table.h"
#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

class CompareCommands : public testing::JobCommandTest {
 protected:
  CompareCommands() {
    stdfs::create_directories(left_);
    stdfs::create_directories(right_);
  }

  // Runs the job command's check and its body without the gate; answers the job-done payload.
  json run(const json& args) {
    return run_command(compare_command_rows(), "run_folder_compare", args);
  }
  json args(bool by_content, json exclude = json::array()) {
    return {{"left", left_}, {"right", right_}, {"byContent", by_content}, {"exclude", exclude}};
  }
  json call(const std::string& command, const json& body) {
    const auto wire = call_wire(command, body);
    return wire.status == 200 ? json::parse(wire.body) : json(wire.body);
  }

  std::string left_ = dir_ / "L", right_ = dir_ / "R";
};

TEST_F(CompareCommands, IdenticalOnlyAfterAContentCompare) {
  for (const auto& root : {left_, right_}) {
    stdfs::create_directories(root + "/sub");
    tw::testing::write_text(root + "/sub/a.txt", "same");
    stdfs::last_write_time(root + "/sub/a.txt", stdfs::file_time_type::clock::now() - 1h);
  }
  json quick = run(args(false));
  EXPECT_EQ(quick["ok"], true);
  EXPECT_EQ(quick["kind"], "compare");
  const json& data = quick["data"];
  EXPECT_EQ(data["identical"], false);
  EXPECT_EQ(data["counts"]["same"], 2);
  EXPECT_EQ(data["counts"]["sameVerified"], 1);
  EXPECT_EQ(data["items"], json::array());
  EXPECT_EQ(data["left"], left_);

  json full = run(args(true));
  EXPECT_EQ(full["data"]["identical"], true);
  EXPECT_EQ(full["data"]["counts"]["sameVerified"], 2);
}

TEST_F(CompareCommands, ItemsMasksAndProgress) {
  tw::testing::write_text(right_ + "/new.txt", "r");
  tw::testing::write_text(left_ + "/a.TMP", "x");
  json done = run(args(false, {"*.tmp"}));
  const json& data = done["data"];
  ASSERT_EQ(data["items"].size(), 1u);
  EXPECT_EQ(data["items"][0]["rel"], "new.txt");
  EXPECT_EQ(data["items"][0]["verdict"], "onlyRight");
  EXPECT_EQ(data["items"][0]["left"], nullptr);
  EXPECT_EQ(data["items"][0]["right"]["kind"], "file");
  EXPECT_EQ(data["counts"]["onlyRight"], 1);
  EXPECT_EQ(data["identical"], false);
  bool last_reported = false;
  std::lock_guard lock(host_.mu);
  for (const auto& e : host_.events)
    if (e.name == "job-progress") {
      const auto p = json::parse(e.payload_json)["progress"];
      last_reported = p["filesDone"] == 1 && p["filesTotal"] == 1 && p["current"] == "new.txt";
    }
  EXPECT_TRUE(last_reported);
}

TEST_F(CompareCommands, RefusalsAndArgumentErrors) {
  tw::testing::write_text(dir_ / "file", "x");
  stdfs::create_directory_symlink(right_, dir_ / "link");
  for (const auto& [l, r] : {std::pair{dir_ / "file", right_},
                             {left_, dir_ / "missing"},
                             {left_, dir_ / "link"},
                             {left_, dir_ / "a.zip>/d"}}) {
    json done = run({{"left", l}, {"right", r}, {"byContent", false}, {"exclude", json::array()}});
    EXPECT_EQ(done["ok"], false) << r;
    EXPECT_EQ(done["error"], kFolderCompareNotFoldersText) << r;
  }
  json remote = run(
      {{"left", left_}, {"right", "sftp://h/x"}, {"byContent", false}, {"exclude", json::array()}});
  EXPECT_EQ(remote["ok"], false);
  EXPECT_EQ(remote["error"], kFolderCompareRemoteText);

  EXPECT_EQ(run({{"left", left_}, {"right", right_}, {"byContent", false}, {"exclude", nullptr}}),
            "invalid args `exclude` for command `run_folder_compare`: invalid type: null, "
            "expected a sequence");
  EXPECT_TRUE(run({{"left", left_}, {"right", right_}, {"exclude", json::array()}})
                  .get<std::string>()
                  .find("byContent") != std::string::npos);
}

TEST_F(CompareCommands, FileDiffCommands) {
  tw::testing::write_text(dir_ / "a.txt", "one\ntwo\n");
  tw::testing::write_text(dir_ / "b.txt", "one\nTWO\n");
  json text = call("ed_diff_text", {{"left", dir_ / "a.txt"},
                                    {"right", dir_ / "b.txt"},
                                    {"ignoreCase", true},
                                    {"ignoreSpace", false}});
  EXPECT_EQ(text["type"], "text");
  EXPECT_EQ(text["linesEqual"], true);

  json binary = call("ed_diff_binary", {{"left", dir_ / "a.txt"}, {"right", dir_ / "b.txt"}});
  EXPECT_EQ(binary["differingBytes"], 3);
  EXPECT_EQ(binary["firstDiff"], 4);
  // A cancel that came before the compare started does not stop it.
  EXPECT_EQ(call("ed_diff_cancel", json::object()), nullptr);
  binary = call("ed_diff_binary", {{"left", dir_ / "a.txt"}, {"right", dir_ / "b.txt"}});
  EXPECT_EQ(binary["cancelled"], false);

  EXPECT_EQ(call("ed_diff_text", {{"left", "sftp://h/a"},
                                  {"right", dir_ / "b.txt"},
                                  {"ignoreCase", true},
                                  {"ignoreSpace", false}}),
            kRemoteRefusalText);
  EXPECT_EQ(call("ed_diff_binary", {{"left", dir_ / "a.txt"}, {"right", " ftp://h/b"}}),
            kRemoteRefusalText);

  json ocr = call("ocr_text_diff", {{"before", "ab\ncd"}, {"after", "ab\nxd"}});
  EXPECT_EQ(ocr["lines"], json::parse(R"([{"beforeStart":1,"beforeCount":1,"afterStart":1,)"
                                      R"("afterCount":1}])"));
}

}  // namespace
}  // namespace tw::app
