// The server-side SFTP commands against a real OpenSSH server on loopback: the SHA-256 job
// beside the server's own sha256sum, its refusals and its per-file errors, the free space of a
// folder, the permission change guarded by what the dialog read, TAR archives packed and
// unpacked by the server beside what `tar` makes of them, and the copy within the server (its
// offer, its conflict question, its result and undo record).
#include "app/cmds/sftp_tool_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/cmds/job_guards.h"
#include "app/cmds/remote_commands.h"
#include "app/cmds/sftp_archive_job.h"
#include "app/cmds/sftp_copy_job.h"
#include "app/cmds/transfer_jobs.h"
#include "app/gate/gate.h"
#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "app/testing/sshd_states.h"
#include "core/fs/connection.h"
#include "core/journal/journal.h"
#include "core/settings/data_dir.h"
#include "core/settings/settings.h"
#include "core/sftp/server_archive.h"
#include "core/sftp/server_copy.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_login_testing.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::app {
namespace {

class SftpToolCommands : public testing::JobCommandTest {
 protected:
  // A failed ASSERT here leaves only this function; googletest then skips the test body. A
  // subclass that extends SetUp has to look at `HasFatalFailure()` itself before it goes on.
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready());
    // The panel has connected already (the host key accepted there); the tools ride on that,
    // through the backends of the program's SFTP resolver.
    ASSERT_TRUE(
        testing::connect_to_sshd(entry_.states(), sshd_, store_.path() + "/known_hosts", true));
  }
  std::string url(const std::string& local_path) const {
    return "sftp://" + sshd_.user() + "@127.0.0.1:" + std::to_string(sshd_.port()) + local_path;
  }
  // The local path of an item in the served folder. `name` may hold subfolders, as in "src/a.txt";
  // wrap the result in `url` to name the same item to a command.
  std::string file(const std::string& name) const { return files_.path() + "/" + name; }
  // Runs the hash job to its end for names directly in `files_`. The request's directory is that
  // same folder, as the job takes items of one folder only.
  json sha256(const std::vector<std::string>& names) {
    json paths = json::array();
    for (const auto& n : names) paths.push_back(url(file(n)));
    return run_command(sftp_tool_command_rows(), "run_sftp_sha256",
                       {{"directory", url(files_.path())}, {"paths", paths}});
  }
  // Writes the switch through a settings store of its own, into the file at `settings_path()`. The
  // value stays there until it is set again, so a test that turns the tools off has to turn them
  // on before it expects a command to work.
  void set_server_tools(bool on) {
    settings::SettingsStore store(settings::settings_path());
    ASSERT_TRUE(store.update(json{{"sftpServerTools", on}}));
  }

  // `store_` holds known_hosts, apart from `files_`, so the served folder contains nothing but
  // what a test puts there. Both are declared before `sshd_`, so the server object is destroyed
  // first and the folders are still there while it goes.
  tw::testing::TempDir store_, files_;
  sftp::testing::SshdFixture sshd_;
};

std::string sha256sum_of(const std::string& path) {
  std::string out;
  sftp::testing::run_tool("/usr/bin/sha256sum", {path}, &out);
  // The tool prints the digest as 64 hex digits, then the file name, so the first 64 characters
  // are the digest. If it printed nothing the result is empty, which fails the comparison in the
  // test instead of throwing.
  return out.substr(0, 64);
}

TEST_F(SftpToolCommands, DigestsMatchTheServersToolAndAFailedFileDoesNotStopTheRun) {
  tw::testing::write_text(file("a.bin"), std::string(100000, 'a') + "end");
  // The folder stands between two good files on purpose: if the run stopped at the first failure,
  // the digest of c.txt would be missing from the report.
  std::filesystem::create_directory(file("folder"));
  tw::testing::write_text(file("c.txt"), "");
  auto done = sha256({"a.bin", "folder", "c.txt"});
  // The job still ends ok with a failed file in it. Failures of single files are told in the data,
  // not in the job's own outcome, so a caller has to read `errors` as well.
  ASSERT_TRUE(done["ok"]) << done.dump();
  const json& result = done["data"];
  ASSERT_EQ(result["report"].size(), 3u) << result.dump();
  EXPECT_EQ(result["report"][0],
            json({{"path", url(file("a.bin"))}, {"sha256", sha256sum_of(file("a.bin"))}}));
  // The report keeps the order of the request, and a failed file keeps its place in it: index 1 is
  // the folder, index 2 the file after it.
  EXPECT_EQ(result["report"][1]["path"], url(file("folder")));
  // Comparing the dumped text also pins the order of the keys, "error" before "path", which a
  // comparison of two JSON values would not notice.
  EXPECT_EQ(result["report"][1].dump(), R"({"error":"SFTP SHA-256 需要有完整屬性的普通檔案","path":")" +
                                            url(file("folder")) + R"("})");
  // c.txt has no bytes at all; an empty file is hashed like another and is not an error.
  EXPECT_EQ(result["report"][2]["sha256"], sha256sum_of(file("c.txt")));
  EXPECT_EQ(result["errors"], json::array({"SFTP SHA-256 需要有完整屬性的普通檔案"}));
}

// A refused request still starts a job, which fails at once with the refusal.
TEST_F(SftpToolCommands, SwitchedOffToolsAndBadSelectionsAreRefused) {
  tw::testing::write_text(file("a"), "x");
  set_server_tools(false);
  // The same request is refused with the switch off and succeeds with it on, so the refusal can
  // come from nothing but the setting.
  EXPECT_EQ(sha256({"a"})["error"], kServerToolsOffText);
  set_server_tools(true);
  EXPECT_TRUE(sha256({"a"})["ok"]);

  // 65 paths are one more than the job takes. They all name the same existing file, so the count
  // is the one thing wrong with the list.
  json many = json::array();
  for (int i = 0; i < 65; ++i) many.push_back(url(file("a")));
  // The empty list and the list of 65 share one refusal, for the count. The third case has a valid
  // count of one, but its item lies in /elsewhere and not in the request's directory, so it gets
  // past the count and is refused for its folder.
  struct Case {
    json paths;
    std::string_view refusal;
  } cases[] = {
      {json::array(), "請選取 1 至 64 個 SFTP 項目"},
      {many, "請選取 1 至 64 個 SFTP 項目"},
      {json::array({url("/elsewhere/a")}), "SFTP 權限操作只接受同一個資料夾內的選取項目"},
  };
  for (const auto& c : cases) {
    auto done = run_command(sftp_tool_command_rows(), "run_sftp_sha256",
                            {{"directory", url(files_.path())}, {"paths", c.paths}});
    EXPECT_EQ(done["error"], c.refusal) << c.paths.dump();
  }
}

// A tool job cancelled before the page said it was ready stops before the server does anything:
// the hash and permission jobs end ok and cancelled with nothing in their report, the TAR job
// (which has no report of its own) ends cancelled with its failure, and nothing changed.
TEST_F(SftpToolCommands, JobsCancelledBeforeTheyStartEndAtOnce) {
  tw::testing::write_text(file("a"), "a");
  // The mode is set outright because that of a new file depends on the umask. 0644 is 420 in
  // decimal, which is how the wire text below shows it, and the last checks compare against it
  // again.
  std::filesystem::permissions(file("a"), std::filesystem::perms(0644));
  auto wire = call_wire("sftp_permissions",
                        {{"directory", url(files_.path())}, {"paths", {url(file("a"))}}});
  ASSERT_EQ(wire.status, 200) << wire.body;
  // These attributes go back unchanged as `expected` below. The permission change would therefore
  // match the file if it ran, so an unchanged mode at the end is due to the cancel and not to a
  // mismatch.
  const json attrs = json::parse(wire.body)["rows"][0]["attrs"];
  // A row's keys, and its record's, go out sorted.
  EXPECT_TRUE(wire.body.starts_with(R"({"production":false,"rows":[{"attrs":{"editable":true,)"
                                    R"("fileType":32768,"gid":)"))
      << wire.body;
  // The mode goes out as a decimal number, but the size as text: the one byte of the file is "1"
  // in quotes.
  EXPECT_NE(wire.body.find(R"(,"mode":420,"mtime":)"), std::string::npos) << wire.body;
  EXPECT_NE(wire.body.find(R"(,"size":"1","uid":)"), std::string::npos) << wire.body;
  EXPECT_TRUE(wire.body.ends_with(R"(},"path":")" + url(file("a")) + R"("}]})")) << wire.body;
  // Each request would succeed if it ran: the file exists, its attributes match, the change is
  // confirmed and a.tar is not taken. `data` is compared only for the cases that end ok, so the
  // null of the TAR case is not checked.
  struct Case {
    std::string command;
    json args;
    bool ok;
    json data;
  } cases[] = {
      {"run_sftp_sha256",
       {{"directory", url(files_.path())}, {"paths", {url(file("a"))}}},
       true,
       {{"report", json::array()}, {"errors", json::array()}}},
      {"run_sftp_permissions",
       {{"directory", url(files_.path())},
        {"targets", {{{"path", url(file("a"))}, {"expected", attrs}}}},
        {"patch", {{"mode", 0600}}},
        {"confirmed", true}},
       true,
       {{"directory", url(files_.path())}, {"report", json::array()}, {"errors", json::array()}}},
      {"run_sftp_tar",
       {{"directory", url(files_.path())},
        {"format", "tar"},
        {"request",
         {{"kind", "pack"}, {"sources", {url(file("a"))}}, {"dest", url(file("a.tar"))}}}},
       false,
       nullptr},
  };
  for (const auto& c : cases) {
    // Started over the wire and not with `run_command`, because the test has to step in between
    // the start, which answers with the job's id, and `job_ready`, which lets the job go.
    const auto started = call_wire(c.command, c.args);
    ASSERT_EQ(started.status, 200) << c.command << ": " << started.body;
    const json id = json::parse(started.body);
    // The cancel must come before `job_ready`. The other way round the job could begin its work
    // before the cancel reached it, and the file might be changed or the archive made.
    EXPECT_EQ(call_wire("cancel_job", {{"id", id}}).body, "null");
    EXPECT_EQ(call_wire("job_ready", {{"id", id}}).body, "null");
    json done;
    // Polls for up to 1000 times 10 ms, ten seconds in all. The id has to match because the events
    // of the earlier cases are still in the list.
    for (int i = 0; i < 1000 && done.is_null(); ++i) {
      for (const auto& [name, payload] : events())
        if (name == "job-done" && payload["id"] == id) done = payload;
      if (done.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(done.is_null()) << c.command << ": no job-done";
    EXPECT_EQ(done["ok"], c.ok) << c.command << " " << done.dump();
    EXPECT_EQ(done["cancelled"], true) << c.command << " " << done.dump();
    if (c.ok) {
      EXPECT_EQ(done["data"], c.data) << c.command;
    }
  }
  EXPECT_EQ(std::filesystem::status(file("a")).permissions(), std::filesystem::perms(0644));
  EXPECT_FALSE(std::filesystem::exists(file("a.tar")));
  auto journal = journal::journal_read(journal::journal_path(settings::app_data_dir()));
  // No readable journal and a journal without records both count as nothing written.
  EXPECT_TRUE(!journal || journal->records.empty());
}

TEST_F(SftpToolCommands, FreeSpaceOfAFolder) {
  auto wire = call_wire("sftp_space", {{"path", url(files_.path())}});
  ASSERT_EQ(wire.status, 200) << wire.body;
  const json space = json::parse(wire.body);
  std::string df;
  // For a file system, %S is the block size and %b the number of blocks, so the product is the
  // total in bytes: "4096 1000" means 4096000.
  sftp::testing::run_tool("/usr/bin/stat", {"-f", "-c", "%S %b", files_.path()}, &df);
  const auto gap = df.find(' ');
  const std::uint64_t total = std::stoull(df.substr(0, gap)) * std::stoull(df.substr(gap + 1));
  EXPECT_EQ(space["total"], total);
  // Only an upper bound is checked here, because other programs may use or free space between the
  // two readings. The total does not move with that and is compared exactly.
  EXPECT_LE(space["available"].get<std::uint64_t>(), total);
  EXPECT_EQ(space["readOnly"], false);
  // The keys go out sorted, as the page has always had them.
  EXPECT_TRUE(wire.body.starts_with(R"({"available":)")) << wire.body;
  EXPECT_NE(wire.body.find(R"(,"readOnly":false,"total":)"), std::string::npos) << wire.body;
  EXPECT_NE(wire.body.find(R"(,"used":)"), std::string::npos) << wire.body;

  auto local = call_wire("sftp_space", {{"path", files_.path()}});
  EXPECT_NE(local.status, 200);
}

// --- TAR archives packed and unpacked by the server ------------------------------------------

// What the tree under `root` holds: each path (relative) with "/" for a folder or the file's
// bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> out;
  // Paths are kept relative to `root` so that trees in two different places compare equal, and the
  // map sorts them, as the directory iterator promises no order. Empty folders appear too, since a
  // folder has an entry of its own.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// Adds the TAR job and a look into the journal. The tests set the server's work beside that of the
// local `tar` on the same files, so neither side of the comparison comes from the code under test
// alone.
class SftpTarCommands : public SftpToolCommands {
 protected:
  // Takes the directory as a finished string and does not build it from `files_`, so that a test
  // can also pass a local folder or a URL on a port without a server.
  json tar(const std::string& directory, const std::string& format, const json& request) {
    return run_command(sftp_archive_command_rows(), "run_sftp_tar",
                       {{"directory", directory}, {"format", format}, {"request", request}});
  }
  // A journal that cannot be read gives an empty list, so an expected count of zero also holds
  // when no journal was written yet.
  std::vector<journal::Record> journal_records() {
    auto read = journal::journal_read(journal::journal_path(settings::app_data_dir()));
    return read ? read->records : std::vector<journal::Record>{};
  }
};

// Pack on the server, preview, unpack: the archive holds what `tar` finds in it, the unpacked
// tree is what `tar` unpacks from it, and each pack and unpack leaves its undo record.
TEST_F(SftpTarCommands, PacksPreviewsAndUnpacksOnTheServer) {
  const std::string src = file("src");
  std::filesystem::create_directories(src + "/docs/deep");
  tw::testing::write_text(src + "/docs/deep/x.bin", std::string(70000, 'x') + "end");
  tw::testing::write_text(src + "/docs/empty", "");
  tw::testing::write_text(src + "/notes.txt", "notes");
  // Lies beside the packed items but is not among the sources; it shows that the job packs what is
  // named and not the whole folder.
  tw::testing::write_text(src + "/left.txt", "not packed");
  tw::testing::TempDir by_tar;

  auto packed = tar(url(src), "tar.gz",
                    {{"kind", "pack"},
                     {"sources", {url(src + "/docs"), url(src + "/notes.txt")}},
                     {"dest", url(file("out.tgz"))}});
  ASSERT_TRUE(packed["ok"]) << packed.dump();
  // The result's directory is the folder of the new archive, `files_`, and not the request's
  // directory, `src`. The destination was put outside `src` so that the two differ.
  EXPECT_EQ(packed["data"],
            json({{"directory", url(files_.path())}, {"destination", url(file("out.tgz"))}}));
  EXPECT_EQ(packed["data"].dump(), R"({"destination":")" + url(file("out.tgz")) +
                                      R"(","directory":")" + url(files_.path()) + R"("})");
  bool announced = false;
  for (const auto& [name, payload] : events())
    if (name == "job-progress" && payload["progress"]["scanning"] == true &&
        payload["progress"]["current"] == url(file("out.tgz")))
      announced = true;
  EXPECT_TRUE(announced) << "the job names the archive it makes while it works";
  ASSERT_TRUE(
      sftp::testing::run_tool("/usr/bin/tar", {"-xzf", file("out.tgz"), "-C", by_tar.path()}));
  // The expected tree is the source folder less the file that was not named. The entries sit
  // directly under the root, "docs" and "notes.txt", without the name `src` in front.
  auto want = tree_of(src);
  want.erase("left.txt");
  EXPECT_EQ(tree_of(by_tar.path()), want);

  auto previewed = tar(url(src), "tar.gz", {{"kind", "preview"}, {"source", url(file("out.tgz"))}});
  ASSERT_TRUE(previewed["ok"]) << previewed.dump();
  const json& preview = previewed["data"]["preview"];
  // The five entries are docs, docs/deep, docs/deep/x.bin, docs/empty and notes.txt; folders count
  // as entries. The bytes are those of the files: 70003 for x.bin, 0 for empty and 5 for
  // notes.txt, 70008 together.
  EXPECT_EQ(preview["count"], 5);
  EXPECT_EQ(preview["bytes"], 70003 + 5);
  EXPECT_EQ(preview["entries"].size(), 5u);
  // The version ties an unpack to the archive that was previewed. It is handed back unchanged in
  // the unpack request below, and a version that does not match the archive is refused.
  EXPECT_EQ(preview["version"].get<std::string>().size(), 64u);
  // A preview makes nothing on the server, so it names no folder in its result.
  EXPECT_FALSE(previewed["data"].contains("directory"));
  // `rfind` with position 0 can match at the very start only, so this is a prefix test: the keys
  // come sorted, with "bytes" and "count" before the entries.
  EXPECT_EQ(previewed["data"].dump().rfind(R"({"preview":{"bytes":70008,"count":5,"entries":[)", 0),
            0u);

  auto unpacked = tar(url(src), "tar.gz",
                      {{"kind", "unpack"},
                       {"source", url(file("out.tgz"))},
                       {"dest", url(file("unpacked"))},
                       {"version", preview["version"]}});
  ASSERT_TRUE(unpacked["ok"]) << unpacked.dump();
  EXPECT_EQ(unpacked["data"]["destination"], url(file("unpacked")));
  EXPECT_EQ(tree_of(file("unpacked")), tree_of(by_tar.path()));

  // The preview left no record; the pack and the unpack one each.
  const auto records = journal_records();
  // The records come in the order the jobs ran: index 0 is the pack and index 1 the unpack.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].label, kTarPackLabel);
  const auto* pack = std::get_if<journal::act::SftpArchive>(&records[0].action.kind);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->sources, (std::vector<std::string>{url(src + "/docs"), url(src + "/notes.txt")}));
  EXPECT_EQ(pack->destination, url(file("out.tgz")));
  EXPECT_EQ(records[1].label, kTarUnpackLabel);
  const auto* unpack = std::get_if<journal::act::SftpArchive>(&records[1].action.kind);
  ASSERT_TRUE(unpack);
  // Both kinds of job use the same action type, with the roles turned round: a pack has the
  // selected items as sources and the archive as destination, an unpack the archive as its one
  // source and the new folder as destination.
  EXPECT_EQ(unpack->sources, std::vector<std::string>{url(file("out.tgz"))});
  EXPECT_EQ(unpack->destination, url(file("unpacked")));
}

// A request the job cannot carry out ends it with the reason, and leaves no record.
TEST_F(SftpTarCommands, RefusedAndFailedRequestsEndTheJobWithTheirReason) {
  tw::testing::write_text(file("a.txt"), "a");
  // one.tar serves twice, as a good archive to preview or unpack and as the name already taken in
  // the pack case.
  ASSERT_TRUE(sftp::testing::run_tool("/usr/bin/tar",
                                      {"-cf", file("one.tar"), "-C", files_.path(), "a.txt"}));
  // As long as a real version, 64 characters, but not that of one.tar, so the unpack is refused
  // because the archive differs and not for the form of the text.
  const std::string stale(64, '0');
  // The tools switched off answer before any connection: this port has no server.
  const std::string nobody = "sftp://" + sshd_.user() +
                             "@127.0.0.1:" + std::to_string(sftp::testing::free_loopback_port()) +
                             files_.path();
  // `tools` is on unless a case says otherwise, and only the last one does. Every other case must
  // be refused for the reason it names and not by the switch.
  struct Case {
    const char* what;
    std::string directory, format;
    json request;
    std::string_view reason;
    bool tools = true;
  } cases[] = {
      {"unknown format",
       url(files_.path()),
       "zip",
       {{"kind", "preview"}, {"source", url(file("one.tar"))}},
       sftp::kTarFormatText},
      {"a local folder",
       files_.path(),
       "tar",
       {{"kind", "preview"}, {"source", file("one.tar")}},
       gate::kSftpOnlyText},
      {"another server",
       url(files_.path()),
       "tar",
       {{"kind", "preview"}, {"source", "sftp://someone@192.0.2.1" + file("one.tar")}},
       gate::kSameSftpText},
      {"a taken destination",
       url(files_.path()),
       "tar",
       {{"kind", "pack"}, {"sources", {url(file("a.txt"))}}, {"dest", url(file("one.tar"))}},
       sftp::kTarExistsText},
      {"an archive changed since its preview",
       url(files_.path()),
       "tar",
       {{"kind", "unpack"},
        {"source", url(file("one.tar"))},
        {"dest", url(file("out"))},
        {"version", stale}},
       sftp::kTarChangedText},
      {"tools switched off",
       nobody,
       "tar",
       {{"kind", "preview"}, {"source", nobody + "/one.tar"}},
       kServerToolsOffText,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again in each round, since the value stays in the settings file from one case to the
    // next.
    set_server_tools(c.tools);
    auto done = tar(c.directory, c.format, c.request);
    EXPECT_EQ(done["ok"], false) << done.dump();
    EXPECT_EQ(done["error"], c.reason);
  }
  // The refused unpack must not leave even an empty destination folder behind.
  EXPECT_FALSE(std::filesystem::exists(file("out")));
  EXPECT_EQ(journal_records().size(), 0u);
}

TEST(SftpTarResult, TheFolderOfTheDestination) {
  EXPECT_EQ(sftp_parent_text(*vpath::parse_remote_url("sftp://u@h/a/b.tar")), "sftp://u@h/a");
  EXPECT_EQ(sftp_parent_text(*vpath::parse_remote_url("sftp://u@h/b")), "sftp://u@h/");
  EXPECT_EQ(sftp_parent_text(*vpath::parse_remote_url("sftp://u@h/")), std::nullopt);
}

// Follows the way of the permission dialog: `read` fetches the attributes, the test may change a
// file meanwhile, and `change` sends those attributes back as what the user saw.
class SftpPermissionCommands : public SftpToolCommands {
 protected:
  json read(const std::vector<std::string>& names) {
    json paths = json::array();
    for (const auto& n : names) paths.push_back(url(file(n)));
    auto wire =
        call_wire("sftp_permissions", {{"directory", url(files_.path())}, {"paths", paths}});
    // EXPECT and not ASSERT, because a function that returns a value cannot use googletest's
    // ASSERT macros. After a failure the caller gets a null JSON value.
    EXPECT_EQ(wire.status, 200) << wire.body;
    return wire.status == 200 ? json::parse(wire.body) : json();
  }
  json change(const json& targets, const json& patch, bool confirmed = true) {
    return run_command(sftp_tool_command_rows(), "run_sftp_permissions",
                       {{"directory", url(files_.path())},
                        {"targets", targets},
                        {"patch", patch},
                        {"confirmed", confirmed}});
  }
  static unsigned mode_of(const std::string& path) {
    // Keeps the twelve mode bits: read, write and execute for user, group and others, with
    // set-uid, set-gid and sticky.
    return unsigned(std::filesystem::status(path).permissions()) & 07777;
  }
};

TEST_F(SftpPermissionCommands, ChangesOnlyWhatStillMatchesAndJournalsWhatChanged) {
  tw::testing::write_text(file("stale"), "s");
  tw::testing::write_text(file("kept"), "k");
  std::filesystem::permissions(file("stale"), std::filesystem::perms(0644));
  std::filesystem::permissions(file("kept"), std::filesystem::perms(0644));
  // This is what the dialog would show. Both files still have 0644 here, and the targets below are
  // built from this reading and not from a fresh one.
  const json shown = read({"stale", "kept"});
  ASSERT_EQ(shown["rows"].size(), 2u) << shown.dump();
  EXPECT_EQ(shown["production"], false);
  EXPECT_EQ(shown["rows"][1]["attrs"]["mode"], 0644);
  EXPECT_EQ(shown["rows"][1]["attrs"]["editable"], true);

  // The first item changes behind the dialog's back: it is refused, the second goes on.
  std::filesystem::permissions(file("stale"), std::filesystem::perms(0600));
  json targets = json::array();
  for (const auto& row : shown["rows"])
    targets.push_back({{"path", row["path"]}, {"expected", row["attrs"]}});
  // A null uid or gid leaves that part as it is, so this patch asks for the mode alone.
  auto done = change(targets, {{"mode", 0640}, {"uid", nullptr}, {"gid", nullptr}});
  ASSERT_TRUE(done["ok"]) << done.dump();
  const json& data = done["data"];
  EXPECT_EQ(data["directory"], url(files_.path()));
  ASSERT_EQ(data["report"].size(), 2u) << data.dump();
  // A refused item stands in the report at its own place with an error, while the job as a whole
  // still ends ok.
  EXPECT_EQ(data["report"][0]["error"], "遠端屬性已變更，請重新讀取後再試");
  EXPECT_EQ(data["report"][1]["updated"], true);
  EXPECT_EQ(data["report"][1]["attrs"]["mode"], 0640);
  EXPECT_EQ(data["errors"].size(), 1u);
  // 0600 is what the test set after the reading. Had the job changed this file too, it would be
  // 0640.
  EXPECT_EQ(mode_of(file("stale")), 0600u);
  EXPECT_EQ(mode_of(file("kept")), 0640u);

  auto journal = journal::journal_read(journal::journal_path(settings::app_data_dir()));
  ASSERT_TRUE(journal && journal->records.size() == 1);
  EXPECT_EQ(journal->records[0].label, "SFTP 權限變更 1 個項目，0 個結果未確認");
  const auto* act = std::get_if<journal::act::SftpPermissions>(&journal->records[0].action.kind);
  ASSERT_TRUE(act);
  // The undo record names only the item that was changed; the refused one was not touched, so
  // there is nothing to undo for it.
  EXPECT_EQ(act->paths, std::vector<std::string>{url(file("kept"))});

  // Asking again for what already holds changes nothing and journals nothing more.
  const json again = read({"kept"});
  auto same = change({{{"path", url(file("kept"))}, {"expected", again["rows"][0]["attrs"]}}},
                     {{"mode", 0640}});
  EXPECT_EQ(same["data"]["report"][0]["updated"], false) << same.dump();
  journal = journal::journal_read(journal::journal_path(settings::app_data_dir()));
  EXPECT_EQ(journal->records.size(), 1u);
}

TEST_F(SftpPermissionCommands, UnconfirmedOrInvalidChangesAreRefused) {
  tw::testing::write_text(file("f"), "f");
  // Each case uses the true attributes of the file, so a refusal can come only from the patch or
  // from the missing confirmation.
  const json attrs = read({"f"})["rows"][0]["attrs"];
  const json target = json::array({{{"path", url(file("f"))}, {"expected", attrs}}});
  // The first patch is valid and lacks just the confirmation. 4096 is one above 07777, which is
  // 4095, the highest mode there is. The others are the largest 32-bit value as a uid, a patch
  // whose parts are all null and so asks for nothing, and a negative mode.
  struct Case {
    json patch;
    bool confirmed;
    std::string_view refusal;
  } cases[] = {
      {{{"mode", 0600}}, false, "請確認要修改這些 SFTP 項目的權限"},
      {{{"mode", 4096}}, true, "請輸入有效的 SFTP 權限變更"},
      {{{"uid", 4294967295u}}, true, "請輸入有效的 SFTP 權限變更"},
      {{{"mode", nullptr}, {"uid", nullptr}, {"gid", nullptr}}, true, "請輸入有效的 SFTP 權限變更"},
      {{{"mode", -1}}, true, "請輸入有效的 SFTP 權限變更"},
  };
  const unsigned before = mode_of(file("f"));
  for (const auto& c : cases)
    EXPECT_EQ(change(target, c.patch, c.confirmed)["error"], c.refusal) << c.patch.dump();
  EXPECT_EQ(mode_of(file("f")), before);
}

TEST_F(SftpPermissionCommands, AccountNamesOfTheServer) {
  // The lookup only tries the connection's lock and answers no names while another thread holds
  // it for a moment (the pool's timer, a lease given back), so a loaded machine may need a
  // second ask.
  shell::WireResponse wire;
  // At most 40 tries with 50 ms between them, about two seconds. An answer without names is still
  // status 200, so the test has to look at the content to know whether to ask again.
  for (int attempt = 0; attempt < 40; ++attempt) {
    wire = call_wire("sftp_account_names",
                     {{"directory", url(files_.path())}, {"uids", {0}}, {"gids", {0}}});
    ASSERT_EQ(wire.status, 200) << wire.body;
    if (json::parse(wire.body)["users"].size() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const json names = json::parse(wire.body);
  // The ids are asked for as numbers but come back as text, because the keys of a JSON object are
  // strings.
  EXPECT_EQ(names["users"], json({{"0", "root"}}));
  EXPECT_EQ(names["groups"], json({{"0", "root"}}));
  EXPECT_EQ(wire.body, R"({"groups":{"0":"root"},"users":{"0":"root"}})");
}

// --- the copy within the server ---------------------------------------------------------------

class SftpServerCopy : public SftpToolCommands {
 protected:
  void SetUp() override {
    SftpToolCommands::SetUp();
    // A failed ASSERT in the base's SetUp returns from that function only, so without this check
    // the folders and the settings would be prepared for a server that is not there.
    if (HasFatalFailure()) return;
    std::filesystem::create_directory(file("src"));
    std::filesystem::create_directory(file("dst"));
    save_connection();
  }
  // The server's connection saved, as a copy on the server asks.
  void save_connection(bool saved = true) {
    // Host, port and user must be the same as in `url`, since that is how a location is matched to
    // its saved connection. With `saved` false the empty list replaces the old one, which removes
    // the connection again.
    settings::SettingsStore store(settings::settings_path());
    json remotes = json::array();
    if (saved)
      remotes.push_back({{"id", "loop"},
                         {"name", "loop"},
                         {"proto", "sftp"},
                         {"host", "127.0.0.1"},
                         {"port", sshd_.port()},
                         {"user", sshd_.user()},
                         {"auth", "agent"}});
    ASSERT_TRUE(store.set_key("remotes", remotes));
  }
  // `serverCopy` is what asks the ordinary copy command to let the server do the copy. Sources and
  // destination are free here, so that the refusal test can pass two files or a local folder.
  json request(const json& sources, const std::string& policy, const std::string& dest) const {
    return {{"sources", sources}, {"dest", dest}, {"policy", policy}, {"serverCopy", true}};
  }
  json copy_args(const std::string& name, const std::string& policy) const {
    return request(json::array({url(file("src/" + name))}), policy, url(file("dst")));
  }
  json copy(const json& args) { return run_command(transfer_job_command_rows(), "run_copy", args); }

  // Starts the copy and leaves it running, for a test that answers its questions.
  JobId start(const json& args) {
    AppContext context{host_, entry_.states(), options_};
    // The command's own checks run first, as for a call from the page, and give back the work. It
    // is then spawned without waiting, since a job that asks a question stays open until `answer`
    // is called.
    auto work = testing::check_job_command(transfer_job_command_rows(), "run_copy", args, context);
    EXPECT_TRUE(work);
    return jobs_.spawn(host_, {"copy", std::move(*work), false});
  }
  // The `n`th question (from 1) the job put, waited for up to ten seconds.
  json question(JobId id, std::size_t n) {
    // The count runs over all questions this job has put so far, answered or not, so the question
    // after the first answer is number 2. Questions of other jobs in the same test are left out by
    // their id.
    for (int i = 0; i < 1000; ++i) {
      std::vector<json> asked;
      for (auto& q : testing::events_named(host_, "job-conflict"))
        if (q["id"] == id) asked.push_back(q["conflict"]);
      if (asked.size() >= n) return asked[n - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no question " << n;
    return json();
  }
  json done(JobId id) {
    // A question still open would keep the job running, so each one has to be answered before this
    // is called; the wait gives up after 30 seconds.
    EXPECT_TRUE(jobs_.wait_idle(std::chrono::seconds(30)));
    for (auto& d : testing::events_named(host_, "job-done"))
      if (d["id"] == id) return d;
    ADD_FAILURE() << "no job-done";
    return json();
  }
  std::vector<journal::Record> journal_records() {
    auto journal = journal::journal_read(journal::journal_path(settings::app_data_dir()));
    return journal ? journal->records : std::vector<journal::Record>{};
  }
};

TEST_F(SftpServerCopy, CopiesTheBytesOnTheServerAndLeavesAnUndoRecord) {
  const std::string bytes =
      tw::testing::random_bytes((17u << 20) + 3, 5);  // two pieces of copy-data
  tw::testing::write_text(file("src/a.bin"), bytes);
  const json done = copy(copy_args("a.bin", "skip"));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["kind"], "copy");
  const json& data = done["data"];
  EXPECT_EQ(data["serverCopy"], true);
  EXPECT_EQ(data["skipped"], 0);
  EXPECT_EQ(data["pairs"],
            json::array({json::array({url(file("src/a.bin")), url(file("dst/a.bin"))})}));
  EXPECT_FALSE(data.contains("journalId"));
  // Compared inside EXPECT_TRUE so that a failure does not print both 17 MiB texts.
  EXPECT_TRUE(tw::testing::read_text(file("dst/a.bin")) == bytes);

  const auto records = journal_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].label, "SFTP 伺服器端複製 a.bin");
  const auto* act = std::get_if<journal::act::SftpCopy>(&records[0].action.kind);
  ASSERT_TRUE(act);
  EXPECT_EQ(act->source, url(file("src/a.bin")));
  EXPECT_EQ(act->destination, url(file("dst/a.bin")));

  // The last progress the page saw is the file in place.
  json last;
  for (auto& p : testing::events_named(host_, "job-progress"))
    if (p["id"] == done["id"]) last = p["progress"];
  EXPECT_EQ(last["filesDone"], 1);
  EXPECT_EQ(last["filesTotal"], 1);
  EXPECT_EQ(last["bytesDone"], bytes.size());
  EXPECT_EQ(last["current"], "a.bin");
}

// What the server cannot do ends the job with its reason, and nothing changes.
TEST_F(SftpServerCopy, WhatTheServerCannotCopyEndsTheJobWithItsReason) {
  tw::testing::write_text(file("src/a.txt"), "a");
  // A folder with the very name of the source file. The case needs the policy "overwrite", as
  // "skip" would settle the name clash without trying to replace anything.
  std::filesystem::create_directory(file("dst/a.txt"));
  std::filesystem::create_directory(file("src/folder"));
  struct Case {
    const char* what;
    json args;
    std::string_view error;
  } cases[] = {
      {"a folder under the name", copy_args("a.txt", "overwrite"),
       sftp::kCopyOverwriteOnlyFilesText},
      {"a folder as the source", copy_args("folder", "skip"), sftp::kCopyUnsupportedText},
  };
  for (const auto& c : cases) {
    const json done = copy(c.args);
    EXPECT_EQ(done["ok"], false) << c.what << " " << done.dump();
    EXPECT_EQ(done["error"], c.error) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_directory(file("dst/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(file("dst/folder")));
  EXPECT_TRUE(journal_records().empty());
}

TEST_F(SftpServerCopy, APolicyGivenUpFrontDecidesANamesake) {
  // `made` is the name the copy ends up under, empty when the policy skips the file; `in_place` is
  // what dst/a.txt holds afterwards. For "rename" the two differ: the new bytes go to "a (2).txt"
  // and a.txt keeps "old".
  struct Case {
    std::string policy;
    std::string made;  // the name the result pairs with the source; empty when skipped
    std::string in_place;
  } cases[] = {
      {"skip", "", "old"},
      {"overwrite", "a.txt", "new"},
      {"rename", "a (2).txt", "old"},
      {"newer", "", "old"},  // the namesake is the newer one
  };
  for (const auto& c : cases) {
    // Emptied before each policy. A copy left from an earlier round, such as "a (2).txt", would be
    // one more namesake and could change the name the next round gets.
    for (const auto& e : std::filesystem::directory_iterator(file("dst")))
      std::filesystem::remove(e.path());
    tw::testing::write_text(file("src/a.txt"), "new");
    tw::testing::write_text(file("dst/a.txt"), "old");
    // Sets the source one hour before its namesake, so "newer" has to skip it. Without this the
    // order of the two writes would decide, and they may be too close together to tell apart.
    std::filesystem::last_write_time(
        file("src/a.txt"),
        std::filesystem::last_write_time(file("dst/a.txt")) - std::chrono::hours(1));
    const json done = copy(copy_args("a.txt", c.policy));
    ASSERT_EQ(done["ok"], true) << c.policy << " " << done.dump();
    const json& data = done["data"];
    EXPECT_EQ(data["serverCopy"], true) << c.policy;
    if (c.made.empty()) {
      EXPECT_EQ(data["skipped"], 1) << c.policy;
      EXPECT_EQ(data["pairs"], json::array()) << c.policy;
    } else {
      EXPECT_EQ(data["skipped"], 0) << c.policy;
      // `url` puts the space of "a (2).txt" in as it is, so the expected text is brought to the
      // normal form of a remote path before it is compared with the result.
      EXPECT_EQ(data["pairs"][0][1], vpath::normalize_remote_path(url(file("dst/" + c.made))))
          << c.policy;
      EXPECT_EQ(tw::testing::read_text(file("dst/" + c.made)), "new") << c.policy;
    }
    EXPECT_EQ(tw::testing::read_text(file("dst/a.txt")), c.in_place) << c.policy;
  }
}

TEST_F(SftpServerCopy, AskPutsItsOwnQuestionAndCannotTakeANewName) {
  tw::testing::write_text(file("src/a.txt"), "new");
  tw::testing::write_text(file("dst/a.txt"), "older and longer");
  const auto now = std::filesystem::file_time_type::clock::now();
  // Two hours apart, with the source the later one: this decides both `newer` in the question and
  // what "overwriteOlder" does further down.
  std::filesystem::last_write_time(file("src/a.txt"), now);
  std::filesystem::last_write_time(file("dst/a.txt"), now - std::chrono::hours(2));

  JobId id = start(copy_args("a.txt", "ask"));
  const json first = question(id, 1);
  EXPECT_EQ(first["src"], file("src/a.txt"));
  EXPECT_EQ(first["dst"], file("dst/a.txt"));
  EXPECT_EQ(first["srcSize"], 3);
  EXPECT_EQ(first["dstSize"], 16);
  EXPECT_EQ(first["srcIsDir"], false);
  EXPECT_EQ(first["dstIsDir"], false);
  EXPECT_EQ(first["newer"], "src");
  EXPECT_TRUE(first["note"].is_null());
  jobs_.answer(id, {{"kind", "renameTo"}, {"name", "b.txt"}});
  // The answer with a new name does not end the job or make a file. The same job asks again, this
  // time with a note that says why, and goes on waiting.
  const json second = question(id, 2);
  EXPECT_EQ(second["note"], kServerCopyNoNewNameText);
  jobs_.answer(id, {{"kind", "skip"}});
  json ended = done(id);
  ASSERT_EQ(ended["ok"], true) << ended.dump();
  EXPECT_EQ(ended["data"]["skipped"], 1);
  EXPECT_EQ(ended["data"]["serverCopy"], true);
  EXPECT_FALSE(std::filesystem::exists(file("dst/b.txt")));
  EXPECT_EQ(tw::testing::read_text(file("dst/a.txt")), "older and longer");

  // "Overwrite older" replaces the older namesake.
  id = start(copy_args("a.txt", "ask"));
  // The question itself was checked above; here the call only waits until the job has asked, so
  // that the answer does not come too early.
  question(id, 1);
  jobs_.answer(id, {{"kind", "overwriteOlder"}});
  ended = done(id);
  EXPECT_EQ(ended["data"]["pairs"].size(), 1u) << ended.dump();
  EXPECT_EQ(tw::testing::read_text(file("dst/a.txt")), "new");

  // The user's cancel ends the job without a copy and without an undo record.
  tw::testing::write_text(file("src/c.txt"), "c");
  tw::testing::write_text(file("dst/c.txt"), "kept");
  // Counted now because the overwrite just before left a record of its own; what matters is that
  // the cancelled job adds none.
  const std::size_t records = journal_records().size();
  id = start(copy_args("c.txt", "ask"));
  question(id, 1);
  jobs_.answer(id, {{"kind", "cancel"}});
  ended = done(id);
  // A cancel by the user is not a failure: the job ends ok with `cancelled` set and an empty list
  // of pairs.
  EXPECT_EQ(ended["ok"], true) << ended.dump();
  EXPECT_EQ(ended["cancelled"], true);
  EXPECT_EQ(ended["data"]["pairs"], json::array());
  EXPECT_EQ(tw::testing::read_text(file("dst/c.txt")), "kept");
  EXPECT_EQ(journal_records().size(), records);

  // Without a namesake there is nothing to ask: the copy goes ahead at once.
  tw::testing::write_text(file("src/fresh.txt"), "fresh");
  id = start(copy_args("fresh.txt", "ask"));
  ended = done(id);
  EXPECT_EQ(ended["data"]["pairs"].size(), 1u) << ended.dump();
  EXPECT_EQ(tw::testing::read_text(file("dst/fresh.txt")), "fresh");
  // Looks at this job's id alone, as the questions of the three earlier jobs are still in the
  // list.
  for (auto& q : testing::events_named(host_, "job-conflict")) EXPECT_NE(q["id"], id);
}

TEST_F(SftpServerCopy, RefusedRequestsTouchNothing) {
  tw::testing::write_text(file("src/a.txt"), "a");
  tw::testing::write_text(file("src/b.txt"), "b");
  tw::testing::write_text(file("dst/a.txt"), "there");
  // The same host, user and folder with only the port changed: that is enough to make it another
  // connection.
  const std::string other_port =
      "sftp://" + sshd_.user() + "@127.0.0.1:" + std::to_string(sshd_.port() + 1) + file("dst");
  struct Case {
    std::string what;
    json args;
    std::string_view refusal;
  } cases[] = {
      {"two files",
       request(json::array({url(file("src/a.txt")), url(file("src/b.txt"))}), "skip",
               url(file("dst"))),
       kServerCopyOneFileText},
      {"another connection", request(json::array({url(file("src/a.txt"))}), "skip", other_port),
       gate::kServerCopyText},
      {"a local destination", request(json::array({url(file("src/a.txt"))}), "skip", file("dst")),
       gate::kSftpOnlyText},
  };
  for (const auto& c : cases) EXPECT_EQ(copy(c.args)["error"], c.refusal) << c.what;

  // A production connection: what may overwrite needs the page's confirmation, a skip does not.
  ASSERT_TRUE(entry_.states().manage(
      std::make_shared<ProductionMarks>(ProductionMarks{[](std::string_view) { return true; }})));
  // The mark put in place above calls every location production. dst/a.txt exists, so the skip
  // copies nothing, while the overwrite is refused until the request carries `confirmProd`.
  EXPECT_EQ(copy(copy_args("a.txt", "overwrite"))["error"], kProductionText);
  EXPECT_EQ(copy(copy_args("a.txt", "skip"))["ok"], true);
  json confirmed = copy_args("a.txt", "overwrite");
  confirmed["confirmProd"] = true;
  EXPECT_EQ(copy(confirmed)["ok"], true);
  EXPECT_EQ(tw::testing::read_text(file("dst/a.txt")), "a");

  set_server_tools(false);
  tw::testing::write_text(file("src/off.txt"), "off");
  // The skip policy needs no confirmation on a production connection, so the refusal here is that
  // of the switched-off tools.
  EXPECT_EQ(copy(copy_args("off.txt", "skip"))["error"], kServerToolsOffText);
  EXPECT_FALSE(std::filesystem::exists(file("dst/off.txt")));
}

TEST_F(SftpServerCopy, OfferedForARegularFileOfOneConnection) {
  tw::testing::write_text(file("src/a.txt"), "a");
  // The link leads to a regular file and still gets "false" below: the offer goes by the item
  // itself, not by what it points to.
  std::filesystem::create_symlink(file("src/a.txt"), file("src/link"));
  // Tells the two kinds of no apart: "false" is an answer, that this item cannot be copied on the
  // server, while a refused request comes back with "refused: " and its reason.
  auto available = [&](const std::string& source, const std::string& dest) {
    auto wire = call_wire("sftp_copy_available", {{"source", source}, {"dest", dest}});
    return wire.status == 200 ? wire.body : "refused: " + wire.body;
  };
  EXPECT_EQ(available(url(file("src/a.txt")), url(file("dst"))), "true");
  EXPECT_EQ(available(url(file("src/link")), url(file("dst"))), "false");
  EXPECT_EQ(available(url(file("src")), url(file("dst"))), "false");
  EXPECT_EQ(available(url(file("src/none")), url(file("dst"))), "false");
  // Neither URL names a user, so they agree with each other but not with the saved connection, and
  // the request is refused instead of answered.
  const std::string no_user = "sftp://127.0.0.1:" + std::to_string(sshd_.port());
  EXPECT_EQ(available(no_user + file("src/a.txt"), no_user + file("dst")),
            "refused: " + std::string(gate::kServerCopyText));
  set_server_tools(false);
  // With the tools off the page gets a plain "false" and simply has nothing to offer, unlike the
  // copy job, which ends with the refusal text.
  EXPECT_EQ(available(url(file("src/a.txt")), url(file("dst"))), "false");
  // Both ends on one server but on no saved connection: no copy on the server.
  set_server_tools(true);
  save_connection(false);
  EXPECT_EQ(available(url(file("src/a.txt")), url(file("dst"))),
            "refused: " + std::string(gate::kServerCopyText));
}

}  // namespace
}  // namespace tw::app
