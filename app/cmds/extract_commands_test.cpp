// `run_extract` and `extract_conflicts` through the main program's command entry, on real
// folders, with an archive held in memory.
#include "app/cmds/extract_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cmds/job_guards.h"
#include "app/cmds/main_table.h"
#include "app/cmds/seams.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"
#include "core/extract/fake_source_testing.h"
#include "core/journal/journal.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using namespace tw::extract::testing;
using testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

using testing::quoted;

// The fixture gives each test its own destination, configuration and data folders and drives the
// commands through the program's entry, so a test can check the wire answers, the events sent to
// the page, the files on disk and the undo journal.
class ExtractCommands : public ::testing::Test {
 protected:
  // The constructor points the program's state at the temporary data folder before the operation
  // log starts there. It then puts a.txt and b.txt in the destination, so archive members with
  // those names conflict while any other name is free.
  ExtractCommands() : entry_(command_table(Program::tarnwright), host_, {}) {
    (*entry_.states().get<AppState>())->data_dir = data_dir();
    (void)start_operation_log(entry_.states(), data_dir());
    stdfs::create_directories(dest());
    write_text(dest() + "/a.txt", "old a");
    write_text(dest() + "/b.txt", "old b");
  }

  // Registers the in-memory archive as the managed source, which takes the place of the program's
  // own archive readers. The path /d/pack.zip in the requests therefore need not exist on disk.
  // The optional setup receives the fake source and can install hooks in it.
  void archive(std::vector<FakeMember> members, std::function<void(FakeSource&)> setup = {}) {
    entry_.states().manage(
        std::make_shared<ArchiveSources>(ArchiveSources{fake_opener(std::move(members), setup)}));
  }
  std::string data_dir() const { return config_ / "tarnwright"; }
  std::string dest() const { return dir_ / "dest"; }
  // Reads the journal file afresh on each call, so a test sees what the job has written so far. A
  // read that fails gives an empty list.
  std::vector<journal::Record> journal() const {
    auto read = journal::journal_read(journal::journal_path(data_dir()));
    return read ? read->records : std::vector<journal::Record>{};
  }

  shell::WireResponse call(const std::string& command, const std::string& body) {
    return call_entry(entry_, command, body);
  }
  std::vector<json> events(std::string_view name) { return testing::events_named(host_, name); }
  // Starts the job, opens its gate and answers its job-done payload.
  json run(const std::string& body) {
    return testing::run_gated_job(entry_, host_, "run_extract", body);
  }
  // Builds a request body with `extra` spliced in just before the closing brace, so a non-empty
  // `extra` must begin with a comma. For example, `,"rename":false` becomes one more key after
  // "dest".
  std::string request(std::string_view extra) {
    return R"({"archive":"/d/pack.zip","inner":[""],"dest":)" + quoted(dest()) +
           std::string(extra) + "}";
  }

  // Members are built in declaration order and destroyed in reverse. The folders come first
  // because the environment variables take their paths, and the entry comes last because it is
  // built on the host and must go before it.
  tw::testing::TempDir dir_, config_, data_home_;
  tw::testing::ScopedEnv xdg_config_{"XDG_CONFIG_HOME", config_.path().c_str()};
  tw::testing::ScopedEnv xdg_data_{"XDG_DATA_HOME", data_home_.path().c_str()};
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(ExtractCommands, TheConflictListAndItsRefusals) {
  // Three kinds of member meet here: a.txt already exists in the destination, c.txt does not, and
  // ../x points outside it. Just the first is reported as a conflict.
  archive({file("a.txt", "new"), file("c.txt", "c"), file("../x", "x")});
  auto found = call("extract_conflicts",
                    R"({"archive":"/d/pack.zip","inner":[],"dest":)" + quoted(dest()) + "}");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.body, R"(["a.txt"])");
  EXPECT_EQ(call("extract_conflicts", R"({"archive":"/d/pack.zip","inner":[],"dest":"sftp://h/x"})")
                .status,
            400);
}

TEST_F(ExtractCommands, SkipRenameAndReplaceWithTheirUndoRecords) {
  // Two members conflict with existing files, one is new, and one would climb out of the
  // destination. The three runs below reuse this archive, and each starts from the files the
  // previous one left.
  archive({file("a.txt", "new a"), file("b.txt", "new b"), file("c.txt", "c"),
           file("../escape.txt", "x")});

  // Rename missing: conflicting members take numbered names.
  json done = run(request(""));
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(read_text(dest() + "/a (2).txt"), "new a");
  EXPECT_EQ(done["data"]["skipped"], 1);  // the unsafe member, with its message
  EXPECT_EQ(done["data"]["warnings"].size(), 1u);
  // This is where ../escape.txt would land if it were resolved against the destination folder.
  EXPECT_FALSE(stdfs::exists(dir_ / "escape.txt"));
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal().back().label, "解壓縮 pack.zip");

  // Skip: nothing new, no record.
  done = run(request(R"(,"rename":false)"));
  ASSERT_TRUE(done["ok"].get<bool>());
  EXPECT_EQ(done["data"]["created"], json::array());
  // The first run created c.txt, so a.txt, b.txt and c.txt all conflict now, and the unsafe member
  // makes four.
  EXPECT_EQ(done["data"]["skipped"], 4);
  EXPECT_EQ(journal().size(), 1u);

  // Replace two names: the old files go to the recycle bin, and the record brings them back
  // rather than deleting the new files that took their names.
  stdfs::remove(dest() + "/c.txt");
  // c.txt was removed just before this run, so it is free again and gets created, while the two
  // listed names are replaced. With renaming off, a conflicting name missing from the list would
  // be skipped.
  done = run(request(R"(,"rename":false,"replace":["a.txt","b.txt"])"));
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(read_text(dest() + "/a.txt"), "new a");
  const auto records = journal();
  ASSERT_EQ(records.size(), 2u);
  const auto& action = records.back().action;
  const auto* batch = std::get_if<journal::act::Batch>(&action.kind);
  ASSERT_NE(batch, nullptr);
  // The restoring step comes before the removing step, and the checks below read the two by
  // position.
  ASSERT_EQ(batch->steps.size(), 2u);
  auto recycled = std::get<journal::act::ReplaceFromTrash>(batch->steps[0].kind).paths;
  // The paths are sorted so that the test does not depend on the order in which files were
  // recycled.
  std::sort(recycled.begin(), recycled.end());
  EXPECT_EQ(recycled, (std::vector<std::string>{dest() + "/a.txt", dest() + "/b.txt"}));
  // a.txt and b.txt were written by this run too, but they must not be listed here: undo would
  // otherwise remove names it has just restored.
  EXPECT_EQ(std::get<journal::act::Copy>(batch->steps[1].kind).created,
            std::vector<std::string>{dest() + "/c.txt"});
}

// The member list is optional: without one (or with null, or empty) the whole archive comes
// out, and a retry the page is asked for carries the empty list.
TEST_F(ExtractCommands, NoMemberListTakesTheWholeArchive) {
  archive({file("c.txt", "c"), folder("d"), file("d/e.txt", "e")});
  // Each non-empty prefix ends with a comma because it goes in front of the "archive" key. The
  // three bodies leave the list out, send null and send an empty array.
  const std::string inners[] = {"", R"("inner":null,)", R"("inner":[],)"};
  for (const auto& inner : inners) {
    // Earlier results are cleared because renaming is on by default. A leftover c.txt would push
    // the new one to a numbered name, and the old file would still satisfy the check. On the first
    // pass there is nothing to remove, which is no error.
    stdfs::remove_all(dest() + "/c.txt");
    stdfs::remove_all(dest() + "/d");
    json done = run("{" + inner + R"("archive":"/d/pack.zip","dest":)" + quoted(dest()) + "}");
    ASSERT_TRUE(done["ok"].get<bool>()) << inner << " " << done.dump();
    EXPECT_EQ(read_text(dest() + "/c.txt"), "c") << inner;
    EXPECT_EQ(read_text(dest() + "/d/e.txt"), "e") << inner;
  }
  // A member list of the wrong type still fails the command itself.
  EXPECT_EQ(call("run_extract",
                 R"({"archive":"/d/pack.zip","inner":"c.txt","dest":)" + quoted(dest()) + "}")
                .status,
            400);

  auto secret = file("s.txt", "s");
  secret.meta.encrypted = true;
  // The opener is swapped inside the object already registered, so the next job finds an archive
  // whose single member needs a password.
  entry_.states().get<ArchiveSources>().value()->open = fake_opener({secret});
  json done = run(R"({"archive":"/d/pack.zip","dest":)" + quoted(dest()) + "}");
  EXPECT_FALSE(done["ok"].get<bool>());
  auto asked = events("archive-password");
  ASSERT_EQ(asked.size(), 1u);
  // The request had no "inner" key, yet the event spells out an empty array.
  EXPECT_EQ(asked[0]["inner"], json::array());
}

TEST_F(ExtractCommands, FailuresTellThePageAndLeaveTheDestination) {
  // This member breaks off while being read, and the intact n.txt stands before it. That n.txt is
  // missing from the destination afterwards shows that a failed job does not leave the members
  // that did succeed.
  auto bad = file("z.txt", "zzz");
  bad.fail_after = 1;
  bad.error = "tar 錯誤:unexpected end of file";
  archive({file("n.txt", "n"), bad});
  json done = run(request(""));
  EXPECT_FALSE(done["ok"].get<bool>());
  EXPECT_EQ(done["error"], "tar 錯誤:unexpected end of file");
  EXPECT_FALSE(stdfs::exists(dest() + "/n.txt"));
  // Nothing reached the destination, so there is nothing to undo and no record is written.
  EXPECT_TRUE(journal().empty());

  auto secret = file("s.txt", "s");
  secret.meta.encrypted = true;
  entry_.states().get<ArchiveSources>().value()->open = fake_opener({secret});
  done = run(request(R"(,"replace":["s.txt"])"));
  EXPECT_EQ(done["error"], "需要密碼:這個壓縮檔有密碼保護");
  auto asked = events("archive-password");
  ASSERT_EQ(asked.size(), 1u);
  // The event repeats the whole request with defaults filled in: "rename" is true although the
  // request left it out. "wrong" is false for this request, which carried no password.
  EXPECT_EQ(asked[0],
            json::parse(R"({"archive":"/d/pack.zip","inner":[""],"dest":)" + quoted(dest()) +
                        R"(,"rename":true,"replace":["s.txt"],"wrong":false})"));

  // The program's own settings folder is never a destination.
  done = run(R"({"archive":"/d/pack.zip","inner":[""],"dest":)" + quoted(data_dir()) + "}");
  // The refusal is asserted first because the next line dereferences it to get the expected text.
  ASSERT_TRUE(refuse_settings_destination(fs::Place::parse(data_dir())));
  EXPECT_EQ(done["error"], std::string(*refuse_settings_destination(fs::Place::parse(data_dir()))));
  EXPECT_FALSE(stdfs::exists(data_dir() + "/s.txt"));
}

TEST_F(ExtractCommands, ACancelledExtractionLeavesTheDestinationUntouched) {
  // The entries are counted before and after, so a staging folder left behind in the destination
  // would fail the test as surely as an extracted file.
  const auto before = std::distance(stdfs::directory_iterator(dest()), {});
  // The hook is built before the job has an id, so both share this string and it is filled in once
  // the command has answered. The job waits for job_ready, so storing the id before that call
  // ensures the hook reads a finished value.
  std::shared_ptr<std::string> id = std::make_shared<std::string>();
  archive({file("n.txt", "n"), file("m.txt", "m")}, [this, id](FakeSource& s) {
    s.before_member = [this, id](const std::string& name) {
      // Cancelling at the second member catches the job midway, after n.txt has had its turn.
      if (name == "m.txt") call("cancel_job", R"({"id":)" + *id + "}");
    };
  });
  auto started = call("run_extract", request(""));
  ASSERT_EQ(started.status, 200);
  *id = started.body;
  call("job_ready", R"({"id":)" + started.body + "}");
  json done;
  // The job runs on its own, so its end is polled for, for about 10 seconds at most (1000 waits of
  // 10 ms).
  for (int i = 0; i < 1000 && done.is_null(); ++i) {
    for (const auto& d : events("job-done")) done = d;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(done.is_null());
  EXPECT_TRUE(done["cancelled"].get<bool>());
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dest()), {}), before);
  EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace tw::app
