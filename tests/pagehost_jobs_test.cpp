// The copy, move and delete jobs as a page drives them: through the loopback page host on real
// folders, following each job on the event stream from its id to its one job-done.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/event_stream.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using tw::json;
using tw::testing::HostProcess;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text_making_folders;

const std::string kSettingsText =
    "這是 Tarnwright Desk 的設定資料夾,為了保護設定與連線資料,不能在這裡複製、移動、刪除、重新命名"
    "或儲存檔案。要改設定請用 Tarnwright Desk 的設定視窗。";

std::string quoted(const std::string& text) { return tw::to_json_text(json(text)); }

// A page host with a data folder (detailed operation log) and a trash of its own.
struct Host : tw::testing::ScratchHost {
  Host() : ScratchHost(TW_PAGEHOST_BIN, R"({"operationLog":"detailed"})") {}
  std::string data_dir() const { return config.path() + "/tarnwright"; }
  std::vector<json> log_lines() const {
    std::vector<json> out;
    std::ifstream in(data_dir() + "/logs/operations.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

Host& host() {
  static Host h;
  return h;
}
const HostProcess& hp() { return *host().process; }

// The main window's events, and jobs started as a page starts them.
class Events : public tw::testing::EventStream {
 public:
  Events() : EventStream(hp()) {}
  // Waits for a progress record of job `id` with at least `files` files done; its payload, or
  // null.
  json wait_for_files(std::uint64_t id, std::uint64_t files) {
    json found;
    wait([&](const std::vector<tw::testing::HostEvent>& events) {
      for (const auto& e : events)
        if (e.name == "job-progress" && e.payload.value("id", json()) == id &&
            e.payload["progress"]["filesDone"].get<std::uint64_t>() >= files) {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }
};

std::uint64_t start(const std::string& command, const std::string& args) {
  return tw::testing::start_job(hp(), command, args);
}

std::string list(const std::vector<std::string>& paths) {
  json out = json::array();
  for (const auto& p : paths) out.push_back(p);
  return out.dump();
}

// The log lines of one job, without time and process.
std::vector<json> log_of(std::uint64_t id) {
  std::vector<json> out;
  for (int i = 0; i < 200; ++i) {
    for (auto l : host().log_lines())
      if (l.value("job", json()) == id) {
        l.erase("atMs");
        l.erase("pid");
        out.push_back(l);
      }
    if (!out.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

class JobsThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hp().ready()) << hp().line(); }
  TempDir dir_;
};

TEST_F(JobsThroughPageHost, ACopyReportsItsProgressAndEndsOnce) {
  Events events;
  stdfs::create_directories(dir_ / "src/tree");
  for (int i = 0; i < 300; ++i)
    write_text_making_folders(dir_ / ("src/tree/f" + std::to_string(i)), std::string(4096, 'x'));
  write_text_making_folders(dir_ / "src/a.txt", "alpha");
  stdfs::create_directories(dir_ / "dst");
  const auto began = std::chrono::steady_clock::now();
  const auto id = start(
      "run_copy", R"({"sources":)" + list({dir_.path() + "/src/tree", dir_.path() + "/src/a.txt"}) +
                      R"(,"dest":)" + quoted(dir_.path() + "/dst") +
                      R"(,"policy":"skip","confirmProd":false})");
  auto got = events.of_job(id);
  ASSERT_FALSE(got.empty());
  // Progress records only, then exactly one job-done, last.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].name, "job-progress");
  ASSERT_EQ(got.back().name, "job-done");
  const json& done = got.back().payload;
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_EQ(done["kind"], "copy");
  EXPECT_EQ(done["data"]["pairs"].size(), 2u);
  EXPECT_EQ(done["data"]["errors"], json::array());
  EXPECT_GT(done["data"]["journalId"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(read_text(dir_ / "dst/a.txt"), "alpha");
  EXPECT_EQ(read_text(dir_ / "dst/tree/f299"), std::string(4096, 'x'));
  // The last progress record is the one held back, flushed before the end: everything done.
  ASSERT_GE(got.size(), 2u);
  const json& last = got[got.size() - 2].payload["progress"];
  EXPECT_EQ(last["filesDone"], 301);
  // Within one class, at most one record per 80 ms (the flush excepted). The stream may deliver
  // records in bunches, so the gap between two arrivals says nothing of the sender's spacing.
  // Two records of one class in a row were sent at least 80 ms apart, though, and all of them
  // between the start and the arrival of job-done: that time holds every such gap.
  std::int64_t same_class_gaps = 0;
  for (std::size_t i = 1; i + 2 < got.size(); ++i)
    if (got[i - 1].payload["progress"]["scanning"] == got[i].payload["progress"]["scanning"])
      ++same_class_gaps;
  EXPECT_LE(same_class_gaps, (got.back().at - began) / 80ms);
  EXPECT_EQ(log_of(id), std::vector<json>{json::parse(
                            R"({"operation":"copy","outcome":"ok","destructive":false,"job":)" +
                            std::to_string(id) + R"(,"items":2})")});
}

TEST_F(JobsThroughPageHost, CancelStopsACopyWithItsPartialReport) {
  Events events;
  stdfs::create_directories(dir_ / "big");
  // Many files, so the copy is still running when the cancel comes.
  const std::string block(16384, 'y');
  for (int i = 0; i < 4000; ++i)
    write_text_making_folders(dir_ / ("big/f" + std::to_string(i)), block);
  stdfs::create_directories(dir_ / "dst");
  const auto id =
      start("run_copy", R"({"sources":)" + list({dir_.path() + "/big"}) + R"(,"dest":)" +
                            quoted(dir_.path() + "/dst") + R"(,"policy":"overwrite"})");
  // Cancelled once the copy has made its folder and copied a file into it.
  ASSERT_FALSE(events.wait_for_files(id, 1).is_null());
  EXPECT_EQ(hp().call("cancel_job", R"({"id":)" + std::to_string(id) + "}").body, "null");
  auto got = events.of_job(id);
  ASSERT_FALSE(got.empty());
  const json& done = got.back().payload;
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["data"]["cancelled"], true);
  EXPECT_EQ(done["data"]["interrupted"], json::array({dir_.path() + "/dst/big"}));
  EXPECT_GT(done["data"]["journalId"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(log_of(id)[0]["outcome"], "cancelled");
  EXPECT_EQ(log_of(id)[0]["destructive"], true);
  // A finished job: cancel and ready change nothing.
  EXPECT_EQ(hp().call("cancel_job", R"({"id":)" + std::to_string(id) + "}").body, "null");
  EXPECT_EQ(hp().call("job_ready", R"({"id":)" + std::to_string(id) + "}").body, "null");
}

TEST_F(JobsThroughPageHost, AConflictIsAskedAndAnswered) {
  Events events;
  write_text_making_folders(dir_ / "src/a.txt", "new");
  write_text_making_folders(dir_ / "dst/a.txt", "old");
  write_text_making_folders(dir_ / "dst/taken.txt", "someone");
  const auto id =
      start("run_copy", R"({"sources":)" + list({dir_.path() + "/src/a.txt"}) + R"(,"dest":)" +
                            quoted(dir_.path() + "/dst") + R"(,"policy":"ask"})");
  json first = events.wait_for("job-conflict", id);
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["conflict"]["src"], dir_.path() + "/src/a.txt");
  EXPECT_EQ(first["conflict"]["dst"], dir_.path() + "/dst/a.txt");
  EXPECT_EQ(first["conflict"]["note"], nullptr);
  const std::string sid = std::to_string(id);
  // Bad answers are refused by the command; the question stays.
  EXPECT_EQ(hp().call("job_answer", R"({"id":)" + sid + R"(,"answer":{"kind":"rename"}})").body,
            "invalid args `answer` for command `job_answer`: unknown variant, expected one of "
            "`overwrite`, `skip`, `overwriteAll`, `skipAll`, `overwriteOlder`, `renameTo`, "
            "`autoRename`, `cancel`");
  EXPECT_EQ(hp().call("job_answer", R"({"id":)" + sid + R"(,"answer":{"kind":"renameTo"}})").status,
            400);
  // A taken name asks the same question again, with a note.
  EXPECT_EQ(hp().call("job_answer",
                      R"({"id":)" + sid + R"(,"answer":{"kind":"renameTo","name":"taken.txt"}})")
                .body,
            "null");
  json second = events.wait_for("job-conflict", id, 2);
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["conflict"]["note"], "已有同名項目");
  EXPECT_EQ(second["conflict"]["dst"], first["conflict"]["dst"]);
  tw::testing::answer_job(hp(), id, {{"kind", "renameTo"}, {"name", "b.txt"}});
  auto got = events.of_job(id);
  ASSERT_EQ(got.back().name, "job-done");
  EXPECT_EQ(got.back().payload["ok"], true);
  EXPECT_EQ(read_text(dir_ / "dst/b.txt"), "new");
  EXPECT_EQ(read_text(dir_ / "dst/a.txt"), "old");
  EXPECT_EQ(read_text(dir_ / "dst/taken.txt"), "someone");
  // An answer with no question pending is dropped.
  EXPECT_EQ(hp().call("job_answer", R"({"id":)" + sid + R"(,"answer":{"kind":"skip"}})").body,
            "null");
}

// A conflict question nobody can answer any more (its window went) ends with its window: the copy
// stops and a later copy in the same host runs to its end.
TEST_F(JobsThroughPageHost, AQuestionOfAGoneWindowEndsAndLaterCopiesRun) {
  std::uint64_t held = 0;
  {
    Events events;
    write_text_making_folders(dir_ / "src/a.txt", "new");
    write_text_making_folders(dir_ / "dst/a.txt", "old");
    held = start("run_copy", R"({"sources":)" + list({dir_.path() + "/src/a.txt"}) + R"(,"dest":)" +
                                 quoted(dir_.path() + "/dst") + R"(,"policy":"ask"})");
    ASSERT_FALSE(events.wait_for("job-conflict", held).is_null());
    auto closed =
        hp().post("/test/close-window", R"({"window":"main","destroyed":true})", hp().token());
    ASSERT_EQ(closed.status, 200) << closed.body;
    auto got = events.of_job(held);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back().name, "job-done") << "the question still holds the copy";
    // The engine stopped at the question, with nothing copied.
    EXPECT_EQ(got.back().payload["data"]["cancelled"], true) << got.back().payload.dump();
    EXPECT_EQ(read_text(dir_ / "dst/a.txt"), "old");
  }
  // The page comes back; a later copy runs through.
  Events events;
  write_text_making_folders(dir_ / "later/b.txt", "b");
  const auto later =
      start("run_copy", R"({"sources":)" + list({dir_.path() + "/later/b.txt"}) + R"(,"dest":)" +
                            quoted(dir_.path() + "/dst") + R"(,"policy":"ask"})");
  auto got = events.of_job(later);
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got.back().name, "job-done");
  EXPECT_EQ(got.back().payload["ok"], true) << got.back().payload.dump();
  EXPECT_EQ(read_text(dir_ / "dst/b.txt"), "b");
}

// Items left alone because the destination has the same name end the job as done; its job-done
// says how many there were, so the page can tell the user.
TEST_F(JobsThroughPageHost, SkippedItemsAreCountedInJobDone) {
  for (const std::string command : {"run_copy", "run_move"}) {
    SCOPED_TRACE(command);
    Events events;
    const std::string root = dir_.path() + "/" + command;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      write_text_making_folders(root + "/src/" + name, "new");
    write_text_making_folders(root + "/dst/a.txt", "old");
    write_text_making_folders(root + "/dst/b.txt", "old");
    const auto id =
        start(command, R"({"sources":)" +
                           list({root + "/src/a.txt", root + "/src/b.txt", root + "/src/c.txt"}) +
                           R"(,"dest":)" + quoted(root + "/dst") + R"(,"policy":"skip"})");
    const json done = events.of_job(id).back().payload;
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["data"]["skipped"], 2) << done.dump();
    EXPECT_EQ(done["data"]["pairs"].size(), 1u) << done.dump();
    EXPECT_EQ(read_text(root + "/dst/a.txt"), "old");
    EXPECT_EQ(read_text(root + "/dst/c.txt"), "new");
  }
}

TEST_F(JobsThroughPageHost, MoveAndDeleteToTheTrashAndForGood) {
  Events events;
  write_text_making_folders(dir_ / "src/m.txt", "moved");
  stdfs::create_directories(dir_ / "dst");
  auto id =
      start("run_move", R"({"sources":)" + list({dir_.path() + "/src/m.txt"}) + R"(,"dest":)" +
                            quoted(dir_.path() + "/dst") + R"(,"policy":"skip"})");
  auto done = events.of_job(id).back().payload;
  EXPECT_EQ(done["kind"], "move");
  EXPECT_EQ(done["data"]["undoMoved"], 1);
  EXPECT_FALSE(stdfs::exists(dir_ / "src/m.txt"));
  EXPECT_EQ(read_text(dir_ / "dst/m.txt"), "moved");
  EXPECT_EQ(log_of(id)[0]["destructive"], true);

  // To the trash: the item leaves, the trash holds it.
  id = start("run_delete",
             R"({"targets":)" + list({dir_.path() + "/dst/m.txt"}) + R"(,"permanent":false})");
  done = events.of_job(id).back().payload;
  EXPECT_EQ(done["kind"], "delete");
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["pairs"].size(), 1u) << done.dump();
  EXPECT_FALSE(stdfs::exists(dir_ / "dst/m.txt"));
  EXPECT_TRUE(stdfs::exists(host().data_home / "Trash/files/m.txt"));
  EXPECT_EQ(log_of(id), std::vector<json>{json::parse(
                            R"({"operation":"delete","outcome":"ok","destructive":true,"job":)" +
                            std::to_string(id) + R"(,"items":1})")});

  // For good: nothing goes to the trash.
  write_text_making_folders(dir_ / "gone/x.txt", "x");
  id = start("run_delete", R"({"targets":)" + list({dir_.path() + "/gone"}) +
                               R"(,"permanent":true,"confirmProd":null})");
  done = events.of_job(id).back().payload;
  EXPECT_EQ(done["data"]["pairs"].size(), 1u) << done.dump();
  EXPECT_FALSE(stdfs::exists(dir_ / "gone"));
  EXPECT_FALSE(stdfs::exists(host().data_home / "Trash/files/gone"));

  // A missing `permanent` is an argument error: no job.
  EXPECT_EQ(hp().call("run_delete", R"({"targets":[]})").body,
            "invalid args `permanent` for command `run_delete`: command run_delete missing "
            "required key permanent");
}

TEST_F(JobsThroughPageHost, TheSettingsFolderIsNeverWrittenNorRemoved) {
  Events events;
  write_text_making_folders(dir_ / "src/a.txt", "a");
  stdfs::create_directories(stdfs::path(host().data_dir()) / "logs");
  stdfs::create_directory_symlink(host().data_dir(), dir_ / "link-to-data");
  const std::string data = host().data_dir();
  struct Case {
    std::string command, args;
  };
  const Case cases[] = {
      {"run_copy", R"({"sources":)" + list({dir_.path() + "/src/a.txt"}) + R"(,"dest":)" +
                       quoted(data + "/logs") + R"(,"policy":"skip"})"},
      // Through a link to it.
      {"run_copy", R"({"sources":)" + list({dir_.path() + "/src/a.txt"}) + R"(,"dest":)" +
                       quoted(dir_.path() + "/link-to-data") + R"(,"policy":"overwrite"})"},
      // From a server too: a copy from a remote location never writes into it.
      {"run_copy",
       R"({"sources":["sftp://host/x.txt"],"dest":)" + quoted(data) + R"(,"policy":"skip"})"},
      {"run_move", R"({"sources":)" + list({data + "/settings.json"}) + R"(,"dest":)" +
                       quoted(dir_.path()) + R"(,"policy":"skip"})"},
      {"run_move",
       R"({"sources":["sftp://host/x.txt"],"dest":)" + quoted(data) + R"(,"policy":"skip"})"},
      {"run_delete", R"({"targets":)" + list({data}) + R"(,"permanent":true})"},
      {"run_delete", R"({"targets":)" + list({host().config.path()}) + R"(,"permanent":false})"},
  };
  for (const auto& c : cases) {
    const auto id = start(c.command, c.args);
    auto got = events.of_job(id);
    ASSERT_FALSE(got.empty()) << c.args;
    EXPECT_EQ(got.back().payload["ok"], false) << c.args;
    EXPECT_EQ(got.back().payload["error"], kSettingsText) << c.args;
    EXPECT_EQ(log_of(id)[0]["outcome"], "failed") << c.args;
  }
  EXPECT_FALSE(stdfs::exists(stdfs::path(data) / "logs/a.txt"));
  EXPECT_FALSE(stdfs::exists(stdfs::path(data) / "a.txt"));
  EXPECT_TRUE(stdfs::exists(stdfs::path(data) / "settings.json"));
  // Copy-as refuses before any job is made.
  EXPECT_EQ(hp().call("run_copy_as",
                      R"({"source":)" + quoted(data + "/settings.json") + R"(,"name":"s2.json"})")
                .body,
            kSettingsText);
}

TEST_F(JobsThroughPageHost, CopyAsNextToItself) {
  Events events;
  write_text_making_folders(dir_ / "report.txt", "r");
  stdfs::create_symlink("missing", dir_ / "dangling");
  const std::string src = quoted(dir_.path() + "/report.txt");
  EXPECT_EQ(hp().call("run_copy_as", R"({"source":)" + src + R"(,"name":"a/b"})").status, 400);
  EXPECT_EQ(hp().call("run_copy_as", R"({"source":)" + src + R"(,"name":"dangling"})").body,
            "已有同名項目");
  EXPECT_EQ(hp().call("run_copy_as", R"({"source":)" + src + R"(,"name":"report.txt"})").body,
            "已有同名項目");
  const auto id = start("run_copy_as", R"({"source":)" + src + R"(,"name":"report-copy.txt"})");
  auto done = events.of_job(id).back().payload;
  EXPECT_EQ(done["kind"], "copy");
  EXPECT_EQ(
      done["data"]["pairs"],
      json::array({json::array({dir_.path() + "/report.txt", dir_.path() + "/report-copy.txt"})}));
  EXPECT_GT(done["data"]["journalId"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(read_text(dir_ / "report-copy.txt"), "r");
  EXPECT_EQ(log_of(id)[0]["items"], 1);
  EXPECT_EQ(hp().call("run_copy_as", R"({"source":"sftp://host/","name":"x"})").body,
            "無法決定上層資料夾");
}

// Counts the entries of a /proc folder of the page host.
std::size_t count_entries(const std::string& folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(JobsThroughPageHost, AThousandCancelledJobsLeaveNoThreadOrDescriptor) {
  const std::string proc = "/proc/" + std::to_string(hp().pid());
  write_text_making_folders(dir_ / "src/a.txt", "a");
  stdfs::create_directories(dir_ / "dst");
  // Whatever starts with the first job of a process (the operation log's writer) is there first.
  Events events;
  events.of_job(start("run_copy", R"({"sources":[],"dest":)" + quoted(dir_.path() + "/dst") +
                                      R"(,"policy":"skip"})"));
  auto settle = [&](std::size_t limit_threads, std::size_t limit_fds) {
    for (int i = 0; i < 900; ++i) {
      if (count_entries(proc + "/task") <= limit_threads &&
          count_entries(proc + "/fd") <= limit_fds)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  const std::size_t threads = count_entries(proc + "/task");
  const std::size_t fds = count_entries(proc + "/fd");
  const std::string args = R"({"sources":)" + list({dir_.path() + "/src/a.txt"}) + R"(,"dest":)" +
                           quoted(dir_.path() + "/dst") + R"(,"policy":"overwrite"})";
  for (int i = 0; i < 1000; ++i) {
    auto a = hp().call("run_copy", args);
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(hp().call("cancel_job", R"({"id":)" + a.body + "}").body, "null");
  }
  EXPECT_TRUE(settle(threads, fds))
      << "threads " << count_entries(proc + "/task") << " (was " << threads << "), descriptors "
      << count_entries(proc + "/fd") << " (was " << fds << ")";
}

}  // namespace
