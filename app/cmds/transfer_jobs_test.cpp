/*
 * Exercises the transfer job commands from argument text to job-done event. Plain calls check the
 * parsing of masks, policies and conflict answers and the wording of undo labels. The fixtures
 * then build a small tree in a temporary folder, start jobs on it and judge them by their job-done
 * payload, the files left on disk and the worker budgets' counters. One fixture starts jobs
 * directly, without the ready gate; another goes through the command entry so that it can cancel a
 * job before its gate opens. Servers are stood in for by scratch backends over local folders,
 * registered as resolvers before a job names an sftp or ftp path.
 */
#include "app/cmds/transfer_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/cmds/job_control.h"
#include "app/cmds/main_table.h"
#include "app/cmds/search_job.h"
#include "app/cmds/size_jobs.h"
#include "app/entry/gated_entry.h"
#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Fixes how a mask is split into its three lists, and that a mask which restricts nothing yields
// no filter at all rather than an empty one.
TEST(NameFilter, MaskTexts) {
  struct Case {
    std::string text;
    V include, exclude_files, exclude_folders;
  };
  // Expected lists are includes, excluded files, excluded folders. In `"my file.txt" b/` the
  // quotes keep the space, and the slash stays because only excludes can name folders. In `*.txt *
  // |a|b` the lone `*` empties the include list, `*.txt` with it, and only the first bar
  // separates, so `a|b` is one exclude. In the last row `/` and `\` leave no folder name once the
  // separator is taken off, so they are dropped.
  const Case cases[] = {
      {"*.jpg;*.png|Thumbs.db .git/", {"*.jpg", "*.png"}, {"Thumbs.db"}, {".git"}},
      {"|node_modules\\", {}, {}, {"node_modules"}},
      {"\"my file.txt\" b/", {"my file.txt", "b/"}, {}, {}},
      {"*.txt * |a|b", {}, {"a|b"}, {}},
      {"a\t;b|/ \\", {"a", "b"}, {}, {}},
  };
  for (const auto& c : cases) {
    auto f = parse_name_filter(c.text);
    EXPECT_EQ(f.file_include, c.include) << c.text;
    EXPECT_EQ(f.file_exclude, c.exclude_files) << c.text;
    EXPECT_EQ(f.folder_exclude, c.exclude_folders) << c.text;
  }
  // Texts that filter nothing are no filter.
  for (std::string text : {"", "*", "*.*", "*|", " ; \t"})
    EXPECT_FALSE(name_filter_from_mask(text)) << text;
  // An absent mask and an empty one give the same answer, so callers can pass an optional argument
  // straight through.
  EXPECT_FALSE(name_filter_from_mask(std::nullopt));
  EXPECT_TRUE(name_filter_from_mask("*.txt"));
}

// The number shown is finished plus interrupted items: 2 done and 1 interrupted read as 3, with
// the interrupted one named again in the brackets. A single finished item is shown by its last
// path name instead. With no items the count form is used, so an empty source path is acceptable.
TEST(TransferLabels, CountsAndNames) {
  EXPECT_EQ(copy_label(1, 0, "/a/report.txt"), "複製 report.txt");
  EXPECT_EQ(copy_label(3, 0, "/a/x"), "複製 3 個項目");
  EXPECT_EQ(copy_label(0, 0, ""), "複製 0 個項目");
  EXPECT_EQ(copy_label(2, 1, "/a/x"), "複製 3 個項目(已取消,1 個只做到一半)");
  EXPECT_EQ(move_label(1, 0, "/a/d"), "移動 d");
  EXPECT_EQ(move_label(2, 1, "/a/d"), "移動 3 個項目(已取消,1 個只複製到一半,原件還在)");
  // The byte FF cannot occur in UTF-8, so the label carries the replacement character U+FFFD (EF
  // BF BD) in its place and stays valid text for JSON.
  EXPECT_EQ(delete_label(1, "/a/\xff.txt"), "刪除 \xEF\xBF\xBD.txt");
  EXPECT_EQ(delete_label(4, "/a/x"), "刪除 4 個項目");
}

// Compares whole messages, since these texts reach the caller as they are; rewording one breaks
// this test on purpose.
TEST(JobArguments, PolicyAndAnswerTextsAreExact) {
  EXPECT_EQ(ArgValue<transfer::Policy>::read("newer"), transfer::Policy::Newer);
  // Variant names are case-sensitive: `Overwrite` is refused although `overwrite` is in the list.
  EXPECT_EQ(ArgValue<transfer::Policy>::read("Overwrite").error().message,
            "unknown variant, expected one of `overwrite`, `skip`, `rename`, `newer`, `ask`");
  EXPECT_EQ(
      ArgValue<ConflictAnswer>::read(json::parse(R"({"kind":"renameTo","name":"b"})"))->value(),
      json::parse(R"({"kind":"renameTo","name":"b"})"));
  // An unknown key is not an error; it is dropped, so the value read back holds just the fields
  // its kind knows.
  EXPECT_EQ(ArgValue<ConflictAnswer>::read(json::parse(R"({"kind":"skip","extra":1})"))->value(),
            json::parse(R"({"kind":"skip"})"));
  // Each row fails for one reason: a field missing for its kind, a field of the wrong type, an
  // unknown kind, no kind, and a bare string where an object is needed. With `kind` absent, the
  // `name` that is present does not help.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"kind":"renameTo"})", "missing field `name`"},
      {R"({"kind":"renameTo","name":1})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"rename"})",
       "unknown variant, expected one of `overwrite`, `skip`, `overwriteAll`, `skipAll`, "
       "`overwriteOlder`, `renameTo`, `autoRename`, `cancel`"},
      {R"({"name":"x"})", "missing field `kind`"},
      {R"("skip")", "invalid type: string, expected internally tagged enum Answer"},
  };
  for (auto [text, error] : refused)
    EXPECT_EQ(ArgValue<ConflictAnswer>::read(json::parse(text)).error().message, error) << text;
}

// The file jobs of one device share its worker budget: an engine's workers count on it, and a
// search, a folder size and a copy started together never run more workers than it grants.
class JobsOnOneDevice : public testing::JobCommandTest {
 protected:
  // Small enough that a single copy of the tree can fill it, so the tests can expect the peak to
  // equal it exactly.
  static constexpr std::size_t kBudget = 3;

  // Makes 40 folders of 25 files, 1000 in all: enough work for an engine to ask for more workers
  // than the budget grants.
  JobsOnOneDevice() : JobCommandTest(small_budget()) {
    for (int d = 0; d < 40; ++d) {
      const std::string folder = dir_ / ("src/d" + std::to_string(d));
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 25; ++f)
        tw::testing::write_text(folder + "/f" + std::to_string(f) + ".txt", "x");
    }
    std::filesystem::create_directories(dir_ / "dst");
  }
  // Static because it runs as an argument of the base constructor, before this object's own
  // members exist.
  static JobRegistry::Options small_budget() {
    JobRegistry::Options o;
    // Both sizers ignore what they are asked about, so every device and every server gets the same
    // budget whatever the machine running the test.
    o.budget_sizer = [](std::string_view) { return kBudget; };
    o.server_budget_sizer = [](std::uint64_t) { return kBudget; };
    return o;
  }
  // The device number of the temporary folder is the key under which the budgets count the jobs on
  // it.
  std::uint64_t device() const {
    struct stat st {};
    EXPECT_EQ(::stat(dir_.path().c_str(), &st), 0);
    return st.st_dev;
  }

  // Starts the job of `command` (without the gate); answers its id.
  JobId start(const std::string& command, const json& args) {
    // The rows of three command groups are joined so that one helper can start a copy, a delete, a
    // search or a size job by name.
    std::vector<CommandRow> rows = transfer_job_command_rows();
    for (auto&& more : {search_job_command_rows(), size_job_command_rows()})
      rows.insert(rows.end(), more.begin(), more.end());
    auto work = testing::check_job_command(rows, command, args, context_);
    EXPECT_TRUE(work) << command;
    // A refused command has already failed the test through EXPECT_TRUE; returning here keeps the
    // empty result from being dereferenced below.
    if (!work) return 0;
    // The row supplies the job kind that the spawn needs next to the work. It is dereferenced
    // unchecked because the command was accepted from these same rows just above.
    const auto row = std::ranges::find(rows, command, &CommandRow::name);
    return jobs_.spawn(host_, {std::string(row->job_kind), *work, false});
  }
  // Every job ended well.
  void expect_all_ok() {
    ASSERT_TRUE(jobs_.wait_idle(60s));
    // Jobs report from their own threads, so the event list is read under the host's mutex even
    // after the registry has gone idle.
    std::lock_guard lock(host_.mu);
    for (const auto& e : host_.events) {
      if (e.name != "job-done") continue;
      EXPECT_EQ(json::parse(e.payload_json)["ok"], true) << e.payload_json;
    }
  }

  AppContext context_{host_, entry_.states(), options_};
};

TEST_F(JobsOnOneDevice, EnginesTakeTheirWorkersFromTheBudget) {
  start("run_copy",
        {{"sources", json::array({dir_ / "src"})}, {"dest", dir_ / "dst"}, {"policy", "skip"}});
  expect_all_ok();
  // This is the highest count reached, not the current one. Equality proves both sides: the
  // workers were counted, and no more than 3 ran at once.
  EXPECT_EQ(jobs_.budgets().most_in_use(device()), kBudget) << "the copy's workers count";
  // Numbering starts at 0, so d39/f24 is the last file of the last folder.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "dst/src/d39/f24.txt"));
  // A count left above zero would mean a lease that was not given back, which would shrink the
  // budget for later jobs.
  EXPECT_EQ(jobs_.budgets().in_use(device()), 0u);
}

// Starts three jobs without waiting between them, so that they compete for one device's budget.
TEST_F(JobsOnOneDevice, ASearchASizeAndACopyStayWithinTheBudget) {
  start("run_search", {{"query", {{"root", dir_ / "src"}, {"name", "*.txt"}}}});
  start("run_dir_size", {{"path", dir_ / "src"}});
  start("run_copy",
        {{"sources", json::array({dir_ / "src"})}, {"dest", dir_ / "dst"}, {"policy", "skip"}});
  expect_all_ok();
  // An upper bound, not equality: how far the three jobs overlap depends on scheduling, but their
  // sum must stay within 3.
  EXPECT_LE(jobs_.budgets().most_in_use(device()), kBudget);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "dst/src/d39/f24.txt"));
  EXPECT_EQ(jobs_.budgets().in_use(device()), 0u);

  // A delete takes its workers the same way.
  start("run_delete", {{"targets", json::array({dir_ / "dst/src"})}, {"permanent", true}});
  expect_all_ok();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dst/src"));
  EXPECT_LE(jobs_.budgets().most_in_use(device()), kBudget);
}

// Jobs that touch only servers take their workers from each server's budget: two copies on one
// server share it, a copy on another server counts on that one's, and no device is leased.
TEST_F(JobsOnOneDevice, JobsOnServersTakeTheirWorkersFromTheirServersBudgets) {
  // The order matters below: index 0, rooted at `one`, becomes the sftp server and index 1, rooted
  // at `two`, the ftp server.
  std::vector<std::shared_ptr<fs::testing::ScratchRemoteBackend>> servers;
  for (const char* name : {"one", "two"}) {
    const std::string root = dir_ / name;
    std::filesystem::create_directories(root + "/src");
    // A part of the tree is enough to keep the workers busy.
    for (int d = 0; d < 8; ++d)
      std::filesystem::copy(dir_ / ("src/d" + std::to_string(d)),
                            root + "/src/d" + std::to_string(d),
                            std::filesystem::copy_options::recursive);
    servers.push_back(
        std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(), root));
  }
  auto registry = backend_registry(entry_.states());
  registry->register_resolver(vpath::RemoteKind::Sftp,
                              std::make_shared<fs::testing::ScratchRemoteResolver>(servers[0]));
  registry->register_resolver(vpath::RemoteKind::Ftp,
                              std::make_shared<fs::testing::ScratchRemoteResolver>(servers[1]));
  const auto copy = [&](const std::string& scheme, const std::string& dest) {
    std::filesystem::create_directories((scheme == "sftp" ? dir_ / "one" : dir_ / "two") + "/" +
                                        dest);
    start("run_copy", {{"sources", json::array({scheme + "://fake/src"})},
                       {"dest", scheme + "://fake/" + dest},
                       {"policy", "skip"}});
  };
  // The first two copies share one server's budget, while the third has the other server's to
  // itself.
  copy("sftp", "a");
  copy("sftp", "b");
  copy("ftp", "c");
  expect_all_ok();
  // Two sftp copies with a budget each could reach 6 workers; a peak of 3 shows that they share
  // one. The lone ftp copy must reach 3 by itself.
  for (const auto& server : servers) {
    EXPECT_EQ(jobs_.budgets().server_most_in_use(server->location_id()), kBudget)
        << "the copies' workers count, and never more than the budget";
    EXPECT_EQ(jobs_.budgets().server_in_use(server->location_id()), 0u);
  }
  // The files do lie on this device, yet the jobs see them through remote locations, and a lease
  // follows the location, not the disk beneath.
  EXPECT_EQ(jobs_.budgets().most_in_use(device()), 0u) << "no local path: no device lease";
  for (const char* made : {"one/a/src/d7/f24.txt", "one/b/src/d7/f24.txt", "two/c/src/d7/f24.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir_ / made)) << made;
}

// A transfer cancelled before the page said it was ready still runs: it stops at its first check
// point, and its job-done is ok, cancelled, and carries the work's report of nothing done.
class CancelledBeforeReady : public testing::JobCommandTest {
 protected:
  CancelledBeforeReady() {
    std::filesystem::create_directories(dir_ / "src");
    std::filesystem::create_directories(dir_ / "dst");
    tw::testing::write_text(dir_ / "src/a.txt", "a");
    backend_registry(entry_.states())
        ->register_resolver(vpath::RemoteKind::Sftp,
                            std::make_shared<fs::testing::ScratchRemoteResolver>(server_));
  }
  std::shared_ptr<fs::testing::ScratchRemoteBackend> server_ =
      std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(), dir_.path());
  // Starts `command` through the command entry, cancels it, then opens its ready gate.
  json cancelled_first(const std::string& command, const json& args) {
    // The order of the three calls is the point: the job is registered but held until `job_ready`,
    // so a cancel sent first is certain to arrive before any work.
    const auto started = call_wire(command, args);
    EXPECT_EQ(started.status, 200) << command << ": " << started.body;
    const json id = json::parse(started.body);
    EXPECT_EQ(call_wire("cancel_job", {{"id", id}}).body, "null");
    EXPECT_EQ(call_wire("job_ready", {{"id", id}}).body, "null");
    // Polls up to 1000 times at 10 ms, about 10 seconds, and matches the job's id because events
    // of earlier cases stay in the same list.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& [name, payload] : events())
        if (name == "job-done" && payload["id"] == id) return payload;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << command << ": no job-done";
    return json();
  }
};

TEST_F(CancelledBeforeReady, TransfersEndOkCancelledWithTheirReport) {
  const std::string a = dir_ / "src/a.txt";
  const std::string dst = dir_ / "dst";
  // The cases can run one after another on the same file because a cancelled job must leave it
  // where it was, even the move and the permanent delete.
  const std::pair<std::string, json> cases[] = {
      {"run_copy", {{"sources", json::array({a})}, {"dest", dst}, {"policy", "skip"}}},
      {"run_move", {{"sources", json::array({a})}, {"dest", dst}, {"policy", "skip"}}},
      {"run_delete", {{"targets", json::array({a})}, {"permanent", true}}},
  };
  for (const auto& [command, args] : cases) {
    const json done = cancelled_first(command, args);
    EXPECT_EQ(done["ok"], true) << command << " " << done.dump();
    EXPECT_EQ(done["cancelled"], true) << command;
    // ASSERT rather than EXPECT, since the next lines index into the report and need an object
    // there.
    ASSERT_TRUE(done["data"].is_object()) << command << " " << done.dump();
    EXPECT_EQ(done["data"]["pairs"], json::array()) << command;
    EXPECT_EQ(done["data"]["cancelled"], true) << command;
    // Nothing was done, so there is nothing to undo and no journal key to hand to the page.
    EXPECT_FALSE(done["data"].contains("journalId")) << command;
    EXPECT_TRUE(std::filesystem::exists(a)) << command;
    EXPECT_TRUE(std::filesystem::is_empty(dst)) << command;
  }
}

// A copy asked for on the server runs the server's own copy where it offers one; where it offers
// none the job fails with the text that says so, and nothing is copied through us instead.
class ServerCopyJob : public testing::JobCommandTest {
 protected:
  ServerCopyJob() {
    backend_registry(entry_.states())
        ->register_resolver(vpath::RemoteKind::Sftp,
                            std::make_shared<fs::testing::ScratchRemoteResolver>(server_));
    std::filesystem::create_directories(dir_ / "b");
    tw::testing::write_text(dir_ / "a.txt", "alpha");
  }
  std::shared_ptr<fs::testing::ScratchRemoteBackend> server_ =
      std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(), dir_.path());
};

TEST_F(ServerCopyJob, RunsWhereOfferedAndRefusesOtherwise) {
  // Source and destination name the same connection, which a copy made by the server itself needs.
  const json args = {{"sources", json::array({"sftp://u@h/a.txt"})},
                     {"dest", "sftp://u@h/b"},
                     {"policy", "skip"},
                     {"serverCopy", true}};
  server_->offer_server_copy(false);
  json done = run_command(transfer_job_command_rows(), "run_copy", args);
  EXPECT_EQ(done["ok"], false) << done.dump();
  EXPECT_EQ(done["error"], "此 SFTP 連線未提供伺服器端複製，請改用一般傳輸");
  // Proves that the refusal did not fall back to reading and writing the file through this
  // program.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b/a.txt"));

  server_->offer_server_copy(true);
  done = run_command(transfer_job_command_rows(), "run_copy", args);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["serverCopy"], true);
  // Exactly one: the refused first run did not reach the server's copy, and the second did not go
  // round it.
  EXPECT_EQ(server_->server_copies(), 1u);
  EXPECT_EQ(tw::testing::read_text(dir_ / "b/a.txt"), "alpha");
}

// Every other job kind cancelled before the page's ready also runs its work: a measuring,
// scanning, searching or checking job stops at its first check and answers what it gathered
// (nothing), ok and cancelled; the hash job answers null; a job whose work fails on a cancel (the
// compress job) ends ok false, still cancelled.
TEST_F(CancelledBeforeReady, OtherJobKindsAnswerTheirCancelledResult) {
  const std::string src = dir_ / "src";
  const std::string dst = dir_ / "dst";
  const std::string a = dir_ / "src/a.txt";
  // The list lies next to `src` and `dst`, not inside `dst`, which must still be empty at the end.
  tw::testing::write_text(dir_ / "sums.md5", "0cc175b9c0f1b6a831c399e269772661 *src/a.txt\n");
  struct Case {
    std::string command;
    json args;
    // Serves two checks: the expected `ok`, and whether the payload has a `data` field.
    bool ok;
  };
  // The size, search, usage and copy-as jobs appear with a local and an sftp path, since a cancel
  // must end the same way when a server has to be opened first.
  const Case cases[] = {
      {"run_dir_size", {{"path", src}}, true},
      {"run_dir_sizes", {{"paths", json::array({src})}}, true},
      {"run_search", {{"query", {{"root", src}, {"name", "a"}}}}, true},
      {"run_tree_scan", {{"path", src}}, true},
      {"run_space_scan", {{"path", src}}, true},
      {"run_usage", {{"path", src}}, true},
      {"run_folder_compare",
       {{"left", src}, {"right", dst}, {"byContent", false}, {"exclude", json::array()}},
       true},
      {"run_duplicates", {{"roots", json::array({src})}, {"minSize", 0}}, true},
      {"run_hash", {{"path", a}}, true},
      {"run_checksum_verify", {{"path", dir_ / "sums.md5"}}, true},
      {"run_dir_size", {{"path", "sftp://u@h/src"}}, true},
      {"run_search", {{"query", {{"root", "sftp://u@h/src"}, {"name", "a"}}}}, true},
      {"run_usage", {{"path", "sftp://u@h/src"}}, true},
      {"run_copy_as", {{"source", a}, {"name", "b.txt"}}, true},
      {"run_copy_as", {{"source", "sftp://u@h/src/a.txt"}, {"name", "b.txt"}}, true},
      {"run_checksum_create",
       {{"sources", json::array({a})}, {"algo", "md5"}, {"dest", dst + "/s.md5"}},
       true},
      {"run_photo_clean", {{"sources", json::array({a})}, {"dest", dst}}, true},
      {"run_appdata_scan", json::object(), true},
      {"run_archive_test", {{"path", a}}, true},
      {"run_zip", {{"sources", json::array({a})}, {"destZip", dst + "/a.zip"}}, false},
  };
  for (const auto& c : cases) {
    const json done = cancelled_first(c.command, c.args);
    EXPECT_EQ(done["ok"], c.ok) << c.command << " " << done.dump();
    EXPECT_EQ(done["cancelled"], true) << c.command << " " << done.dump();
    // Tests for the presence of the key, not its value: the hash job's null still counts as data,
    // whereas the failed compress job has no such key.
    EXPECT_EQ(done.contains("data"), c.ok) << c.command << " " << done.dump();
  }
  // Checked once after all cases: no checksum list, cleaned photo or archive, not even a partial
  // one, may be left in the destination.
  EXPECT_TRUE(std::filesystem::is_empty(dst));
}

}  // namespace
}  // namespace tw::app
