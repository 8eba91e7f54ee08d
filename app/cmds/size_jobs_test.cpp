#include "app/cmds/size_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/cmds/main_table.h"
#include "app/cmds/transfer_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"
#include "core/fs/location.h"
#include "core/listing/testing_backend.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using listing::testing::MemoryBackend;
using listing::testing::MemoryResolver;
namespace stdfs = std::filesystem;

// A server whose listing of one folder raises the job's cancel first, as a cancel that comes
// while the walk is under way.
class CancellingBackend : public MemoryBackend {
 public:
  CancellingBackend(std::string folder, CancelSource& source)
      : folder_(std::move(folder)), source_(source) {}
  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (path == folder_) source_.cancel();
    return MemoryBackend::read_dir(path, cancel);
  }

 private:
  std::string folder_;
  CancelSource& source_;
};

// /d: a.txt (5), e/ (empty), link-to-e (a link with its own size 9), s/: b.bin (10), s/t/: c (20)
void fill(MemoryBackend& b) {
  auto link = MemoryBackend::link();
  link.size = 9;
  b.put("/d", MemoryBackend::folder());
  for (auto [path, meta] : {std::pair{"/d/a.txt", MemoryBackend::file(5)},
                            {"/d/e", MemoryBackend::folder()},
                            {"/d/link-to-e", link},
                            {"/d/s", MemoryBackend::folder()},
                            {"/d/s/b.bin", MemoryBackend::file(10)},
                            {"/d/s/t", MemoryBackend::folder()},
                            {"/d/s/t/c", MemoryBackend::file(20)}}) {
    b.put_listed(path, meta);
  }
}

json totals(std::uint64_t bytes, std::uint64_t files, std::uint64_t dirs, const char* path) {
  return json{{"path", path}, {"bytes", bytes},  {"files", files},         {"dirs", dirs},
              {"links", 0},   {"errorCount", 0}, {"errors", json::array()}};
}

TEST(RemoteSize, WalksThroughTheBackend) {
  auto server = std::make_shared<MemoryBackend>();
  fill(*server);
  server->put("/empty", MemoryBackend::folder());
  server->put("/broken", MemoryBackend::folder());
  server->put("/broken/x", MemoryBackend::file(1));
  server->put("/broken/sub", MemoryBackend::folder());
  server->list_item("/broken", "x");
  server->list_item("/broken", "sub");
  server->list_error("/broken/sub", Error("Permission denied"));
  server->put("/cut", MemoryBackend::folder());
  server->list_error("/cut", Error("connection lost"));
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Sftp, std::make_shared<MemoryResolver>(server));

  const struct {
    std::string path;
    Result<json> want;
  } cases[] = {
      // The link counts as a file with its own size and is not entered.
      {"sftp://h/d", totals(44, 4, 3, "sftp://h/d")},
      {"sftp://h/d/s/", totals(30, 2, 1, "sftp://h/d/s/")},
      {"sftp://h/empty", totals(0, 0, 0, "sftp://h/empty")},
      // A failure below stops the walk: no partial totals.
      {"sftp://h/broken", fail("/broken/sub:無法完整讀取資料夾,已停止計算(Permission denied)")},
      {"sftp://h/cut", fail("/cut:無法完整讀取資料夾,已停止計算(connection lost)")},
      {"ftps://h/d", fail("尚未支援此通訊協定:ftps")},
  };
  for (const auto& c : cases) {
    fs::OpContext op{{}, nullptr, {}, registry};
    auto got = remote_size_data(fs::Place::parse(c.path), op);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.path;
    if (got)
      EXPECT_EQ(*got, *c.want) << c.path;
    else
      EXPECT_EQ(got.error().message, c.want.error().message) << c.path;
  }
}

TEST(RemoteSize, ListingFailureNamesTheFolder) {
  // A folder described as one that the listing then cannot open.
  class Refusing : public MemoryBackend {
    Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& c) override {
      if (path == "/d/s") return fail("No such file");
      return MemoryBackend::read_dir(path, c);
    }
  };
  auto server = std::make_shared<Refusing>();
  fill(*server);
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Dav, std::make_shared<MemoryResolver>(server));
  fs::OpContext op{{}, nullptr, {}, registry};
  EXPECT_EQ(remote_size_data(fs::Place::parse("dav://h/d"), op).error().message,
            "/d/s: No such file");
}

TEST(RemoteSize, CancelKeepsTheTotalsSoFar) {
  CancelSource cancel;
  auto server = std::make_shared<CancellingBackend>("/d/s", cancel);
  fill(*server);
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Ftp, std::make_shared<MemoryResolver>(server));
  fs::OpContext op{cancel.token(), nullptr, {}, registry};
  // Depth first: /d is listed, then /d/s (its last subfolder) meets the cancel.
  const auto got = remote_size_data(fs::Place::parse("ftp://h/d"), op);
  EXPECT_EQ(got, totals(14, 2, 2, "ftp://h/d"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(),
            R"({"bytes":14,"dirs":2,"errorCount":0,"errors":[],"files":2,"links":0,)"
            R"("path":"ftp://h/d"})");
}

TEST(BatchSize, OneItemPerFolderAndTheCounts) {
  tw::testing::TempDir dir;
  stdfs::create_directories(dir / "a/sub");
  tw::testing::write_text(dir / "a/sub/f", "12345");
  stdfs::create_directories(dir / "b");

  std::vector<json> items;
  auto sink = [&](json item) { items.push_back(std::move(item)); };
  auto data = batch_size_data({dir / "a", dir / "gone", dir / "b"}, CancelToken(), sink);
  EXPECT_EQ(*data, (json{{"requested", 3}, {"finished", 3}}));
  ASSERT_EQ(items.size(), 3u);
  std::map<std::string, json> by_path;
  for (auto& item : items) by_path[item["path"]] = item;
  EXPECT_EQ(by_path[dir / "a"]["bytes"], 5);
  EXPECT_EQ(by_path[dir / "a"]["dirs"], 1);
  EXPECT_EQ(by_path[dir / "b"]["files"], 0);
  EXPECT_EQ(by_path[dir / "gone"]["errorCount"], 1);
  EXPECT_EQ(by_path[dir / "gone"]["errors"][0]["path"], dir / "gone");

  items.clear();
  EXPECT_EQ(*batch_size_data({}, CancelToken(), sink), (json{{"requested", 0}, {"finished", 0}}));
  EXPECT_TRUE(items.empty());
}

TEST(BatchSize, CancelLeavesFinishedBelowRequested) {
  tw::testing::TempDir dir;
  stdfs::create_directories(dir / "small");
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j)
      stdfs::create_directories(dir / ("big/" + std::to_string(i) + "/" + std::to_string(j)));
  CancelSource cancel;
  std::vector<json> items;
  auto data = batch_size_data({dir / "small", dir / "big"}, cancel.token(), [&](json item) {
    items.push_back(item);
    cancel.cancel();
  });
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["requested"], 2);
  EXPECT_EQ((*data)["finished"], items.size());
  EXPECT_LT(items.size(), 2u);
}

// The two commands: which body a path gets, and the refusals. The panel gate refuses remote and
// archive paths before the handler for the page; the handler's own refusals hold for every
// other caller, so they are checked without the gate.
class SizeCommands : public testing::JobCommandTest {
 protected:
  // Runs the command's check and its job, without the gate; answers the job-done payload.
  json direct(const std::string& command, const std::string& args) {
    return run_command(size_job_command_rows(), command, json::parse(args));
  }
  std::string call(const std::string& command, const std::string& args) {
    return testing::call_entry(entry_, command, args).body;
  }
};

TEST_F(SizeCommands, PathsDecideTheBody) {
  tw::testing::write_text(dir_ / "a.txt", "abc");
  auto server = std::make_shared<MemoryBackend>();
  fill(*server);
  backend_registry(entry_.states())
      ->register_resolver(vpath::RemoteKind::Davs, std::make_shared<MemoryResolver>(server));

  // A local text is normalised (its outer white space is a name's own); a remote one goes on as
  // sent.
  json done =
      direct("run_dir_size", R"({"path":)" + to_json_text(json(dir_.path() + "//")) + "}");
  EXPECT_EQ(done["kind"], "size");
  EXPECT_EQ(done["data"]["path"], dir_.path());
  EXPECT_EQ(done["data"]["bytes"], 3);
  done = direct("run_dir_size", R"({"path":" davs://h/d"})");
  EXPECT_EQ(done["data"], totals(44, 4, 3, " davs://h/d"));
  // Inside an archive: walked through the backend the seam gives, whose failure ends the job.
  const std::string in_archive = to_json_text(json(dir_ / "x.zip>/d"));
  done = direct("run_dir_size", R"({"path":)" + in_archive + "}");
  EXPECT_EQ(done["ok"], false);
  const std::string unbuilt = "/d: " + std::string(fs::kArchiveNotBuiltText);
  EXPECT_EQ(done["error"], unbuilt);

  // A list mixing local, remote and archive folders: each gets its item, a failure as the
  // item's one error.
  const std::string here = to_json_text(json(dir_.path()));
  const std::string paths = "[" + here + R"(, " davs://h/d", )" + in_archive + "]";
  done = direct("run_dir_sizes", R"({"paths":)" + paths + "}");
  EXPECT_EQ(done["kind"], "size-batch");
  EXPECT_EQ(done["data"], (json{{"requested", 3}, {"finished", 3}}));
  std::map<std::string, json> items;
  for (auto& e : events()) {
    if (e.first != "size-item") continue;
    e.second.erase("id");
    items[e.second["path"]] = e.second;
  }
  ASSERT_EQ(items.size(), 3u) << json(items).dump();
  EXPECT_EQ(items[dir_.path()]["bytes"], 3);
  EXPECT_EQ(items[" davs://h/d"], totals(44, 4, 3, " davs://h/d"));
  const json& archive_item = items[dir_ / "x.zip>/d"];
  EXPECT_EQ(archive_item,
            (json{{"path", dir_ / "x.zip>/d"},
                  {"bytes", 0},
                  {"files", 0},
                  {"dirs", 0},
                  {"links", 0},
                  {"errorCount", 1},
                  {"errors", {{{"path", dir_ / "x.zip>/d"}, {"message", unbuilt}}}}}));
  // The page's gate keeps the list to local folders.
  EXPECT_EQ(call("run_dir_sizes", R"({"paths":)" + paths + "}"), gate::kRefusedText);

  done = direct("run_dir_sizes", R"({"paths":[]})");
  EXPECT_EQ(done["data"], (json{{"requested", 0}, {"finished", 0}}));

  EXPECT_EQ(direct("run_dir_sizes", R"({"paths":"/tmp"})"),
            "invalid args `paths` for command `run_dir_sizes`: invalid type: string, expected a "
            "sequence");
  EXPECT_EQ(direct("run_dir_size", "{}"),
            "invalid args `path` for command `run_dir_size`: command run_dir_size missing "
            "required key path");
}

}  // namespace
}  // namespace tw::app
