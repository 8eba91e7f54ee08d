#include "app/cmds/scan_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/app.h"
#include "app/cmds/locations.h"
#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"
#include "core/fs/location.h"
#include "core/listing/testing_backend.h"
#include "core/scan/remote_usage.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using listing::testing::MemoryBackend;
using listing::testing::MemoryResolver;
namespace stdfs = std::filesystem;

// The mode holds permission bits alone, so it says nothing of the entry's kind.
fs::ItemMeta sftp_file(std::uint64_t size) {
  auto m = MemoryBackend::file(size);
  m.unix_mode = 0644;
  return m;
}

fs::ItemMeta sftp_folder() {
  auto m = MemoryBackend::folder();
  m.unix_mode = 0755;
  return m;
}

// /d: a.txt (5), s/ (b 10, t/c 20), bad/ (cannot be listed), link (a link, its own size 3),
// nosize (a file whose size the server did not give)
std::shared_ptr<MemoryBackend> server() {
  // Known sizes add up to 5 + 10 + 20 + 3 = 38, of which 30 lie under `s`; `bad` and `nosize`
  // bring no bytes but one error apiece.
  auto b = std::make_shared<MemoryBackend>();
  b->put("/d", sftp_folder());
  b->put_listed("/d/a.txt", sftp_file(5));
  b->put_listed("/d/s", sftp_folder());
  b->put_listed("/d/s/b", sftp_file(10));
  b->put_listed("/d/s/t", sftp_folder());
  b->put_listed("/d/s/t/c", sftp_file(20));
  b->put_listed("/d/bad", sftp_folder());
  // The folder stays visible in the listing of /d and fails when it is opened itself, so the error
  // belongs to the item `bad` and not to the whole scan.
  b->list_error("/d/bad", Error("Permission denied"));
  auto link = MemoryBackend::link();
  link.size = 3;
  link.size_known = true;
  link.unix_mode = 0777;
  b->put_listed("/d/link", link);
  // Built from an empty meta and not from `file(size)`, which would fill in a size.
  fs::ItemMeta nosize;
  nosize.unix_mode = 0644;
  b->put_listed("/d/nosize", nosize);
  return b;
}

class ScanCommands : public testing::JobCommandTest {
 protected:
  // The resolver must be in place before a test's first command. A fixture is built per test, so
  // each starts with its own fresh tree.
  ScanCommands() {
    backend_registry(entry_.states())
        ->register_resolver(vpath::RemoteKind::Sftp, std::make_shared<MemoryResolver>(server()));
  }

  // Runs the command's check and its job, without the gate; answers the job-done payload.
  json direct(const std::string& command, const json& args) {
    return run_command(scan_job_command_rows(), command, args);
  }
  // Takes the full way in, gate included, and keeps just the body of the answer.
  std::string call(const std::string& command, const json& args) {
    return testing::call_entry(entry_, command, args.dump()).body;
  }
};

TEST_F(ScanCommands, TreeAndSpaceScansServeLocalFoldersOnly) {
  stdfs::create_directories(dir_ / "f/sub");
  tw::testing::write_text(dir_ / "f/sub/x.txt", "hello");
  tw::testing::write_text(dir_ / "plain.txt", "x");
  const std::string folder = dir_ / "f";
  // a.zip is not created, so the refusal has to come from the form of the path and not from a
  // failed attempt to open the archive.
  const std::string in_archive = dir_ / "a.zip>/d";

  // A local text is trimmed and normalised.
  json done = direct("run_tree_scan", {{"path", "  " + folder + "/ "}});
  EXPECT_EQ(done["kind"], "tree");
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["data"]["path"], folder);
  EXPECT_EQ(done["data"]["report"]["root"]["name"], "f");
  EXPECT_EQ(done["data"]["report"]["root"]["bytes"], 5);
  EXPECT_EQ(done["data"]["report"]["findings"]["biggestFiles"][0]["path"], "sub/x.txt");

  done = direct("run_space_scan", {{"path", folder}});
  EXPECT_EQ(done["kind"], "space");
  EXPECT_EQ(done["data"]["root"], folder);
  EXPECT_EQ(done["data"]["totalBytes"], 5);

  // Two kinds of refusal: a server or archive location gets the command's own text, while a local
  // path that is a plain file or does not exist gets the text that names the path.
  const struct {
    const char* command;
    std::string path;
    std::string error;
  } refused[] = {
      {"run_tree_scan", " sftp://h/d", std::string(kTreeRefusalText)},
      {"run_tree_scan", in_archive, std::string(kTreeRefusalText)},
      {"run_tree_scan", dir_ / "plain.txt",
       not_local_folder_text(dir_ / "plain.txt")},
      {"run_tree_scan", dir_ / "gone", not_local_folder_text(dir_ / "gone")},
      {"run_space_scan", "sftp://h/d", std::string(kSpaceRefusalText)},
      {"run_space_scan", in_archive, std::string(kSpaceRefusalText)},
      {"run_space_scan", dir_ / "gone", not_local_folder_text(dir_ / "gone")},
  };
  for (const auto& r : refused) {
    done = direct(r.command, {{"path", r.path}});
    EXPECT_EQ(done["ok"], false) << r.command << " " << r.path;
    EXPECT_EQ(done["error"], r.error) << r.command << " " << r.path;
  }
  // The same location that `direct` turns into a failed job gets no job here.
  EXPECT_EQ(call("run_tree_scan", {{"path", "sftp://h/d"}}), gate::kRefusedText)
      << "the gate refuses first";
  // A missing argument already fails the check, so the answer is a plain string and not a job
  // payload.
  EXPECT_EQ(direct("run_tree_scan", json::object()),
            "invalid args `path` for command `run_tree_scan`: command run_tree_scan missing "
            "required key path");
}

TEST_F(ScanCommands, ACancelledScanStillReportsWhatItGathered) {
  for (int i = 0; i < 40; ++i) stdfs::create_directories(dir_ / ("c/d" + std::to_string(i)));
  // The context is shared by both rounds and is reached through a pointer in the call, so it has
  // to outlive the jobs; the wait for idle below sees to that.
  AppContext context{host_, entry_.states(), options_};
  for (auto& row : scan_job_command_rows()) {
    if (row.name != "run_tree_scan" && row.name != "run_space_scan") continue;
    Call c;
    c.window = "main";
    c.command = std::string(row.name);
    c.body = {{"path", dir_ / "c"}};
    c.context = &context;
    auto work = row.check(c);
    ASSERT_TRUE(work);
    // Cancelled before the page files the id: the body starts with the cancel raised.
    const JobId id = jobs_.spawn(host_, {std::string(row.job_kind), *work, true});
    jobs_.cancel(id);
    jobs_.ready(id);
    ASSERT_TRUE(jobs_.wait_idle(30s));
    // Events arrive from job threads, hence the lock. The host keeps those of both rounds, so the
    // payload is picked by its job id.
    std::lock_guard lock(host_.mu);
    json done;
    for (const auto& e : host_.events)
      if (e.name == "job-done" && json::parse(e.payload_json)["id"] == id)
        done = json::parse(e.payload_json);
    EXPECT_EQ(done["ok"], true) << row.name;
    EXPECT_EQ(done["cancelled"], true) << row.name;
    // The tree job wraps its report next to the path, while the space job's data is the report
    // itself.
    const json& report = row.name == "run_tree_scan" ? done["data"]["report"] : done["data"];
    EXPECT_EQ(report["cancelled"], true) << row.name;
  }
}

// `y` alone is selected, yet `sub` is listed too and the total is 5 + 2 = 7.
TEST_F(ScanCommands, UsageOfALocalFolderIgnoresTheSelection) {
  stdfs::create_directories(dir_ / "u/sub");
  tw::testing::write_text(dir_ / "u/sub/x", "12345");
  tw::testing::write_text(dir_ / "u/y", "12");
  json done = direct("run_usage", {{"path", dir_ / "u"}, {"selected", {"y"}}});
  EXPECT_EQ(done["kind"], "usage");
  EXPECT_EQ(done["data"]["path"], dir_ / "u");
  const json& items = done["data"]["report"]["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "sub");
  EXPECT_EQ(items[0]["bytes"], 5);
  EXPECT_EQ(done["data"]["report"]["totalBytes"], 7);

  // Unlike the tree and space scans, a missing folder does not fail this job: it ends well and the
  // report carries the error.
  done = direct("run_usage", {{"path", dir_ / "gone"}, {"selected", nullptr}});
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["data"]["report"]["errorCount"], 1);
  EXPECT_EQ(done["data"]["report"]["errors"][0]["path"], dir_ / "gone");
}

TEST_F(ScanCommands, UsageOfAnSftpFolder) {
  json done = direct("run_usage", {{"path", " sftp://h/d"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  const json& report = done["data"]["report"];
  EXPECT_EQ(done["data"]["path"], "sftp://h/d");
  // s (30) first; equal sizes of 0 by lower-cased name.
  std::vector<std::string> names;
  for (const auto& i : report["items"]) names.push_back(i["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"s", "a.txt", "link", "bad", "nosize"}));
  EXPECT_EQ(report["items"][0]["bytes"], 30);
  // Counts b and t/c, so files of deeper folders go to the top-level item.
  EXPECT_EQ(report["items"][0]["files"], 2);
  EXPECT_EQ(report["items"][2]["isLink"], true);
  EXPECT_EQ(report["items"][3]["isDir"], true);
  EXPECT_EQ(report["items"][3]["errorCount"], 1);
  // One for `nosize` and one for `bad`; both also stay in the list as items of 0 bytes.
  EXPECT_EQ(report["errorCount"], 2);
  // The folder's own entries are read before its sub-folders.
  EXPECT_EQ(report["errors"][0],
            (json{{"path", "sftp://h/d/nosize"}, {"message", scan::kNoSizeOrTypeText}}));
  EXPECT_EQ(report["errors"][1],
            (json{{"path", "sftp://h/d/bad"}, {"message", "Permission denied"}}));
  EXPECT_EQ(report["totalBytes"], 38);

  // A selected name that the folder does not have yields an error record and no item.
  done = direct("run_usage", {{"path", "sftp://h/d"}, {"selected", {"a.txt", "missing"}}});
  const json& picked = done["data"]["report"];
  ASSERT_EQ(picked["items"].size(), 1u);
  EXPECT_EQ(picked["items"][0]["name"], "a.txt");
  EXPECT_EQ(picked["errorCount"], 1);
  EXPECT_EQ(picked["errors"][0],
            (json{{"path", "sftp://h/d/missing"}, {"message", scan::kSelectedGoneText}}));

  // These are server addresses as well, but usage reads remote folders over SFTP alone; the
  // refusal arrives as a job that ended with `ok` false.
  for (const char* path : {"dav://h/d", "ftp://h/d", "ftps://h/d"}) {
    done = direct("run_usage", {{"path", path}});
    EXPECT_EQ(done["ok"], false) << path;
    EXPECT_EQ(done["error"], kSftpOnlyText) << path;
  }
}

// A loose check that does not depend on the reading order: the limit's record comes last and at
// least one item is marked as partial.
TEST(RemoteUsage, TheEntryLimitMarksWhatWasLeft) {
  auto b = server();
  const auto r = scan::usage_scan_remote(*b, "/d", "sftp://h/d", std::nullopt, CancelToken(), 3);
  EXPECT_EQ(r.errors.back().message, scan::kRemoteUsageLimitText);
  std::uint64_t partial = 0;
  for (const auto& i : r.items)
    if (i.error_count > 0) ++partial;
  EXPECT_GE(partial, 1u);
}

// Entries are read level by level (a.txt, s, bad, link, nosize; then s: b, t; then bad, whose
// listing fails at its first step, which counts as an entry; then t: c). The limit is checked
// before each entry, and marks every item with a folder not yet read whole.
TEST(RemoteUsage, TheEntryLimitStopsBeforeTheEntryPastIt) {
  struct Case {
    std::uint64_t limit;
    std::map<std::string, std::uint64_t> item_errors;  // items listed, with their error counts
    std::optional<std::string> limit_at;               // where the limit's record points
    // Grows with the reading: 0 before `s` is listed, 10 after b, 30 after t/c.
    std::uint64_t s_bytes;
  };
  // In reading order b is entry 6, t is 7, the failed listing of bad is 8 and c is 9. Limit 3
  // stops before link, so link and nosize are no items yet. Limit 6 stops before t, inside `s`.
  // Limit 8 stops before c, so `s` is still partial because of t. Limit 9 is just enough: no limit
  // record, and the errors left are those of bad and nosize.
  const std::vector<Case> cases = {
      {3, {{"a.txt", 0}, {"s", 1}, {"bad", 1}}, "sftp://h/d", 0},
      {6, {{"a.txt", 0}, {"s", 1}, {"bad", 1}, {"link", 0}, {"nosize", 1}}, "sftp://h/d/s", 10},
      {8, {{"a.txt", 0}, {"s", 1}, {"bad", 1}, {"link", 0}, {"nosize", 1}}, "sftp://h/d/s/t", 10},
      {9, {{"a.txt", 0}, {"s", 0}, {"bad", 1}, {"link", 0}, {"nosize", 1}}, std::nullopt, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // A new tree per case, so no case depends on what an earlier scan did with it.
    auto b = server();
    const auto r =
        scan::usage_scan_remote(*b, "/d", "sftp://h/d", std::nullopt, CancelToken(), c.limit);
    std::map<std::string, std::uint64_t> errors;
    std::uint64_t s_bytes = 0;
    for (const auto& i : r.items) {
      errors[i.name] = i.error_count;
      if (i.name == "s") s_bytes = i.bytes;
    }
    EXPECT_EQ(errors, c.item_errors);
    EXPECT_EQ(s_bytes, c.s_bytes);
    // Stays empty when no record carries the limit text, which is what the last case expects.
    std::optional<std::string> limit_at;
    for (const auto& e : r.errors)
      if (e.message == scan::kRemoteUsageLimitText) limit_at = e.path;
    EXPECT_EQ(limit_at, c.limit_at);
  }
}

}  // namespace
}  // namespace tw::app
