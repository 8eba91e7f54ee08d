// `run_zip` through the main program's command entry, on real folders: free names, the password
// rule, the format names, and moving the sources into the archive with its check and undo record.
#include "app/cmds/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cmds/job_guards.h"
#include "app/cmds/main_table.h"
#include "app/cmds/seams.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

using testing::quoted;

class CompressCommand : public ::testing::Test {
 protected:
  CompressCommand() : entry_(command_table(Program::tarnwright), host_, {}) {
    (*entry_.states().get<AppState>())->data_dir = data_dir();
    (void)start_operation_log(entry_.states(), data_dir());
    stdfs::create_directories(src() + "/docs");
    write_text(src() + "/docs/a.txt", "a");
    write_text(src() + "/b.txt", "bb");
  }
  std::string data_dir() const { return config_ / "tarnwright"; }
  // Below the data home, so that the home trash takes the moved sources.
  std::string src() const { return work_ / "src"; }
  std::string out(std::string_view name) const { return work_ / name; }
  std::vector<journal::Record> journal() const {
    auto read = journal::journal_read(journal::journal_path(data_dir()));
    return read ? read->records : std::vector<journal::Record>{};
  }
  std::vector<json> events(std::string_view name) { return testing::events_named(host_, name); }
  // Starts the job and answers its job-done payload.
  json run(const std::vector<std::string>& sources, const std::string& dest,
           std::string_view extra = "") {
    json args = {{"sources", sources}, {"destZip", dest}};
    std::string body = args.dump();
    body.pop_back();
    body += std::string(extra) + "}";
    return testing::run_gated_job(entry_, host_, "run_zip", body);
  }

  tw::testing::TempDir config_, data_home_;
  tw::testing::ScopedEnv xdg_config_{"XDG_CONFIG_HOME", config_.path().c_str()};
  tw::testing::ScopedEnv xdg_data_{"XDG_DATA_HOME", data_home_.path().c_str()};
  tw::testing::TempDir work_{data_home_.path()};
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(CompressCommand, TakenNamesGetTheNextFreeNumberAndAnUndoRecord) {
  write_text(out("a.zip"), "old");
  write_text(out("t.tar.gz"), "old");
  json done = run({src() + "/docs", src() + "/b.txt"}, out("a.zip"), R"(,"format":"zip")");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["kind"], "zip");
  EXPECT_EQ(done["data"], json({{"zip", out("a (2).zip")}}));
  EXPECT_EQ(read_text(out("a.zip")), "old");
  const auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.back().label, "壓縮成 a (2).zip");
  EXPECT_EQ(std::get<journal::act::Copy>(records.back().action.kind).created,
            std::vector<std::string>{out("a (2).zip")});

  done = run({src() + "/b.txt"}, out("t.tar.gz"), R"(,"format":"tar.gz")");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["data"]["zip"], out("t (2).tar.gz"));
}

TEST_F(CompressCommand, PasswordsOnlyForZipAnd7zAndFormatNamesAsTheyStand) {
  struct Case {
    std::string format, password, name;
    bool ok;
    std::string magic;  // the first bytes of what was written
  } cases[] = {
      {"tar", "pw", "c1.tar", false, ""},
      {"tar", "", "c2.tar", true, ""},            // an empty password is none
      {"ZIP", "", "c3.zip", true, "PK\x03\x04"},  // not "zip" itself, still a zip
      {"ZIP", "", "c3.tar", false, ""},           // a zip is never written under ".tar"
      {"ZIP", "pw", "c4.zip", false, ""},
      {"zip", "pw", "c5.zip", true, "PK\x03\x04"},
      {"gz", "", "c6.gz", false, ""},  // a folder among the sources
      {"7z", "", "c7.7z", true, "7z\xBC\xAF"},
      {"7z", "pw", "c8.7z", true, "7z\xBC\xAF"},
  };
  for (const auto& c : cases) {
    std::string extra = R"(,"format":)" + quoted(c.format);
    if (!c.password.empty()) extra += R"(,"password":)" + quoted(c.password);
    json done = run({src() + "/docs", src() + "/b.txt"}, out(c.name), extra);
    ASSERT_EQ(done["ok"].get<bool>(), c.ok) << c.format << " " << done.dump();
    if (!c.ok) {
      EXPECT_FALSE(stdfs::exists(out(c.name))) << c.name;
      continue;
    }
    if (!c.magic.empty()) {
      EXPECT_EQ(read_text(out(c.name)).substr(0, 4), c.magic) << c.name;
    }
  }
  json refused = run({src() + "/b.txt"}, out("r.tar"), R"(,"format":"tar","password":"x")");
  EXPECT_EQ(refused["error"], std::string(kPasswordRuleText));
  refused = run({src() + "/b.txt"}, out("m.zip"), R"(,"password":"x","moveSources":true)");
  EXPECT_EQ(refused["error"], std::string(kPasswordRuleText));
  EXPECT_TRUE(stdfs::exists(src() + "/b.txt"));

  // The settings folder is never where an archive goes.
  stdfs::create_directories(data_dir());
  refused = run({src() + "/b.txt"}, data_dir() + "/x.zip");
  ASSERT_TRUE(refuse_settings_destination(fs::Place::parse(data_dir() + "/x.zip")));
  EXPECT_EQ(refused["error"],
            std::string(*refuse_settings_destination(fs::Place::parse(data_dir() + "/x.zip"))));
}

// Archives are opened by their names: a name that says another kind of archive than the format
// is refused before anything is written or moved (the rows are the page's too).
TEST(ArchiveNames, FitTheFormat) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/testdata/paths/archive_names.json");
  std::stringstream text;
  text << in.rdbuf();
  const json rows = json::parse(text.str());
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    ASSERT_EQ(row["fn"], "archive_name_fits_format") << row.dump();
    const std::string path = row["input"][0];
    const std::string format = row["input"][1];
    EXPECT_EQ(archive_name_fits_format(path, format), row["expected"].get<bool>()) << row.dump();
  }
  // A format name the writers do not know writes a zip, and so does none.
  EXPECT_TRUE(archive_name_fits_format("/o/a.zip", std::nullopt));
  EXPECT_FALSE(archive_name_fits_format("/o/a.7z", std::nullopt));
  EXPECT_FALSE(archive_name_fits_format("/o/a.7z", "7Z"));
}

TEST_F(CompressCommand, ANameOfAnotherFormatIsNeverWritten) {
  struct Case {
    std::string extra, name, error;
  } cases[] = {
      {R"(,"format":"zip")", "x.7z", "壓縮檔名稱的副檔名與 ZIP 格式不符"},
      {"", "y.7z", "壓縮檔名稱的副檔名與 ZIP 格式不符"},
      {R"(,"format":"7z","password":"pw")", "z.zip", "壓縮檔名稱的副檔名與 7Z 格式不符"},
      {R"(,"format":"tar.gz","moveSources":true)", "w.gz", "壓縮檔名稱的副檔名與 TAR.GZ 格式不符"},
  };
  for (const auto& c : cases) {
    json done = run({src() + "/docs", src() + "/b.txt"}, out(c.name), c.extra);
    EXPECT_FALSE(done["ok"].get<bool>()) << c.name;
    EXPECT_EQ(done["error"], c.error) << c.name;
    EXPECT_FALSE(stdfs::exists(out(c.name))) << c.name;
  }
  EXPECT_TRUE(stdfs::exists(src() + "/b.txt"));
  EXPECT_TRUE(stdfs::exists(src() + "/docs/a.txt"));
  EXPECT_TRUE(journal().empty());

  // The same name in its own format is written.
  json done = run({src() + "/docs", src() + "/b.txt"}, out("x.7z"), R"(,"format":"7z")");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(read_text(out("x.7z")).substr(0, 4), "7z\xBC\xAF");
}

TEST_F(CompressCommand, MovingSourcesAfterTheCheckWithOneBatchRecord) {
  json done = run({src() + "/docs", src() + "/b.txt"}, out("m.zip"), R"(,"moveSources":true)");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["data"]["zip"], out("m.zip"));
  EXPECT_TRUE(done["data"]["journalId"].is_number());
  EXPECT_FALSE(done["data"].contains("errors"));
  EXPECT_FALSE(stdfs::exists(src() + "/docs"));
  EXPECT_FALSE(stdfs::exists(src() + "/b.txt"));
  const auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.back().label, "壓縮成 m.zip 並刪除原檔");
  const auto& batch = std::get<journal::act::Batch>(records.back().action.kind);
  ASSERT_EQ(batch.steps.size(), 2u);
  EXPECT_EQ(std::get<journal::act::Copy>(batch.steps[0].kind).created,
            std::vector<std::string>{out("m.zip")});
  auto trashed = std::get<journal::act::Trash>(batch.steps[1].kind).paths;
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{src() + "/b.txt", src() + "/docs"}));
}

TEST_F(CompressCommand, AFailedCheckKeepsTheSourcesAndTheArchive) {
  // A link goes into a tar as a link, which the check does not count as a file.
  stdfs::create_symlink("b.txt", src() + "/link");
  json done = run({src() + "/b.txt", src() + "/link"}, out("k.tar"),
                  R"(,"format":"tar","moveSources":true)");
  ASSERT_FALSE(done["ok"].get<bool>());
  EXPECT_EQ(done["error"], "壓縮檔檢查失敗,原檔沒有刪除:壓縮檔內有 1 個檔案,應有 2 個");
  EXPECT_TRUE(stdfs::exists(out("k.tar")));
  EXPECT_TRUE(stdfs::exists(src() + "/b.txt"));
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal().back().label, "壓縮成 k.tar");
}

}  // namespace
}  // namespace tw::app
