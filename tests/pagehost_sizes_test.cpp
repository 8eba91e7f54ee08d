// The folder size jobs as a page drives them: through the loopback page host on a real folder
// tree, following each job on the event stream from its id to its job-done.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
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
using tw::testing::TempDir;
using tw::testing::write_text_making_folders;

std::string quoted(const std::string& text) { return tw::to_json_text(json(text)); }

const HostProcess& hp() {
  static tw::testing::ScratchHost h(TW_PAGEHOST_BIN);
  return *h.process;
}

// The main window's events, and jobs started as a page starts them.
class Events : public tw::testing::EventStream {
 public:
  Events() : EventStream(hp()) {}
};

std::uint64_t start(const std::string& command, const std::string& args) {
  return tw::testing::start_job(hp(), command, args);
}

class SizesThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hp().ready()) << hp().line();
    // tree: a.txt (3), b/c.bin (100), b/d/e (7), empty/, a link to b (counted, not followed)
    write_text_making_folders(dir_ / "tree/a.txt", "abc");
    write_text_making_folders(dir_ / "tree/b/c.bin", std::string(100, 'x'));
    write_text_making_folders(dir_ / "tree/b/d/e", "1234567");
    stdfs::create_directories(dir_ / "tree/empty");
    stdfs::create_directory_symlink(dir_ / "tree/b", dir_ / "tree/link");
  }
  TempDir dir_;
};

TEST_F(SizesThroughPageHost, OneFolderAnswersItsTotals) {
  Events events;
  const auto id = start("run_dir_size", R"({"path":)" + quoted(dir_ / "tree/") + "}");
  auto got = events.of_job(id);
  ASSERT_EQ(got.size(), 1u) << "no progress, only the end";
  const json& done = got[0].payload;
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_EQ(done["kind"], "size");
  EXPECT_EQ(done["data"], json::parse(R"({"path":)" + quoted(dir_ / "tree") +
                                      R"(,"bytes":110,"files":3,"dirs":3,"links":1,)"
                                      R"("errorCount":0,"errors":[]})"));

  // A folder that is not there is a partial result, not a failed job.
  const auto gone = start("run_dir_size", R"({"path":)" + quoted(dir_ / "gone") + "}");
  const json missing = events.of_job(gone).back().payload;
  EXPECT_EQ(missing["ok"], true);
  EXPECT_EQ(missing["data"]["errorCount"], 1);
  EXPECT_EQ(missing["data"]["errors"][0]["path"], dir_ / "gone");
}

TEST_F(SizesThroughPageHost, ABatchSendsOneItemPerFolderThenTheEnd) {
  Events events;
  const auto id =
      start("run_dir_sizes", R"({"paths":[)" + quoted(dir_ / "tree/b") + "," +
                                 quoted(dir_ / "tree/empty") + "," + quoted(dir_ / "gone") + "]}");
  auto got = events.of_job(id);
  ASSERT_EQ(got.size(), 4u);
  std::map<std::string, json> items;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(got[i].name, "size-item");
    items[got[i].payload["path"]] = got[i].payload;
  }
  EXPECT_EQ(items[dir_ / "tree/b"]["bytes"], 107);
  EXPECT_EQ(items[dir_ / "tree/b"]["dirs"], 1);
  EXPECT_EQ(items[dir_ / "tree/empty"]["files"], 0);
  EXPECT_EQ(items[dir_ / "gone"]["errorCount"], 1);
  ASSERT_EQ(got[3].name, "job-done");
  EXPECT_EQ(got[3].payload["ok"], true);
  EXPECT_EQ(got[3].payload["kind"], "size-batch");
  EXPECT_EQ(got[3].payload["data"], json::parse(R"({"requested":3,"finished":3})"));
}

TEST_F(SizesThroughPageHost, CancelEndsWithThePartialResult) {
  // Wide enough that the scan is still running when the cancel arrives.
  for (int i = 0; i < 150; ++i)
    for (int j = 0; j < 150; ++j)
      stdfs::create_directories(dir_ / ("wide/" + std::to_string(i) + "/" + std::to_string(j)));
  Events events;
  auto a = hp().call("run_dir_size", R"({"path":)" + quoted(dir_ / "wide") + "}");
  ASSERT_EQ(a.status, 200);
  // Cancelled before it may start: it then stops at once.
  hp().call("cancel_job", R"({"id":)" + a.body + "}");
  hp().call("job_ready", R"({"id":)" + a.body + "}");
  const json done = events.of_job(json::parse(a.body)).back().payload;
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["kind"], "size");
  EXPECT_EQ(done["data"]["path"], dir_ / "wide");
  EXPECT_LT(done["data"]["dirs"].get<std::uint64_t>(), 150u * 151u);

  const auto id = start("run_dir_sizes", R"({"paths":[)" + quoted(dir_ / "tree") + "," +
                                             quoted(dir_ / "wide") + "]}");
  // The small folder is reported first; the cancel then stops the wide one, unless the wide one
  // finished before the cancel reached it (the end then says cancelled and still counts both).
  // Either way the end counts exactly the folders that were reported, and nothing comes after it.
  auto first = events.of_job(id, "size-item");
  ASSERT_FALSE(first.empty());
  hp().call("cancel_job", R"({"id":)" + std::to_string(id) + "}");
  auto got = events.of_job(id);
  const json& end = got.back().payload;
  EXPECT_EQ(end["data"]["requested"], 2);
  EXPECT_EQ(got[0].payload["path"], dir_ / "tree");
  const auto finished = end["data"]["finished"].get<std::size_t>();
  EXPECT_EQ(got.size(), finished + 1);
  if (end["cancelled"] != true) {
    EXPECT_EQ(finished, 2u);
  }
  ASSERT_GE(finished, 1u);
  ASSERT_LE(finished, 2u);
  if (finished == 2) {
    EXPECT_EQ(got[1].payload["path"], dir_ / "wide");
  }
}

TEST_F(SizesThroughPageHost, RemoteAndArchivePathsAreRefused) {
  Events events;
  // The panel gate refuses them before any job exists.
  for (const std::string paths : {R"(["/tmp", "sftp://h/d"])", R"(["/tmp/x.zip>/d"])"}) {
    auto a = hp().call("run_dir_sizes", R"({"paths":)" + paths + "}");
    EXPECT_EQ(a.status, 400) << paths;
  }
  // A remote folder goes to the remote walk; a server that cannot be reached fails the job.
  const auto id = start("run_dir_size", R"({"path":"ftp://127.0.0.1:1/d"})");
  const json done = events.of_job(id).back().payload;
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["error"], "無法連線到 127.0.0.1:1:Connection refused");
}

}  // namespace
