// The file jobs against a server, as a page drives them: through the loopback page host with a
// fake SFTP server whose files live in a scratch folder, following each job on the event stream
// to its job-done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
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

// The folder holding the fake SFTP server's files.
const TempDir& server() {
  static TempDir s;
  return s;
}
// A page host whose SFTP server keeps its files in server(), with a trash of its own.
tw::testing::ScratchHost& host() {
  static tw::testing::ScratchHost h(TW_PAGEHOST_REMOTE_BIN, "",
                                    {{"TW_FAKE_REMOTE_ROOT", server().path()}});
  return h;
}
const HostProcess& hp() { return *host().process; }

// The remote text of a server path, and the scratch path that holds it.
std::string remote(const std::string& path) { return "sftp://tester@fake.example" + path; }
std::string on_server(const std::string& path) { return server().path() + path; }

class Events : public tw::testing::EventStream {
 public:
  Events() : EventStream(hp()) {}
  // Starts a job as a page does and answers its job-done payload.
  json run(const std::string& command, const json& args) {
    const auto id = tw::testing::start_job(hp(), command, args.dump());
    auto got = of_job(id);
    if (got.empty() || got.back().name != "job-done") return json();
    return got.back().payload;
  }
};

// The relative paths of the files below a local folder, with their content.
std::map<std::string, std::string> files_below(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      out[stdfs::relative(e.path(), folder).string()] = read_text(e.path().string());
  return out;
}

class RemoteJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hp().ready()) << hp().line();
    // Each test works in a folder of its own on the server.
    folder_ = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::create_directories(on_server(folder_));
  }
  TempDir dir_;
  std::string folder_;
};

TEST_F(RemoteJobs, CopyToTheServerAndBack) {
  Events events;
  write_text_making_folders(dir_ / "src/a.txt", "alpha");
  write_text_making_folders(dir_ / "src/tree/x", "x");
  write_text_making_folders(dir_ / "src/tree/y/z", "zz");
  const std::map<std::string, std::string> tree = {{"x", "x"}, {"y/z", "zz"}};

  json done =
      events.run("run_copy", {{"sources", json::array({dir_ / "src/a.txt", dir_ / "src/tree"})},
                              {"dest", remote(folder_)},
                              {"policy", "skip"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["kind"], "copy");
  EXPECT_EQ(read_text(on_server(folder_ + "/a.txt")), "alpha");
  EXPECT_EQ(files_below(on_server(folder_ + "/tree")), tree);
  EXPECT_FALSE(done["data"].contains("journalId")) << "changes on a server leave no undo record";
  EXPECT_EQ(read_text(dir_ / "src/a.txt"), "alpha");

  // "newer" compares times at the server's whole seconds: a local file half a second past the
  // server's copy is not newer, one ten seconds past it is.
  const std::string local_file = dir_ / "src/a.txt";
  const std::string server_file = on_server(folder_ + "/a.txt");
  const auto whole = stdfs::last_write_time(server_file);
  write_text_making_folders(server_file, "server");
  stdfs::last_write_time(server_file, whole);
  for (const auto& [later, expected] : {std::pair{500ms, "server"}, std::pair{10'000ms, "alpha"}}) {
    stdfs::last_write_time(local_file, whole + later);
    done = events.run(
        "run_copy",
        {{"sources", json::array({local_file})}, {"dest", remote(folder_)}, {"policy", "newer"}});
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(read_text(server_file), expected) << later.count() << " ms later";
  }

  // And back to a local folder.
  stdfs::create_directories(dir_ / "back");
  done = events.run("run_copy", {{"sources", json::array({remote(folder_ + "/tree")})},
                                 {"dest", dir_ / "back"},
                                 {"policy", "skip"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(files_below(dir_ / "back/tree"), tree);
  EXPECT_EQ(files_below(on_server(folder_ + "/tree")), tree);
}

TEST_F(RemoteJobs, MoveFromTheServerToALocalFolder) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/m.txt"), "moved");
  write_text_making_folders(on_server(folder_ + "/d/inner"), "in");
  stdfs::create_directories(dir_ / "dst");

  json done = events.run(
      "run_move", {{"sources", json::array({remote(folder_ + "/m.txt"), remote(folder_ + "/d")})},
                   {"dest", dir_ / "dst"},
                   {"policy", "skip"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["kind"], "move");
  EXPECT_EQ(files_below(dir_ / "dst"),
            (std::map<std::string, std::string>{{"m.txt", "moved"}, {"d/inner", "in"}}));
  EXPECT_TRUE(stdfs::is_empty(on_server(folder_))) << "the sources leave the server";
}

TEST_F(RemoteJobs, DeleteOnTheServerIsForGood) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/f"), "f");
  write_text_making_folders(on_server(folder_ + "/t/u/deep"), "d");
  write_text_making_folders(on_server(folder_ + "/kept"), "k");

  // Asked for the trash: a server has none, so the items go for good.
  json done = events.run(
      "run_delete", {{"targets", json::array({remote(folder_ + "/f"), remote(folder_ + "/t")})},
                     {"permanent", false}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["kind"], "delete");
  EXPECT_EQ(done["data"]["pairs"].size(), 2u) << done.dump();
  EXPECT_EQ(files_below(on_server(folder_)), (std::map<std::string, std::string>{{"kept", "k"}}));
  EXPECT_FALSE(stdfs::exists(host().data_home / "Trash/files/f"));
  EXPECT_FALSE(stdfs::exists(host().data_home / "Trash/files/t"));
}

TEST_F(RemoteJobs, FolderSizeOnTheServer) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/tree/a.txt"), "abc");
  write_text_making_folders(on_server(folder_ + "/tree/b/c.bin"), std::string(100, 'x'));
  stdfs::create_directories(on_server(folder_ + "/tree/empty"));

  json done = events.run("run_dir_size", {{"path", remote(folder_ + "/tree")}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["kind"], "size");
  const json& data = done["data"];
  EXPECT_EQ(data["path"], remote(folder_ + "/tree"));
  EXPECT_EQ(data["bytes"], 103);
  EXPECT_EQ(data["files"], 2);
  EXPECT_EQ(data["dirs"], 2);
  EXPECT_EQ(data["errorCount"], 0);

  // A folder the server does not have fails the job with the server's answer.
  done = events.run("run_dir_size", {{"path", remote(folder_ + "/gone")}});
  EXPECT_EQ(done["ok"], false) << done.dump();
  EXPECT_FALSE(done.value("error", "").empty());
}

// A copy from the server to the same server: the server copies each file itself (the result says
// so), and what lands is what was there.
TEST_F(RemoteJobs, CopyWithinTheServerIsTheServersOwn) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/src/a.txt"), "alpha");
  write_text_making_folders(on_server(folder_ + "/src/sub/b.txt"), "beta");
  stdfs::create_directories(on_server(folder_ + "/dst"));

  json done = events.run("run_copy", {{"sources", json::array({remote(folder_ + "/src")})},
                                      {"dest", remote(folder_ + "/dst")},
                                      {"policy", "skip"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"].value("serverCopy", false), true) << done.dump();
  EXPECT_EQ(files_below(on_server(folder_ + "/dst/src")),
            (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));

  // Asked for explicitly, the server copy runs where the server offers it.
  stdfs::create_directories(on_server(folder_ + "/asked"));
  done = events.run("run_copy", {{"sources", json::array({remote(folder_ + "/src/a.txt")})},
                                 {"dest", remote(folder_ + "/asked")},
                                 {"policy", "skip"},
                                 {"serverCopy", true}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"].value("serverCopy", false), true) << done.dump();
  EXPECT_EQ(read_text(on_server(folder_ + "/asked/a.txt")), "alpha");

  // A copy from this machine to the server is no server copy.
  write_text_making_folders(dir_ / "l.txt", "local");
  done = events.run("run_copy", {{"sources", json::array({dir_ / "l.txt"})},
                                 {"dest", remote(folder_ + "/dst")},
                                 {"policy", "skip"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_FALSE(done["data"].contains("serverCopy")) << done.dump();
}

// A tree on the server goes item by item: the progress counts every file and folder, not the one
// source, and ends with all of them done.
TEST_F(RemoteJobs, TreeDeleteOnTheServerReportsEachItem) {
  Events events;
  for (const char* f : {"/t/a", "/t/b", "/t/sub/c", "/t/sub/d", "/t/sub/deeper/e"})
    write_text_making_folders(on_server(folder_ + f), "x");
  const std::uint64_t items = 8;  // the source, five files, two folders below it

  const auto id = tw::testing::start_job(
      hp(), "run_delete",
      json{{"targets", json::array({remote(folder_ + "/t")})}, {"permanent", true}}.dump());
  const auto got = events.of_job(id);
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got.back().name, "job-done");
  const json& done = got.back().payload;
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["pairs"].size(), 1u) << done.dump();
  EXPECT_FALSE(stdfs::exists(on_server(folder_ + "/t")));

  std::uint64_t last_done = 0, most_total = 0;
  for (const auto& e : got) {
    if (e.name != "job-progress") continue;
    const json& p = e.payload["progress"];
    const auto files_done = p.value("filesDone", std::uint64_t(0));
    EXPECT_GE(files_done, last_done) << "the count of removed items never goes back";
    last_done = files_done;
    most_total = std::max(most_total, p.value("filesTotal", std::uint64_t(0)));
  }
  EXPECT_EQ(last_done, items);
  EXPECT_EQ(most_total, items);
}

// A name search of a folder on the server: its hits stream to the page as location texts, and
// the job ends with the counts.
TEST_F(RemoteJobs, NameSearchOnTheServer) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/tree/a.txt"), "a");
  write_text_making_folders(on_server(folder_ + "/tree/b/c.txt"), "c");
  write_text_making_folders(on_server(folder_ + "/tree/b/d.bin"), "d");
  write_text_making_folders(on_server(folder_ + "/tree/.h.txt"), "h");

  const json query = {
      {"root", remote(folder_ + "/tree")}, {"name", "*.txt"}, {"includeHidden", false}};
  const auto id = tw::testing::start_job(hp(), "run_search", json{{"query", query}}.dump());
  const auto got = events.of_job(id);
  ASSERT_FALSE(got.empty());
  std::set<std::string> hits;
  for (const auto& e : got)
    if (e.name == "search-hits")
      for (const auto& hit : e.payload["hits"]) hits.insert(hit["path"].get<std::string>());
  EXPECT_EQ(hits, (std::set<std::string>{remote(folder_ + "/tree/a.txt"),
                                         remote(folder_ + "/tree/b/c.txt")}));
  const json& done = got.back().payload;
  ASSERT_EQ(got.back().name, "job-done");
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["hits"], 2);

  // What a server's search does not do ends the job with its text.
  json refused = events.run(
      "run_search", {{"query", {{"root", remote(folder_ + "/tree")}, {"respectGitignore", true}}}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused.value("error", ""), "SFTP 搜尋不套用 .gitignore");

  // The page's batch of folder sizes stays with local folders: the gate refuses a server's.
  const json sizes = {{"paths", json::array({remote(folder_ + "/tree")})}};
  const auto gated = hp().call("run_dir_sizes", sizes.dump());
  EXPECT_EQ(gated.status, 400);
  EXPECT_EQ(gated.body, "此操作不支援所選的來源或目的地。");
}

// The pages hear the server's connection come up: "remote-state" events, in order, for the
// location the work reached first.
TEST_F(RemoteJobs, ConnectionStatesReachThePage) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/a.txt"), "a");
  const std::string path = "sftp://tester@states.example" + folder_;
  json done = events.run("run_dir_size", {{"path", path}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  std::vector<std::string> states;
  for (const auto& e : events.all()) {
    if (e.name != "remote-state" || e.payload.value("host", "") != "states.example") continue;
    EXPECT_EQ(e.payload["proto"], "sftp");
    EXPECT_EQ(e.payload["user"], "tester");
    EXPECT_EQ(e.payload["port"], 22);
    states.push_back(e.payload.value("state", ""));
  }
  EXPECT_EQ(states, (std::vector<std::string>{"connecting", "connected"}));
}

// A content search below a folder on the server reads each file through the server: a hit per
// matching line, with its number and text.
TEST_F(RemoteJobs, ContentSearchOnTheServer) {
  Events events;
  write_text_making_folders(on_server(folder_ + "/tree/a.txt"), "first\nthe needle is here\n");
  write_text_making_folders(on_server(folder_ + "/tree/b/c.md"), "nothing to find");
  write_text_making_folders(on_server(folder_ + "/tree/b/d.txt"), "Needle\n");

  const json query = {{"root", remote(folder_ + "/tree")}, {"content", "needle"}};
  const auto id = tw::testing::start_job(hp(), "run_search", json{{"query", query}}.dump());
  const auto got = events.of_job(id);
  ASSERT_FALSE(got.empty());
  std::set<std::string> hits;
  for (const auto& e : got)
    if (e.name == "search-hits")
      for (const auto& hit : e.payload["hits"])
        hits.insert(hit["path"].get<std::string>() + ":" + hit["line"].dump() + ":" +
                    hit["snippet"].get<std::string>());
  EXPECT_EQ(hits, (std::set<std::string>{remote(folder_ + "/tree/a.txt") + ":2:the needle is here",
                                         remote(folder_ + "/tree/b/d.txt") + ":1:Needle"}));
  ASSERT_EQ(got.back().name, "job-done");
  const json& done = got.back().payload;
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["hits"], 2);

  // The result list shows the hits with their records, as a listing of the server does.
  const json paths = {remote(folder_ + "/tree/a.txt"), remote(folder_ + "/tree/b/d.txt")};
  const auto shown = hp().call("stat_entries", json{{"paths", paths}}.dump());
  ASSERT_EQ(shown.status, 200) << shown.body;
  const json entries = json::parse(shown.body);
  ASSERT_EQ(entries.size(), 2u) << shown.body;
  EXPECT_EQ(entries[0]["name"], "a.txt");
  EXPECT_EQ(entries[0]["size"], 25);
  EXPECT_EQ(entries[1]["name"], "d.txt");
}

// A zip held on the server is browsed, tested and extracted into a local folder, read through the
// server's backend; extracting into a folder on the server stays refused.
TEST_F(RemoteJobs, AZipOnTheServerListsTestsAndExtracts) {
  Events events;
  const auto made = tw::archive::testing::run_shell(
      on_server(folder_),
      "mkdir -p src/d && printf top > src/top.txt && "
      "printf inner > src/d/in.txt && (cd src && zip -q -r ../x.zip .) && "
      "rm -r src");
  ASSERT_EQ(made.code, 0) << made.output;
  const std::string zip = remote(folder_ + "/x.zip");

  const auto listed = hp().call("list_dir", json{{"path", zip + ">/"}}.dump());
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::set<std::string> names;
  const json listing = json::parse(listed.body);
  for (const auto& e : listing["entries"]) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"d", "top.txt"})) << listed.body;

  const std::string dest = dir_ / "out";
  const json args = {{"archive", zip}, {"inner", json::array()}, {"dest", dest}};
  const auto conflicts = hp().call("extract_conflicts", args.dump());
  ASSERT_EQ(conflicts.status, 200) << conflicts.body;
  EXPECT_EQ(conflicts.body, "[]");
  json done = events.run("run_extract", args);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(files_below(dest),
            (std::map<std::string, std::string>{{"top.txt", "top"}, {"d/in.txt", "inner"}}));

  done = events.run("run_archive_test", {{"path", zip + ">/d"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["ok"], 2) << done.dump();
  EXPECT_EQ(done["data"]["bad"], json::array());

  const json into_server = {{"archive", zip}, {"inner", json::array()}, {"dest", remote(folder_)}};
  const auto refused = hp().call("run_extract", into_server.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "此操作不支援所選的來源或目的地。");
}

}  // namespace
