// Editing a file of a real OpenSSH server on loopback, with a stand-in for the suite's editor (a
// script that notes its arguments and then does what the test wrote into its step file): the
// open and its refusals, saves noticed at the editor's end, by the poller and through a rename
// over the copy, the upload and its conflicts, the read-only file and its save-as, the size
// limits, the production guard, and the list the exit question shows.
#include "app/cmds/remote_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/cmds/job_guards.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/remote_commands.h"
#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "app/testing/sshd_states.h"
#include "core/fs/connection.h"
#include "core/sftp/sftp_backend.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_login_testing.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using tw::testing::read_text;
using tw::testing::write_text;

// --- the save-as file ----------------------------------------------------------------------

TEST(RemoteEditSaveAs, TheNameIsMadeSafeAndNumberedPastTakenOnes) {
  tw::testing::TempDir folder;
  const std::string f = folder.path();
  write_text(f + "/x.txt", "");
  write_text(f + "/x (2).txt", "");
  write_text(f + "/.bashrc", "");
  stdfs::create_symlink("/nowhere", f + "/link.txt");
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"a:b?.txt", "a_b_.txt"},
      {"report. ", "report"},
      {". . .", "file"},
      {"tab\there\x7f\xc2\x85.md", "tab_here__.md"},
      {"x.txt", "x (3).txt"},
      {".bashrc", ".bashrc (2)"},
      // A link of that name counts as taken, even one that leads nowhere.
      {"link.txt", "link (2).txt"},
      {"ok.txt", "ok.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_as_path(f, c.name), f + "/" + c.expected) << c.name;

  // Every number taken: the plain name is passed.
  tw::testing::TempDir full;
  write_text(full.path() + "/y.txt", "");
  for (int n = 2; n <= 999; ++n) write_text(full.path() + "/y (" + std::to_string(n) + ").txt", "");
  EXPECT_EQ(save_as_path(full.path(), "y.txt"), full.path() + "/y.txt");
}

TEST(RemoteEditSaveAs, OnlyAnExistingFolderThatIsNoLinkIsUsed) {
  tw::testing::TempDir base;
  const std::string b = base.path();
  stdfs::create_directory(b + "/dir");
  write_text(b + "/file", "");
  stdfs::create_directory_symlink(b + "/dir", b + "/link");
  const auto fallback = save_as_folder(std::nullopt);
  EXPECT_EQ(save_as_folder(b + "/dir"), b + "/dir");
  for (const std::string& given : {std::string("dir"), b + "/file", b + "/missing", b + "/link"})
    EXPECT_EQ(save_as_folder(given), fallback) << given;
}

// --- the round trip on a server ----------------------------------------------------------------

class RemoteEdit : public testing::JobCommandTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready());
    ASSERT_TRUE(testing::connect_to_sshd(entry_.states(), sshd_, store_.path() + "/known_hosts",
                                         true));

    entry_.states().manage(std::make_shared<EditorFolder>(EditorFolder{editor_.path()}));
    write_text(editor_.path() + "/twedit",
               "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" >> \"$d/args\"\n"
               "exec /bin/sh \"$d/step\" \"$1\"\n");
    ::chmod((editor_.path() + "/twedit").c_str(), 0755);
    editor_does("true\n");
    hub_ = remote_edit_hub(entry_.states());
  }

  std::string url(const std::string& name) const {
    return "sftp://" + sshd_.user() + "@127.0.0.1:" + std::to_string(sshd_.port()) + file(name);
  }
  std::string file(const std::string& name) const { return files_.path() + "/" + name; }
  // What the stand-in editor does with the copy ("$1") before it ends.
  void editor_does(const std::string& step) { write_text(editor_.path() + "/step", step); }
  // A step that keeps the editor open until `release()`.
  static std::string until_released(const std::string& before = "") {
    // It ends as well once the test's folder has gone.
    return before +
           "d=$(dirname \"$0\"); while [ -e \"$d/step\" ] && [ ! -e \"$d/go\" ]; do sleep 0.05; "
           "done\n";
  }
  void release() { write_text(editor_.path() + "/go", ""); }
  // The arguments of every editor started so far, one per line (waiting for the first start).
  std::string editor_args() const {
    const std::string args = editor_.path() + "/args";
    for (int i = 0; i < 500 && !stdfs::exists(args); ++i) std::this_thread::sleep_for(10ms);
    return read_text(args);
  }

  json open(const std::string& name, json save_dir = nullptr) {
    return run_command(remote_edit_command_rows(), "remote_edit_open",
                       {{"path", url(name)}, {"saveDir", save_dir}});
  }
  json sync(const std::string& id, json mode, bool confirm = false) {
    return run_command(remote_edit_command_rows(), "remote_edit_sync",
                       {{"id", id}, {"mode", std::move(mode)}, {"confirmProd", confirm}});
  }
  json check(const std::string& id) { return sync(id, {{"mode", "check"}}); }

  // The `remote-edit-changed` events so far.
  std::size_t changes() { return testing::events_named(host_, "remote-edit-changed").size(); }
  // Waits up to ten seconds for the `count`-th `remote-edit-changed`; its payload.
  json wait_change(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      auto found = testing::events_named(host_, "remote-edit-changed");
      if (found.size() >= count) return found[count - 1];
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no remote-edit-changed #" << count;
    return nullptr;
  }
  // Waits until the session of `name` has gone (the editor ended and nothing was left to send).
  bool wait_released(const std::string& name) {
    for (int i = 0; i < 1000; ++i) {
      if (!hub_->find_path(url(name))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  RemoteEditSessionPtr session_of(const std::string& name) { return hub_->find_path(url(name)); }
  // Waits until the editor of a session has ended.
  void wait_editor_closed(const RemoteEditSessionPtr& s) {
    for (int i = 0; i < 1000 && s->editor_open.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(s->editor_open.load(), 0);
  }

  tw::testing::TempDir store_, files_, editor_;
  sftp::testing::SshdFixture sshd_;
  std::shared_ptr<RemoteEditHub> hub_;
};

TEST_F(RemoteEdit, ASaveIsReportedAtTheEditorsEndAndUploadedAndTheEditThenEnds) {
  write_text(file("notes.txt"), "server text");
  editor_does("printf ' and more' >> \"$1\"\n");
  tw::testing::TempDir downloads;
  const json done = open("notes.txt", downloads.path());
  ASSERT_TRUE(done["ok"]) << done.dump();
  EXPECT_EQ(done["data"],
            json({{"status", "opened"}, {"path", url("notes.txt")}, {"name", "notes.txt"}}));

  const json changed = wait_change(1);
  EXPECT_EQ(changed["path"], url("notes.txt"));
  EXPECT_EQ(changed["name"], "notes.txt");
  const std::string id = changed["id"];
  // The copy alone in a private folder; the editor was given it, the title and the save-as file.
  const std::string copy = session_of("notes.txt")->local_path;
  struct stat folder {};
  ASSERT_EQ(::stat(stdfs::path(copy).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700);
  EXPECT_EQ(editor_args(), copy + "\n--remote-title=" + url("notes.txt") +
                               "\n--save-as=" + downloads.path() + "/notes.txt\n");

  const json up = check(id);
  ASSERT_TRUE(up["ok"]) << up.dump();
  EXPECT_EQ(up["data"],
            json({{"id", id},
                  {"path", url("notes.txt")},
                  {"name", "notes.txt"},
                  {"outcome", {{"status", "uploaded"}, {"bytes", 20}, {"warning", nullptr}}}}));
  EXPECT_EQ(read_text(file("notes.txt")), "server text and more");
  // The editor had ended: the upload ended the edit, and its copy went with it.
  EXPECT_FALSE(stdfs::exists(copy));
  EXPECT_FALSE(stdfs::exists(stdfs::path(copy).parent_path()));
  EXPECT_EQ(check(id), json(kEditGoneText));
}

TEST_F(RemoteEdit, AnEditorClosedWithoutSavingEndsTheEditAndACheckOfNothingSendsNothing) {
  write_text(file("plain.txt"), "as it was");
  editor_does("true\n");
  ASSERT_TRUE(open("plain.txt")["ok"]);
  EXPECT_TRUE(wait_released("plain.txt"));
  EXPECT_EQ(changes(), 0u);

  editor_does(until_released());
  ASSERT_EQ(open("plain.txt")["data"]["status"], "opened");
  const auto s = session_of("plain.txt");
  const json same = check(s->id);
  ASSERT_TRUE(same["ok"]) << same.dump();
  EXPECT_EQ(same["data"]["outcome"], json({{"status", "unchanged"}}));
  // The editor still runs: the edit stays.
  EXPECT_EQ(session_of("plain.txt"), s);
  release();
  EXPECT_TRUE(wait_released("plain.txt"));
  EXPECT_EQ(read_text(file("plain.txt")), "as it was");
}

// The server copy changed or went away meanwhile: nothing is sent, the edit is kept, and the
// user's overwrite sends it anyway.
TEST_F(RemoteEdit, AServerFileChangedOrDeletedMeanwhileIsAConflictUntilOverwritten) {
  struct Case {
    std::string name;
    std::string server_step;
    std::string kind;
  } cases[] = {
      {"changed.txt", "printf 'their much longer text' > '" + file("changed.txt") + "'\n",
       "changed"},
      {"deleted.txt", "rm '" + file("deleted.txt") + "'\n", "deleted"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(c.name), "server text");
    editor_does("printf ' mine' >> \"$1\"\n" + c.server_step);
    ASSERT_TRUE(open(c.name)["ok"]);
    const std::string id = wait_change(++seen)["id"];
    const json clash = check(id);
    ASSERT_TRUE(clash["ok"]) << clash.dump();
    const json& outcome = clash["data"]["outcome"];
    EXPECT_EQ(outcome["status"], "conflict");
    EXPECT_EQ(outcome["kind"], c.kind);
    EXPECT_EQ(outcome["localLen"], 16);
    if (c.kind == "changed") {
      EXPECT_EQ(outcome["remoteLen"], 22);
      struct stat st {};
      ASSERT_EQ(::stat(file(c.name).c_str(), &st), 0);
      // The server sends whole seconds.
      EXPECT_EQ(outcome["remoteMtimeMs"], std::int64_t(st.st_mtime) * 1000);
      EXPECT_EQ(read_text(file(c.name)), "their much longer text");
    } else {
      EXPECT_EQ(outcome["remoteLen"], nullptr);
      EXPECT_EQ(outcome["remoteMtimeMs"], nullptr);
      EXPECT_FALSE(stdfs::exists(file(c.name)));
    }
    // The edit is kept, with its copy.
    const auto s = hub_->find(id);
    ASSERT_TRUE(s);
    EXPECT_EQ(read_text(s->local_path), "server text mine");
    EXPECT_EQ(json_value<json>(hub_->open_edits()),
              json::array({{{"name", c.name}, {"editorOpen", false}, {"unsynced", true}}}));

    const json forced = sync(id, {{"mode", "overwrite"}});
    ASSERT_TRUE(forced["ok"]) << forced.dump();
    EXPECT_EQ(forced["data"]["outcome"]["status"], "uploaded");
    EXPECT_EQ(read_text(file(c.name)), "server text mine");
    EXPECT_TRUE(wait_released(c.name));
  }
}

TEST_F(RemoteEdit, AnEditorThatRenamesANewFileOverTheCopyIsSeenByThePoller) {
  write_text(file("renamed.txt"), "one");
  editor_does(until_released());
  ASSERT_TRUE(open("renamed.txt")["ok"]);
  const auto s = session_of("renamed.txt");
  // The save of such an editor: a new file beside the copy, renamed over it.
  const std::string fresh = s->folder + "/.renamed.txt.new";
  write_text(fresh, "one and two");
  stdfs::rename(fresh, s->local_path);
  const auto saved = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_change(1)["id"], s->id);
  // Reported once the copy stayed as it is for a second, and within a few.
  const auto after = std::chrono::steady_clock::now() - saved;
  EXPECT_GE(after, 900ms);
  EXPECT_LT(after, 4s);
  const json up = check(s->id);
  EXPECT_EQ(up["data"]["outcome"]["status"], "uploaded") << up.dump();
  EXPECT_EQ(read_text(file("renamed.txt")), "one and two");
  // Each save is reported once.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(changes(), 1u);
  release();
  EXPECT_TRUE(wait_released("renamed.txt"));
}

TEST_F(RemoteEdit, OpeningAFileWhoseEditorRunsStartsNoSecondEditorAndReportsAgain) {
  write_text(file("twice.txt"), "text");
  editor_does(until_released());
  ASSERT_EQ(open("twice.txt")["data"]["status"], "opened");
  const auto s = session_of("twice.txt");
  write_text(s->local_path, "text edited");
  wait_change(1);

  const json again = open("twice.txt");
  ASSERT_TRUE(again["ok"]) << again.dump();
  EXPECT_EQ(again["data"]["status"], "already-open");
  // The save never uploaded is reported again.
  EXPECT_EQ(wait_change(2)["id"], s->id);
  release();
  wait_editor_closed(s);
  // One editor started; the unsent change keeps the edit after the editor's end.
  EXPECT_EQ(editor_args(), s->local_path + "\n--remote-title=" + url("twice.txt") + "\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(session_of("twice.txt"), s);
  EXPECT_EQ(json_value<json>(hub_->open_edits()),
            json::array({{{"name", "twice.txt"}, {"editorOpen", false}, {"unsynced", true}}}));

  // Opened once more: the same copy, with its change.
  std::filesystem::remove(editor_.path() + "/go");
  editor_does("true\n");
  const json reused = open("twice.txt");
  EXPECT_EQ(reused["data"]["status"], "reused") << reused.dump();
  EXPECT_EQ(session_of("twice.txt"), s);
  EXPECT_EQ(read_text(s->local_path), "text edited");
}

TEST_F(RemoteEdit, AReadOnlyFileIsNotUploadedButCanBeSavedAsANewFile) {
  write_text(file("locked.txt"), "fixed");
  ::chmod(file("locked.txt").c_str(), 0444);
  // On a production connection no test write is tried; the file's bits decide.
  entry_.states().manage(
      std::make_shared<ProductionMarks>(ProductionMarks{[](std::string_view) { return true; }}));
  editor_does(until_released());
  ASSERT_TRUE(open("locked.txt")["ok"]);
  const auto s = session_of("locked.txt");
  EXPECT_TRUE(remote_edit_state_flag(*s));
  EXPECT_NE(editor_args().find("\n--remote-readonly\n"), std::string::npos) << editor_args();
  EXPECT_TRUE(check(s->id)["ok"]);  // nothing changed yet: nothing to refuse

  write_text(s->local_path, "fixed, but mine");
  EXPECT_EQ(check(s->id)["error"], kEditReadOnlyText);
  const json saved = sync(s->id, {{"mode", "saveAs"}, {"name", "locked (mine).txt"}});
  ASSERT_TRUE(saved["ok"]) << saved.dump();
  EXPECT_EQ(saved["data"]["outcome"], json({{"status", "savedAs"},
                                            {"name", "locked (mine).txt"},
                                            {"path", url("locked%20(mine).txt")},
                                            {"bytes", 15}}));
  EXPECT_EQ(read_text(file("locked (mine).txt")), "fixed, but mine");
  EXPECT_EQ(read_text(file("locked.txt")), "fixed");
  // A name that is taken, or no name at all, is refused; the file there stays.
  EXPECT_EQ(sync(s->id, {{"mode", "saveAs"}, {"name", "locked.txt"}})["error"], fs::kExistsText);
  EXPECT_NE(sync(s->id, {{"mode", "saveAs"}, {"name", "a/b"}})["error"].get<std::string>().find(
                kSaveAsNameText),
            std::string::npos);
  EXPECT_EQ(read_text(file("locked.txt")), "fixed");
  release();
}

TEST_F(RemoteEdit, FilesAndCopiesOverTheSizeLimitAreRefused) {
  // A sparse file one byte past the limit: refused before anything is fetched.
  { std::ofstream big(file("big.bin")); }
  stdfs::resize_file(file("big.bin"), kRemoteEditMaxBytes + 1);
  const json refused = open("big.bin");
  EXPECT_EQ(refused["error"], kEditTooLargeText) << refused.dump();
  EXPECT_FALSE(session_of("big.bin"));

  write_text(file("small.txt"), "small");
  editor_does(until_released());
  ASSERT_TRUE(open("small.txt")["ok"]);
  const auto s = session_of("small.txt");
  stdfs::resize_file(s->local_path, kRemoteEditMaxBytes + 1);
  EXPECT_EQ(check(s->id)["error"], kEditUploadTooLargeText);
  EXPECT_EQ(read_text(file("small.txt")), "small");
  release();
}

TEST_F(RemoteEdit, AnOverwriteOnAProductionConnectionNeedsTheConfirmation) {
  write_text(file("prod.txt"), "live");
  editor_does(until_released());
  ASSERT_TRUE(open("prod.txt")["ok"]);
  const auto s = session_of("prod.txt");
  entry_.states().manage(
      std::make_shared<ProductionMarks>(ProductionMarks{[](std::string_view) { return true; }}));
  write_text(s->local_path, "live, changed");
  EXPECT_EQ(sync(s->id, {{"mode", "overwrite"}}), json(kProductionText));
  EXPECT_EQ(read_text(file("prod.txt")), "live");
  // A check is never refused for it, nor a confirmed overwrite.
  EXPECT_EQ(check(s->id)["data"]["outcome"]["status"], "uploaded");
  write_text(s->local_path, "live, changed twice");
  EXPECT_EQ(sync(s->id, {{"mode", "overwrite"}}, true)["data"]["outcome"]["status"], "uploaded");
  EXPECT_EQ(read_text(file("prod.txt")), "live, changed twice");
  release();
}

TEST_F(RemoteEdit, RefusedOpensAndSyncsLeaveNothingBehind) {
  EXPECT_EQ(run_command(remote_edit_command_rows(), "remote_edit_open",
                        {{"path", files_.path() + "/x"}})["error"],
            kNotRemotePathText);
  EXPECT_EQ(check("1"), json(kEditGoneText));
  struct Case {
    json mode;
    std::string_view says;
  } modes[] = {
      {"check", "SyncMode"},
      {{{"mode", "upload"}}, "`check`, `overwrite`, `saveAs`"},
      {{{"mode", "saveAs"}}, "struct variant SyncMode::SaveAs"},
      {{{"mode", "saveAs"}, {"name", 5}}, "struct variant SyncMode::SaveAs"},
  };
  for (const auto& c : modes) {
    const json refused = sync("1", c.mode);
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    EXPECT_NE(refused.get<std::string>().find(c.says), std::string::npos) << refused;
  }

  // An editor that cannot start, or none beside the program: the download is undone.
  write_text(file("e.txt"), "e");
  write_text(editor_.path() + "/twedit", "#!/nowhere/sh\n");
  const std::string failed = open("e.txt")["error"];
  EXPECT_TRUE(failed.starts_with(kEditorStartFailedText)) << failed;
  EXPECT_FALSE(session_of("e.txt"));
  ::unlink((editor_.path() + "/twedit").c_str());
  EXPECT_EQ(open("e.txt")["error"], kRemoteEditorMissingText);
  EXPECT_FALSE(session_of("e.txt"));
  EXPECT_EQ(json_value<json>(hub_->open_edits()), json::array());
}

}  // namespace
}  // namespace tw::app
