#include "app/cmds/checksum_jobs.h"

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

// The commands' checks and their jobs, without the panel gate.
class ChecksumCommands : public testing::JobCommandTest {
 protected:
  json direct(const std::string& command, const json& args) {
    return run_command(checksum_job_command_rows(), command, args);
  }
};

TEST_F(ChecksumCommands, RefusalsComeAsFailedJobs) {
  const std::string here = dir_.path();
  struct Case {
    std::string command;
    json args;
    std::string kind;
    std::string_view error;
  };
  const Case cases[] = {
      {"run_checksum_create", {{"sources", {here}}, {"algo", "SHA256"}, {"dest", here + "/a"}},
       "checksum-create", kUnknownAlgoText},
      {"run_checksum_create", {{"sources", {here}}, {"algo", "crc32"}, {"dest", here + "/a"}},
       "checksum-create", kUnknownAlgoText},
      // The remote check comes before the algorithm's.
      {"run_checksum_create", {{"sources", {here}}, {"algo", "x"}, {"dest", " sftp://h/a.md5"}},
       "checksum-create", kRemoteRefusalText},
      {"run_checksum_create", {{"sources", {here + "/a.zip>/x"}}, {"algo", "md5"}, {"dest", here + "/a"}},
       "checksum-create", kRemoteRefusalText},
      {"run_checksum_verify", {{"path", "ftp://h/x.md5"}}, "checksum", kRemoteRefusalText},
      {"run_checksum_verify", {{"path", here + "/a.zip>/x.md5"}}, "checksum", kRemoteRefusalText},
      {"run_hash", {{"path", "dav://h/x"}}, "hash", kRemoteRefusalText},
      {"run_checksum_create", {{"sources", json::array()}, {"algo", "md5"}, {"dest", here + "/a.md5"}},
       "checksum-create", "沒有任何檔案可以計算校驗碼"},
      {"run_checksum_verify", {{"path", here + "/list.txt"}}, "checksum",
       "這不是校驗檔(支援 .sfv / .md5 / .sha1 / .sha256)"},
  };
  for (const auto& c : cases) {
    const json done = direct(c.command, c.args);
    EXPECT_EQ(done["kind"], c.kind) << c.args;
    EXPECT_EQ(done["ok"], false) << c.args;
    EXPECT_EQ(done["error"], c.error) << c.args;
  }
  EXPECT_EQ(direct("run_checksum_create", {{"sources", "x"}, {"algo", "md5"}, {"dest", "/a"}}),
            "invalid args `sources` for command `run_checksum_create`: invalid type: string, "
            "expected a sequence");
  // A path inside an archive reaches the hash, which fails when it opens the file.
  const json archive = direct("run_hash", {{"path", here + "/a.zip>/x"}});
  EXPECT_EQ(archive["ok"], false);
  EXPECT_NE(archive["error"], kRemoteRefusalText);
}

TEST_F(ChecksumCommands, CreateVerifyAndHash) {
  stdfs::create_directories(dir_ / "data/sub");
  tw::testing::write_text(dir_ / "data/a.txt", "alpha");
  tw::testing::write_text(dir_ / "data/sub/b.txt", "beta");
  tw::testing::write_text(dir_ / "data/sums.md5", "older");

  // The name is taken: the new file is "sums (2).md5", which lists the older file but not itself.
  json done = direct("run_checksum_create", {{"sources", {dir_ / "data"}},
                                             {"algo", "md5"},
                                             {"dest", dir_ / "data/sums.md5"}});
  ASSERT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["data"]["dest"], dir_ / "data/sums (2).md5");
  EXPECT_EQ(done["data"]["report"],
            (json{{"files", 3}, {"bytes", 14}, {"unreadable", json::array()}, {"cancelled", false}}));
  EXPECT_EQ(tw::testing::read_text(dir_ / "data/sums.md5"), "older");
  // One undo record takes the new file away again.
  bool journaled = false;
  for (const auto& f : stdfs::recursive_directory_iterator(config_.path()))
    if (f.is_regular_file() &&
        tw::testing::read_text(f.path().string()).find("建立校驗檔 sums (2).md5") != std::string::npos)
      journaled = true;
  EXPECT_TRUE(journaled);

  tw::testing::write_text(dir_ / "data/a.txt", "ALPHA");
  done = direct("run_checksum_verify", {{"path", dir_ / "data/sums (2).md5"}});
  ASSERT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["data"]["path"], dir_ / "data/sums (2).md5");
  const json& report = done["data"]["report"];
  EXPECT_EQ(report["algo"], "md5");
  EXPECT_EQ(report["ok"], 2);
  EXPECT_EQ(report["mismatch"], 1);
  EXPECT_EQ(report["items"][0]["name"], "a.txt");
  EXPECT_EQ(report["items"][0]["status"], "mismatch");
  // Every entry went out as its own event, before the job's end.
  std::vector<std::uint64_t> indexes;
  bool after_done = false;
  for (const auto& [name, payload] : events()) {
    if (name == "job-done" && payload["id"] == last_id_) after_done = true;
    if (name != "checksum-item" || payload["id"] != last_id_) continue;
    EXPECT_FALSE(after_done);
    indexes.push_back(payload["item"]["index"]);
    EXPECT_EQ(payload["item"].size(), 7u);
  }
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{0, 1, 2}));

  done = direct("run_hash", {{"path", dir_ / "data/sub/b.txt"}});
  EXPECT_EQ(done["data"], (json{{"crc32", "8f910463"},
                                {"md5", "987bcab01b929eb2c07877b224215c92"},
                                {"sha1", "a295e0bdde1938d1fbfd343e5a3e569e868e1465"},
                                {"sha256",
                                 "f44e64e75f3948e9f73f8dfa94721c4ce8cbb4f265c4790c702b2d41cfbf2753"},
                                {"blake3", "c607f0e66519ff41d34c1c8e2e312228c3cc358c0a5b75cef4b22cf8ed3875db"}}));
  const json folder = direct("run_hash", {{"path", dir_ / "data"}});
  EXPECT_EQ(folder["ok"], false);
}

}  // namespace
}  // namespace tw::app
