// The archive test job over archives made by zip and 7zz, and the per-archive settings commands
// the page calls around it.
#include "app/cmds/archive_test_job.h"

#include <gtest/gtest.h>

#include "app/cmds/transfer_jobs.h"
#include "app/testing/job_harness.h"
#include "core/archive/archive_testing.h"
#include "core/archive/options.h"

namespace tw::app {
namespace {

class ArchiveTestJob : public testing::JobCommandTest {
 protected:
  void make(const std::string& script) {
    const auto r = archive::testing::run_shell(dir_.path(), script);
    ASSERT_EQ(r.code, 0) << script << "\n" << r.output;
  }
  json test(const std::string& path, bool cancel_first = false) {
    return run_command(archive_test_command_rows(), "run_archive_test", {{"path", path}},
                       cancel_first);
  }
};

TEST_F(ArchiveTestJob, TestsTheWholeArchiveAndReportsDamageAsData) {
  make(
      "mkdir src && printf AAAAfirst > src/one.txt && printf BBBBsecond > src/two.txt && "
      "(cd src && zip -q -0 ../a.zip one.txt two.txt) && cp a.zip bad.zip && "
      "python3 -c \"\nd = bytearray(open('bad.zip', 'rb').read())\n"
      "d[d.find(b'BBBB')] ^= 0xff\nopen('bad.zip', 'wb').write(d)\"");
  // A place inside the archive tests the archive file; spaces around a typed path go.
  const json sound = test(" " + (dir_ / "a.zip>/one.txt"));
  EXPECT_EQ(sound["kind"], "archive-test");
  ASSERT_EQ(sound["ok"], true) << sound;
  EXPECT_EQ(sound["data"], json({{"archive", dir_ / "a.zip"},
                                 {"ok", 2},
                                 {"files", 2},
                                 {"bytes", 19},
                                 {"bad", json::array()},
                                 {"fatal", nullptr},
                                 {"cancelled", false}}));
  EXPECT_EQ(sound["data"].dump(), R"({"archive":")" + (dir_ / "a.zip") +
                                      R"(","bad":[],"bytes":19,"cancelled":false,"fatal":null,)"
                                      R"("files":2,"ok":2})");

  // A damaged member is no failure of the job: it is listed.
  const json damaged = test(dir_ / "bad.zip");
  ASSERT_EQ(damaged["ok"], true) << damaged;
  EXPECT_EQ(damaged["data"]["ok"], 1);
  ASSERT_EQ(damaged["data"]["bad"].size(), 1u);
  EXPECT_EQ(damaged["data"]["bad"][0]["name"], "two.txt");
  EXPECT_EQ(damaged["data"]["fatal"], nullptr);

  const json cancelled = test(dir_ / "a.zip", true);
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_EQ(cancelled["data"]["cancelled"], true);
  EXPECT_EQ(cancelled["data"]["ok"], 0);
}

TEST_F(ArchiveTestJob, FailsForAPasswordUntilTheRightOneIsRemembered) {
  make(
      "mkdir src && printf secret > src/s.txt && "
      "(cd src && 7zz a -bd -bso0 -pright ../p.7z s.txt >/dev/null && zip -q -P right ../p.zip "
      "s.txt)");
  for (const std::string name : {"p.7z", "p.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ / name;
    const json none = test(path);
    EXPECT_EQ(none["ok"], false);
    EXPECT_EQ(none["error"], "需要密碼:這個壓縮檔有密碼保護");

    archive::archive_remember_password(path, "wrong");
    const json wrong = test(path);
    EXPECT_EQ(wrong["error"], "密碼錯誤:請重新輸入正確的密碼");

    archive::archive_remember_password(path, "right");
    const json right = test(path);
    ASSERT_EQ(right["ok"], true) << right;
    EXPECT_EQ(right["data"]["ok"], 1);
    archive::archive_remember_password(path, std::nullopt);
  }
}

TEST_F(ArchiveTestJob, ArchivesItCannotReachFailTheJob) {
  const std::string missing = dir_ / "none.7z";
  // An archive on a server is reached through the seam: without a server of that kind here, the
  // seam's own refusal.
  const std::pair<std::string, std::string> cases[] = {
      {" sftp://h/a.zip", "尚未支援此通訊協定:sftp"},
      {"sftp://h/a.zip>/x", "尚未支援此通訊協定:sftp"},
      {missing, "找不到壓縮檔:" + missing},
      {dir_.path(), "找不到壓縮檔:" + dir_.path()},
  };
  for (const auto& [path, error] : cases) {
    const json done = test(path);
    EXPECT_EQ(done["kind"], "archive-test") << path;
    EXPECT_EQ(done["ok"], false) << path;
    EXPECT_EQ(done["error"], error) << path;
  }
}

TEST_F(ArchiveTestJob, EncodingSettingsAreKeptApartFromThePassword) {
  const std::string archive = dir_ / "n.zip";
  const json key = {{"archive", archive}};
  auto call = [&](const std::string& command, json args) { return call_wire(command, args); };
  auto encoding = [&] { return json::parse(call("archive_encoding", key).body); };

  // Labels are checked without case and kept as sent; "auto", empty and null clear it.
  EXPECT_EQ(call("archive_set_encoding", {{"archive", archive}, {"encoding", "GBK"}}).status, 200);
  EXPECT_EQ(encoding(), "GBK");
  for (const json& clear : {json("auto"), json(""), json(nullptr)}) {
    call("archive_set_encoding", {{"archive", archive}, {"encoding", "big5"}});
    EXPECT_EQ(call("archive_set_encoding", {{"archive", archive}, {"encoding", clear}}).status,
              200);
    EXPECT_EQ(encoding(), nullptr) << clear;
  }
  // A refusal names the label as sent.
  const auto refused = call("archive_set_encoding", {{"archive", archive}, {"encoding", "Latin1"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "不支援的檔名編碼:Latin1");

  // Forgetting drops the password only.
  call("archive_set_encoding", {{"archive", archive}, {"encoding", "cp437"}});
  archive::archive_remember_password(archive, "pw");
  EXPECT_EQ(call("archive_forget", key).status, 200);
  EXPECT_EQ(encoding(), "cp437");
  EXPECT_FALSE(archive::archive_session_options(archive).password);
  call("archive_set_encoding", {{"archive", archive}, {"encoding", nullptr}});
}

}  // namespace
}  // namespace tw::app
