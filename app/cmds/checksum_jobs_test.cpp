/*
 * Runs the three checksum commands on files in a temporary folder and compares the job's end, its
 * data and the events sent on the way. The first two tests go through the fixture, which hands
 * back the job's final payload. The last one spawns its job on a registry of its own with a host
 * that only counts, so that stored events do not blur the memory figure it measures.
 */
#include "app/cmds/checksum_jobs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/cmds/main_table.h"
#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/testing/job_harness.h"
#include "base/testing/sanitizers.h"
#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// The commands' checks and their jobs, without the panel gate.
class ChecksumCommands : public testing::JobCommandTest {
 protected:
  // Answers the job's final payload, or a plain string when the command fails before there is a
  // job.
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
    // A view is enough, as the texts are constants and literals that outlive the table.
    std::string_view error;
  };
  // Algorithm names are matched exactly, so "SHA256" in capitals is unknown, and so is "crc32",
  // although run_hash answers a digest of that name.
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
  // The last two rows pass their checks and fail inside the job, one for want of files and one for
  // its .txt name. They must look the same from outside as the early refusals.
  for (const auto& c : cases) {
    const json done = direct(c.command, c.args);
    EXPECT_EQ(done["kind"], c.kind) << c.args;
    EXPECT_EQ(done["ok"], false) << c.args;
    EXPECT_EQ(done["error"], c.error) << c.args;
  }
  // Arguments of the wrong type never become a job, so the answer is the error text itself.
  EXPECT_EQ(direct("run_checksum_create", {{"sources", "x"}, {"algo", "md5"}, {"dest", "/a"}}),
            "invalid args `sources` for command `run_checksum_create`: invalid type: string, "
            "expected a sequence");
  // A path inside an archive reaches the hash, which fails when it opens the file.
  const json archive = direct("run_hash", {{"path", here + "/a.zip>/x"}});
  EXPECT_EQ(archive["ok"], false);
  // The wording belongs to the failed open, so the test only pins that it is not the refusal.
  EXPECT_NE(archive["error"], kRemoteRefusalText);
}

// The steps build on each other: the list made first is verified after one of its files has
// changed.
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
  // The three files are "alpha" with 5 bytes, "beta" with 4 and the older list with 5, which makes
  // 14.
  EXPECT_EQ(done["data"]["report"],
            (json{{"files", 3}, {"bytes", 14}, {"unreadable", json::array()}, {"cancelled", false}}));
  // Comparing the text as well fixes the order of the keys and rules out any key beside dest and
  // report.
  EXPECT_EQ(done["data"].dump(), R"({"dest":")" + (dir_ / "data/sums (2).md5") +
                                     R"(","report":{"bytes":14,"cancelled":false,"files":3,)"
                                     R"("unreadable":[]}})");
  EXPECT_EQ(tw::testing::read_text(dir_ / "data/sums.md5"), "older");
  // One undo record takes the new file away again.
  bool journaled = false;
  // Searching every file under the configuration folder keeps the test free of the journal's file
  // name, but relies on the label being stored as plain text.
  for (const auto& f : stdfs::recursive_directory_iterator(config_.path()))
    if (f.is_regular_file() &&
        tw::testing::read_text(f.path().string()).find("建立校驗檔 sums (2).md5") != std::string::npos)
      journaled = true;
  EXPECT_TRUE(journaled);

  // The new text has the same length, so only the digest can give the change away.
  tw::testing::write_text(dir_ / "data/a.txt", "ALPHA");
  done = direct("run_checksum_verify", {{"path", dir_ / "data/sums (2).md5"}});
  ASSERT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["data"]["path"], dir_ / "data/sums (2).md5");
  const json& report = done["data"]["report"];
  EXPECT_EQ(report["algo"], "md5");
  // b.txt and the older sums.md5 are untouched and match; a.txt is the one mismatch.
  EXPECT_EQ(report["ok"], 2);
  EXPECT_EQ(report["mismatch"], 1);
  // The entries are streamed, not repeated in the result.
  EXPECT_FALSE(report.contains("items"));
  // Every entry went out in a batch of rows, before the job's end.
  std::vector<json> rows;
  bool after_done = false;
  // Events are walked in the order they were sent, so a row found after this job's end fails the
  // test. The id keeps the rows of other jobs out.
  for (const auto& [name, payload] : events()) {
    if (name == "job-done" && payload["id"] == last_id_) after_done = true;
    if (name != "checksum-items" || payload["id"] != last_id_) continue;
    EXPECT_FALSE(after_done);
    for (const auto& row : payload["items"]) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The index runs on across batches, 0 to 2 here, and seven fields pin the shape of a row.
    EXPECT_EQ(rows[i]["index"], i);
    EXPECT_EQ(rows[i].size(), 7u);
  }
  EXPECT_EQ(rows[0]["name"], "a.txt");
  EXPECT_EQ(rows[0]["status"], "mismatch");

  done = direct("run_hash", {{"path", dir_ / "data/sub/b.txt"}});
  // These are the digests of the four bytes "beta" without a newline; another text above would
  // change all five.
  EXPECT_EQ(done["data"], (json{{"crc32", "8f910463"},
                                {"md5", "987bcab01b929eb2c07877b224215c92"},
                                {"sha1", "a295e0bdde1938d1fbfd343e5a3e569e868e1465"},
                                {"sha256",
                                 "f44e64e75f3948e9f73f8dfa94721c4ce8cbb4f265c4790c702b2d41cfbf2753"},
                                {"blake3", "c607f0e66519ff41d34c1c8e2e312228c3cc358c0a5b75cef4b22cf8ed3875db"}}));
  // A folder passes the check, which only looks for a server, and fails once the job tries to hash
  // it.
  const json folder = direct("run_hash", {{"path", dir_ / "data"}});
  EXPECT_EQ(folder["ok"], false);
}

// What the page would receive of a verification, kept as counts: every streamed row once, the
// end, and the most memory the process held while the rows came.
class CountingHost : public shell::Host {
 public:
  // One flag for each expected index, allocated before the job starts so that the flags are
  // already part of the baseline.
  explicit CountingHost(std::size_t entries) : seen(entries, false) {}
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mu);
    // Sampled while the payload is still alive, so a batch's own JSON counts towards the peak.
    peak_resident = std::max(peak_resident, resident_bytes());
    if (event == "checksum-items") {
      ++batches;
      for (const auto& row : payload["items"]) {
        const auto index = row["index"].get<std::size_t>();
        // An index out of range counts as repeated too. With repeated at 0 and rows equal to the
        // number of lines, each index came exactly once.
        if (index >= seen.size() || seen[index])
          ++repeated;
        else
          seen[index] = true, ++rows;
        if (row["status"] == "ok") ++ok;
      }
    } else if (event == "job-done") {
      done = payload;
    }
  }
  // Events for one window are counted like the others. The lock is left to emit, because
  // std::mutex cannot be taken twice by the same thread.
  void emit_to(std::string_view, std::string_view event, const json& payload) override {
    emit(event, payload);
  }
  std::vector<std::string> window_labels() override { return {"main"}; }

  // The second number in statm is the resident size in pages: 1,000 pages of 4,096 bytes give
  // 4,096,000.
  static std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }

  std::mutex mu;
  std::vector<bool> seen;
  std::size_t rows = 0, repeated = 0, ok = 0, batches = 0, peak_resident = 0;
  json done;
};

// A checksum file of 200,000 lines: what the job holds stays far below a copy of each line's
// outcome, every entry reaches the page once in batches, and the result carries counts only.
TEST_F(ChecksumCommands, VerifiesALargeFileWithinAMemoryBound) {
  constexpr std::size_t kLines = 200'000, kPresentEvery = 20;
  // The MD5 of no bytes at all, which fits the hundred empty files made below.
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  stdfs::create_directories(dir_ / "data");
  for (int i = 0; i < 100; ++i) tw::testing::write_text(dir_ / fmt::format("data/f{:02}", i), "");
  {
    // The block releases the text before the baseline is measured.
    std::string text;
    for (std::size_t i = 0; i < kLines; ++i)
      text += i % kPresentEvery == 0
                  ? fmt::format("{} *f{:02}\n", empty_md5, i / kPresentEvery % 100)
                  : fmt::format("{} *gone/{:06}\n", empty_md5, i);
    tw::testing::write_text(dir_ / "data/big.md5", text);
  }

  CountingHost host(kLines);
  // The check runs with the fixture's host, but the job is spawned on the counting one, which
  // therefore gets its events.
  AppContext context{host_, entry_.states(), options_};
  auto work = testing::check_job_command(checksum_job_command_rows(), "run_checksum_verify",
                                         {{"path", dir_ / "data/big.md5"}}, context);
  ASSERT_TRUE(work);
  JobRegistry jobs;
  // Measured once the host, the registry and the work exist, so that the growth after it is the
  // job's.
  const std::size_t before = CountingHost::resident_bytes();
  jobs.spawn(host, {"checksum", std::move(*work), false});
  ASSERT_TRUE(jobs.wait_idle(120s));

  std::lock_guard lock(host.mu);
  ASSERT_TRUE(host.done.is_object());
  EXPECT_EQ(host.done["ok"], true) << host.done;
  const json& report = host.done["data"]["report"];
  // One line in twenty names a present file: 10,000 are ok and 190,000 missing. The present files
  // are empty, hence 0 bytes.
  EXPECT_EQ(report, (json{{"algo", "md5"},
                          {"ok", kLines / kPresentEvery},
                          {"mismatch", 0},
                          {"missing", kLines - kLines / kPresentEvery},
                          {"error", 0},
                          {"badLines", 0},
                          {"cancelled", false},
                          {"bytes", 0}}));
  EXPECT_EQ(host.rows, kLines);
  EXPECT_EQ(host.repeated, 0u);
  EXPECT_EQ(host.ok, kLines / kPresentEvery);
  // At most 2,000 batches, so a batch holds 100 rows or more on average.
  EXPECT_LE(host.batches, kLines / 100);
  std::printf("verify of %zu lines: resident %.1f MiB before, at most %.1f MiB while it ran\n",
              kLines, before / 1048576.0, host.peak_resident / 1048576.0);
  if (tw::testing::kResidentSizeIsMeaningful) {
    // The file's text is 9 MB; a kept outcome per line would be well over 100 MB.
    EXPECT_LT(host.peak_resident, before + (48u << 20))
        << "resident " << before << " before, at most " << host.peak_resident;
  }
}

}  // namespace
}  // namespace tw::app
