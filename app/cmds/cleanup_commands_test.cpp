/*
 * Runs the photo cleaning job, the two scans and the system report, and checks what reaches the
 * page, the disk and the undo journal. Most photo cases call the command without the gate. The
 * scans are wrapped in jobs around a fake home's environment, because their commands would measure
 * the real one. The gate's refusal and the system report go through the page's entry instead.
 */
#include "app/cmds/cleanup_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/cmds/main_table.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/photo_clean_job.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/testing/job_harness.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/cleanup/scans.h"
#include "core/cleanup/test_home.h"
#include "core/journal/journal.h"
#include "core/photoclean/photoclean.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

class CleanupCommands : public testing::JobCommandTest {
 protected:
  // Runs a command's check and its job, without the gate.
  json direct(const std::string& command, const json& args, bool cancel_first = false) {
    std::vector<CommandRow> rows = photo_clean_command_rows();
    // The temporary vector lasts for the whole loop, so its rows can be moved out.
    for (auto& row : cleanup_command_rows()) rows.push_back(std::move(row));
    return run_command(rows, command, args, cancel_first);
  }

  // A journal that cannot be read gives an empty list, so a test that wants a record checks the
  // size before it looks at the first one.
  std::vector<journal::Record> journal_records() {
    auto j = journal::journal_read(journal::journal_path(config_ / "tarnwright"));
    return j ? j->records : std::vector<journal::Record>{};
  }

  // Needs ImageMagick's convert at this path; the extension of the name picks the format. The
  // ASSERT leaves only this helper, so after a failure the calling test goes on, already marked as
  // failed.
  void make_photo(const std::string& path) {
    tw::testing::Child child("/usr/bin/convert", {"-size", "4x4", "xc:white", path},
                             tw::testing::environment_with({}));
    ASSERT_EQ(child.wait(30s), 0) << child.output();
  }
};

TEST_F(CleanupCommands, PhotoCleanCopiesAndRecordsThem) {
  make_photo(dir_ / "a.jpg");
  make_photo(dir_ / "b.png");
  tw::testing::write_text(dir_ / "notes.txt", "text");
  // Neither of the two folders exists yet, and the destination is passed with a trailing slash
  // that the answer must have dropped.
  const std::string out = dir_ / "out/deeper";
  json done = direct("run_photo_clean",
                     {{"sources", {dir_ / "a.jpg", dir_ / "notes.txt", dir_ / "gone.jpg",
                                   dir_ / "b.png"}},
                      {"dest", out + "/"}});
  EXPECT_EQ(done["kind"], "photo-clean");
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["data"]["dest"], out);
  EXPECT_EQ(done["data"]["count"], 2);
  // The errors keep the order of the sources, and a bad source does not stop those after it: b.png
  // comes last and is still copied.
  ASSERT_EQ(done["data"]["errors"].size(), 2u);
  EXPECT_EQ(done["data"]["errors"][0], "notes.txt: " + std::string(photoclean::kUnsupportedText));
  EXPECT_TRUE(done["data"]["errors"][1].get<std::string>().starts_with("gone.jpg: 無法讀取:"));
  EXPECT_TRUE(stdfs::exists(out + "/a.jpg"));

  const auto records = journal_records();
  // One job leaves one record that covers both copies, so a single undo can take them back
  // together.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].label, "製作 2 個沒有拍攝資訊的副本");
  const auto* copy = std::get_if<journal::act::Copy>(&records[0].action.kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created, (std::vector<std::string>{out + "/a.jpg", out + "/b.png"}));

  // Progress names each file as it starts, counting from 0.
  std::vector<std::pair<std::string, int>> progress;
  for (const auto& [name, payload] : events())
    if (name == "job-progress")
      progress.emplace_back(payload["progress"]["current"], payload["progress"]["filesDone"]);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<std::string, int>{"a.jpg", 0}));
}

TEST_F(CleanupCommands, PhotoCleanWithoutCopiesWritesNoRecord) {
  // The second row fails twice: x.gif holds only a header and y.jpg is never made. The third is
  // cancelled before it starts and so reports no error at all.
  const struct {
    json sources;
    bool cancel;
    std::size_t errors;
  } cases[] = {
      {json::array(), false, 0},
      {{dir_ / "x.gif", dir_ / "y.jpg"}, false, 2},
      {{dir_ / "x.gif"}, true, 0},  // cancelled before the first source
  };
  tw::testing::write_text(dir_ / "x.gif", "GIF89a");
  for (const auto& c : cases) {
    // Removed before each row, so that the check at the end of the loop proves this run made the
    // folder, even with nothing to copy.
    stdfs::remove_all(dir_ / "dest");
    const json done = direct("run_photo_clean", {{"sources", c.sources}, {"dest", dir_ / "dest"}},
                             c.cancel);
    EXPECT_EQ(done["ok"], true) << c.sources;
    EXPECT_EQ(done["cancelled"], c.cancel);
    EXPECT_EQ(done["data"]["count"], 0);
    EXPECT_EQ(done["data"]["errors"].size(), c.errors);
    // Only the rows without errors have a fixed text to compare.
    if (c.errors == 0) {
      EXPECT_EQ(done["data"].dump(),
                R"({"count":0,"dest":")" + (dir_ / "dest") + R"(","errors":[]})");
    }
    EXPECT_TRUE(stdfs::is_directory(dir_ / "dest"));
  }
  EXPECT_TRUE(journal_records().empty());
}

TEST_F(CleanupCommands, PhotoCleanRefusals) {
  tw::testing::write_text(dir_ / "file", "");
  const std::string settings = config_ / "tarnwright";
  stdfs::create_directories(settings);
  // In the last row "file" is a regular file, so no folder can be made below it.
  const struct {
    json sources;
    std::string dest;
    std::string error;
  } cases[] = {
      {{"sftp://h/a.jpg"}, dir_.path(), std::string(kRemoteRefusalText)},
      {{dir_ / "a.zip>/p.jpg"}, dir_.path(), std::string(kRemoteRefusalText)},
      {{dir_ / "a.jpg"}, " sftp://h/out", std::string(kRemoteRefusalText)},
      {{dir_ / "a.jpg"}, settings + "/copies", std::string(kSettingsFolderText)},
      {{dir_ / "a.jpg"}, dir_ / "file/sub", std::string(kMakeFolderFailedText)},
  };
  for (const auto& c : cases) {
    const json done = direct("run_photo_clean", {{"sources", c.sources}, {"dest", c.dest}});
    EXPECT_EQ(done["ok"], false) << c.dest;
    // Only the start is compared, since a message may go on after the fixed text.
    EXPECT_TRUE(done["error"].get<std::string>().starts_with(c.error)) << done["error"];
  }
  // The refusal has to come before the destination folder is made.
  EXPECT_FALSE(stdfs::exists(settings + "/copies"));
  EXPECT_EQ(direct("run_photo_clean", {{"sources", "x"}, {"dest", "/tmp"}}),
            "invalid args `sources` for command `run_photo_clean`: invalid type: string, "
            "expected a sequence");
  // Through the page's entry, the gate refuses a remote source before the command.
  EXPECT_EQ(testing::call_entry(entry_, "run_photo_clean",
                                R"({"sources":["sftp://h/a.jpg"],"dest":"/tmp"})")
                .body,
            gate::kRefusedText);
}

TEST_F(CleanupCommands, ScanJobsOverAFakeHome) {
  cleanup::testing::FakeHome h;
  // A file of exactly the minimum size is enough for Big to be listed; the small cache files below
  // must not add a second folder.
  cleanup::testing::FakeHome::file(h / ".config/Big/x", cleanup::kAppDataMinBytes);
  cleanup::testing::FakeHome::file(h / ".cache/pip/wheels/w", 1000);
  cleanup::testing::FakeHome::file(h / ".cache/thumbnails/large/t.png", 10);
  const auto env = h.env();

  // The lambda borrows env, which lives until the end of the test, past the job's end.
  json done = run_job("appdata", JobWork([&](JobContext& ctx) -> Result<json> {
                        return appdata_scan_data(ctx, env);
                      }));
  EXPECT_EQ(done["data"]["cancelled"], false);
  ASSERT_EQ(done["data"]["folders"].size(), 1u);
  EXPECT_EQ(done["data"]["folders"][0]["rel"], "~/.config/Big");

  done = run_job("winjunk", JobWork([&](JobContext& ctx) -> Result<json> {
                   return winjunk_scan_data(ctx, env);
                 }));
  std::map<std::string, json> items;
  // Keyed by id so that the catalogue's order does not matter. The contains check comes first
  // because operator[] would add an empty entry for a missing id.
  for (const auto& it : done["data"]["items"]) items[it["id"]] = it;
  ASSERT_TRUE(items.contains("pip"));
  EXPECT_EQ(items["pip"]["kind"], "maybe");
  EXPECT_EQ(items["pip"]["children"][0]["path"], h / ".cache/pip/wheels");
  EXPECT_EQ(items["pip"]["bytes"], 1000);
  EXPECT_EQ(items["thumbnails"]["bytes"], 10);
  // Nothing was made for this id, and an entry with nothing on disk is left out.
  EXPECT_FALSE(items.contains("firefox"));

  // Only the catalogue scan sets a total, so an event with one above 0 must come from it and not
  // from the first job.
  bool counted = false;
  for (const auto& [name, payload] : events())
    if (name == "job-progress" && payload["progress"]["filesTotal"] > 0) counted = true;
  EXPECT_TRUE(counted);
}

// The values depend on the machine, so the test settles for the system's name, some memory and a
// list of processes.
TEST_F(CleanupCommands, SystemReportThroughTheEntry) {
  const auto answer = testing::call_entry(entry_, "sys_report");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json r = json::parse(answer.body);
  EXPECT_EQ(r["os"], "Linux");
  EXPECT_GT(r["memTotal"], 0);
  EXPECT_TRUE(r["procs"].is_array());
}

}  // namespace
}  // namespace tw::app
