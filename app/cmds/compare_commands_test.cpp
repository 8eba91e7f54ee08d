#include "app/cmds/compare_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/cmds/main_table.h"
#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/main/setup.h"
#include "app/prompts/prompts.h"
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
  // The page reads the tag first, then the shape's keys in their order.
  const auto wire = call_wire("ed_diff_text", {{"left", dir_ / "a.txt"},
                                               {"right", dir_ / "b.txt"},
                                               {"ignoreCase", false},
                                               {"ignoreSpace", false}});
  EXPECT_EQ(wire.body,
            R"({"type":"text","rows":[{"kind":"equal","leftNo":1,"left":"one","rightNo":1,)"
            R"("right":"one"},{"kind":"changed","leftNo":2,"left":"two","rightNo":2,"right":"TWO"}],)"
            R"("bytesIdentical":false,"linesEqual":false,"leftEncoding":"UTF-8",)"
            R"("rightEncoding":"UTF-8","eolDiffers":false,"leftLines":2,"rightLines":2,"added":0,)"
            R"("removed":0,"changed":1,"approximate":false})");
  tw::testing::write_text(dir_ / "c.bin", std::string("a\0b", 3));
  const auto binary_wire = call_wire("ed_diff_text", {{"left", dir_ / "a.txt"},
                                                      {"right", dir_ / "c.bin"},
                                                      {"ignoreCase", false},
                                                      {"ignoreSpace", false}});
  EXPECT_TRUE(binary_wire.body.starts_with(R"({"type":"binary","reason":")")) << binary_wire.body;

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
  // The answers' keys in the order the page reads them.
  EXPECT_EQ(call_wire("ocr_text_diff", {{"before", "a"}, {"after", "b"}}).body,
            R"({"sides":[[{"text":"a","changed":true}],[{"text":"b","changed":true}]],)"
            R"("lines":[{"beforeStart":0,"beforeCount":1,"afterStart":0,"afterCount":1}]})");
  EXPECT_EQ(call_wire("ocr_text_diff", {{"before", ""}, {"after", ""}}).body,
            R"({"sides":[[],[]],"lines":[]})");
  EXPECT_EQ(call_wire("ed_diff_binary", {{"left", dir_ / "a.txt"}, {"right", dir_ / "b.txt"}}).body,
            R"({"leftSize":8,"rightSize":8,"identical":false,"firstDiff":4,)"
            R"("ranges":[{"start":4,"len":3}],"rangesTruncated":false,"differingBytes":3,)"
            R"("cancelled":false,"incomplete":null})");
}

// Only regular files are compared byte by byte: a device, a pipe or a folder is refused at once
// with the path in the text, never read without end.
TEST_F(CompareCommands, ByteCompareRefusesWhatIsNoRegularFile) {
  tw::testing::write_text(dir_ / "a.txt", "a");
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string left, right, refused;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/urandom", "/dev/zero"},
      {dir_ / "a.txt", fifo, fifo},
      {fifo, dir_ / "a.txt", fifo},
      {dir_ / "a.txt", dir_.path(), dir_.path()},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const json answer = call("ed_diff_binary", {{"left", c.left}, {"right", c.right}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.left;
    EXPECT_EQ(answer, fmt::format(kCompareNotRegularText, c.refused)) << c.left;
  }
  // A compare still running (one that was not refused) is stopped before the next test.
  call("ed_diff_cancel", json::object());
}

// A byte compare of two large files, started from the main window on a thread of the test; it
// answers once it ends.
class LongByteCompare {
 public:
  LongByteCompare(shell::CommandEntry& entry, const std::string& dir)
      : left_(dir + "/left.bin"), right_(dir + "/right.bin") {
    // Sparse: reading them both to their ends would take far longer than the test waits.
    for (const auto& path : {left_, right_}) {
      tw::testing::write_text(path, "");
      stdfs::resize_file(path, 64ull << 30);
    }
    answer_ = std::async(std::launch::async, [&entry, this] {
      return testing::call_entry(entry, "ed_diff_binary",
                                 to_json_text(json{{"left", left_}, {"right", right_}}));
    });
    // Once a descriptor on the left file exists, the compare has taken its cancel token.
    for (int i = 0; i < 5000 && !reading(); ++i) std::this_thread::sleep_for(1ms);
  }
  bool reading() const {
    for (const auto& fd : stdfs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (stdfs::read_symlink(fd.path(), ec) == stdfs::path(left_)) return true;
    }
    return false;
  }
  // The answer, when it comes within `limit`.
  std::optional<json> answer(std::chrono::seconds limit) {
    if (answer_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    const auto wire = answer_.get();
    return wire.status == 200 ? json::parse(wire.body) : json(wire.body);
  }

 private:
  std::string left_, right_;
  std::future<shell::WireResponse> answer_;
};

// The host tells of a window that is gone, as the shell does.
class WindowEventHost : public testing::RecordingHost {
 public:
  void set_window_event_handler(shell::WindowEventHandler handler) override {
    handler_ = std::move(handler);
  }
  void destroyed(std::string label) { window_gone().gone(label); }

 private:
  shell::WindowEventHandler handler_;
};

TEST_F(CompareCommands, LongByteCompareEndsOnCancelAndWhenItsWindowIsGone) {
  {
    LongByteCompare compare(entry_, dir_.path());
    ASSERT_TRUE(compare.reading());
    EXPECT_EQ(call("ed_diff_cancel", json::object()), nullptr);
    const auto answer = compare.answer(5s);
    ASSERT_TRUE(answer) << "the compare went on after its cancel";
    EXPECT_EQ((*answer)["cancelled"], true) << *answer;
    EXPECT_EQ((*answer)["identical"], false);
  }
  {
    // The program's prompts stay on the fixture's host, which outlives this one.
    (void)prompt_broker(entry_.states(), host_);
    WindowEventHost events;
    install_close_guard(events, entry_.states());
    follow_window_ends(events, entry_.states());
    LongByteCompare compare(entry_, dir_.path());
    ASSERT_TRUE(compare.reading());
    events.destroyed("main");
    const auto answer = compare.answer(5s);
    // Stopped here so that a compare which did not end does not outlive the test.
    call("ed_diff_cancel", json::object());
    ASSERT_TRUE(answer) << "the compare went on after its window was gone";
    EXPECT_EQ((*answer)["cancelled"], true) << *answer;
  }
  // A window that comes back under the label compares again.
  tw::testing::write_text(dir_ / "a", "x");
  EXPECT_EQ(call("ed_diff_binary", {{"left", dir_ / "a"}, {"right", dir_ / "a"}})["identical"],
            true);
}

// The job's cancel reaches the walks and the reads of the pairs through its token.
TEST_F(CompareCommands, FolderCompareCancelsThroughTheJobsToken) {
  for (int i = 0; i < 50; ++i)
    for (const auto& root : {left_, right_})
      tw::testing::write_text(root + fmt::format("/f{:02}", i), std::string(1000, 'x'));
  // Cancelled before its work starts: the work sees the raised token at once.
  json done = run_command(compare_command_rows(), "run_folder_compare", args(true), true);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["data"]["cancelled"], true);
  EXPECT_EQ(done["data"]["complete"], false);
  EXPECT_EQ(done["data"]["items"], json::array());
}

// The exact text of the folder compare's answer: same rows are only counted, the rest listed in
// order; identical only when complete, without issues and every same row proven by content.
TEST(FolderCompareData, ExactTexts) {
  using compare::CompareRow;
  using compare::CompareVerdict;
  CompareRow proven;
  proven.rel = "a";
  proven.verified = true;
  CompareRow newer;
  newer.rel = "b";
  newer.verdict = CompareVerdict::LeftNewer;
  newer.left = compare::CompareSide{5, 1, compare::SideKind::File};
  compare::FolderCompareResult all_proven{{proven}, {}, false, true};
  compare::FolderCompareResult mixed{{proven, newer}, {"左邊 x"}, true, false};
  const struct {
    compare::FolderCompareResult result;
    std::string text;
  } cases[] = {
      {all_proven,
       R"({"byContent":true,"cancelled":false,"complete":true,"counts":{"different":0,)"
       R"("incomplete":0,"leftNewer":0,"onlyLeft":0,"onlyRight":0,"rightNewer":0,"same":1,)"
       R"("sameVerified":1},"identical":true,"issues":[],"items":[],"left":"/l","right":"/r"})"},
      {mixed, R"({"byContent":true,"cancelled":true,"complete":false,"counts":{"different":0,)"
              R"("incomplete":0,"leftNewer":1,"onlyLeft":0,"onlyRight":0,"rightNewer":0,"same":1,)"
              R"("sameVerified":1},"identical":false,"issues":["左邊 x"],"items":[{"left":)"
              R"({"kind":"file","modified":5,"size":1},"reason":null,"rel":"b","right":null,)"
              R"("verdict":"leftNewer","verified":false}],"left":"/l","right":"/r"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(folder_compare_data("/l", "/r", true, c.result).dump(), c.text);
}

}  // namespace
}  // namespace tw::app
