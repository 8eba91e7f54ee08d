/*
 * Exercises the hex editor's commands and the launch of the compare window through the wire, on
 * real temporary files. The hex tests swap the program's recorder for one kept in memory, then
 * compare answers, file contents, operation notes and undo records. The compare tests install a
 * small shell script as the editor and read back the arguments it was given.
 */
#include "app/cmds/hex_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/cmds/compare_commands.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/cmds/transfer_jobs.h"
#include "app/gate/gate.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using tw::testing::read_text;
using tw::testing::write_text;

// Keeps notes and journal entries in memory. Both methods take the mutex, and a test locks it
// before reading the lists directly. A note becomes one line such as "binary-save ok destructive",
// so outcome and flag are compared along with the name.
struct Records : ItemRecords {
  void note_operation(const OperationNote& note) override {
    std::lock_guard lock(mu);
    log.push_back(note.operation + (note.outcome == OperationOutcome::Ok ? " ok" : " failed") +
                  (note.destructive ? " destructive" : ""));
  }
  std::uint64_t journal_append(std::string_view label, const ojson& action) override {
    std::lock_guard lock(mu);
    journal.emplace_back(std::string(label), action);
    return journal.size();
  }
  std::mutex mu;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, ojson>> journal;
};

class HexCommands : public testing::JobCommandTest {
 protected:
  HexCommands() {
    // The cast registers the recorder under its interface type, the one the commands ask for,
    // while the fixture keeps the concrete pointer to inspect.
    entry_.states().manage(std::static_pointer_cast<ItemRecords>(records_));
    write_text(file_, "0123456789");
  }
  // The answer as JSON, or the refusal text as a JSON string.
  json call(const std::string& command, const json& body) {
    const auto wire = call_wire(command, body);
    // A refusal comes back as a JSON string and a successful answer here as an object or array, so
    // a test can tell them apart by type.
    return wire.status == 200 ? json::parse(wire.body) : json(wire.body);
  }
  std::string data_dir() const { return config_ / "tarnwright"; }

  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  std::string file_ = dir_ / "data.bin";
};

TEST_F(HexCommands, InfoReadWriteRoundTrip) {
  const json info = call("bin_info", {{"path", file_}});
  ASSERT_TRUE(info.is_object()) << info;
  EXPECT_EQ(info["size"], 10);
  EXPECT_GT(info["mtime"].get<std::int64_t>(), 0);
  ASSERT_TRUE(info["version"].is_string());
  // The window runs past the end of the ten-byte file, so just the bytes at offsets 8 and 9 come
  // back: 56 and 57, the codes of '8' and '9'.
  EXPECT_EQ(call("bin_read", {{"path", file_}, {"offset", 8}, {"len", 5}}), json({56, 57}));
  // An offset exactly at the end is no error and gives an empty list.
  EXPECT_EQ(call("bin_read", {{"path", file_}, {"offset", 10}, {"len", 5}}), json::array());
  // The page reads the keys in this order and the bytes as a compact list of numbers.
  const std::string version = info["version"];
  // The expected answer is built as text because comparing parsed JSON objects would not notice a
  // change in key order.
  const std::string state_text =
      R"({"size":10,"mtime":)" + info["mtime"].dump() + R"(,"version":)" + json(version).dump();
  EXPECT_EQ(call_wire("bin_info", {{"path", file_}}).body, state_text + "}");
  EXPECT_EQ(call_wire("bin_read", {{"path", file_}, {"offset", 7}, {"len", 2}}).body, "[55,56]");

  // The patch replaces the two bytes at offset 1 with 65 and 66, so "12" becomes "AB" and the
  // length stays ten.
  const json saved = call("bin_write", {{"path", file_},
                                        {"patches", {{{"offset", 1}, {"bytes", {65, 66}}}}},
                                        {"expectMtime", info["mtime"]},
                                        {"expectVersion", info["version"]}});
  ASSERT_TRUE(saved.is_object()) << saved;
  EXPECT_EQ(read_text(file_), "0AB3456789");
  EXPECT_EQ(saved["size"], 10);
  EXPECT_EQ(saved["version"], call("bin_info", {{"path", file_}})["version"]);
  // The text save's answer: a hex write makes no backup archive, which is a null `backup`.
  ASSERT_TRUE(saved.contains("backup"));
  EXPECT_EQ(saved["backup"], nullptr);

  // The saved version is the one the next write must name; the old one is stale.
  const json stale = call("bin_write", {{"path", file_},
                                        {"patches", {{0, {90}}}},
                                        {"expectMtime", 0},
                                        {"expectVersion", info["version"]}});
  EXPECT_EQ(stale, "CHANGED");

  std::lock_guard lock(records_->mu);
  // The refused second write is logged as failed, since it got as far as the patch. It adds no
  // undo record, which is why the journal below holds one entry against two log lines.
  EXPECT_EQ(records_->log, (std::vector<std::string>{"binary-save ok destructive",
                                                     "binary-save failed destructive"}));
  ASSERT_EQ(records_->journal.size(), 1u);
  EXPECT_EQ(records_->journal[0].first, kHexSaveLabel);
  EXPECT_EQ(records_->journal[0].second["kind"], "fileRewrite");
  // The undo record names a kept copy, which must lie in the backup folder under the program's
  // data folder.
  const std::string backup = records_->journal[0].second["kept"]["backup"];
  EXPECT_TRUE(backup.starts_with(data_dir() + "/save-backups/")) << backup;
}

// Refusals made before any file work: no log entry, nothing written.
TEST_F(HexCommands, RefusalsBeforeTheWrite) {
  stdfs::create_directories(data_dir());
  write_text(data_dir() + "/settings.json", "{}");
  // The link gives the settings folder a second path whose text does not start with the folder's
  // own, so a plain comparison of path text would let the write through.
  stdfs::create_directory_symlink(data_dir(), dir_ / "alias");
  const json patch = {{{"offset", 0}, {"bytes", {1}}}};
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string answer;  // empty: an argument error
  };
  // An empty answer marks a request that fails while its arguments are read. That covers a byte of
  // 256, which does not fit in eight bits, a negative offset and a missing expectMtime.
  const Case cases[] = {
      {"settings file",
       "bin_write",
       {{"path", data_dir() + "/settings.json"}, {"patches", patch}, {"expectMtime", 0}},
       std::string(kSettingsFolderText)},
      {"settings file through a link",
       "bin_write",
       {{"path", dir_ / "alias/settings.json"}, {"patches", patch}, {"expectMtime", 0}},
       std::string(kSettingsFolderText)},
      {"remote write",
       "bin_write",
       {{"path", "sftp://h/x"}, {"patches", patch}, {"expectMtime", 0}},
       std::string(kRemoteRefusalText)},
      {"remote info", "bin_info", {{"path", "sftp://h/x"}}, std::string(kRemoteRefusalText)},
      {"remote read",
       "bin_read",
       {{"path", "sftp://h/x"}, {"offset", 0}, {"len", 1}},
       std::string(kRemoteRefusalText)},
      {"byte above 255",
       "bin_write",
       {{"path", file_}, {"patches", {{{"offset", 0}, {"bytes", {256}}}}}, {"expectMtime", 0}},
       ""},
      {"negative offset", "bin_read", {{"path", file_}, {"offset", -1}, {"len", 1}}, ""},
      {"no expectMtime", "bin_write", {{"path", file_}, {"patches", patch}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = call(c.command, c.args);
    ASSERT_TRUE(answer.is_string()) << answer;
    // Argument errors are checked by their prefix alone, since the rest of the text depends on the
    // argument at fault.
    if (c.answer.empty())
      EXPECT_TRUE(answer.get<std::string>().starts_with("invalid args")) << answer;
    else
      EXPECT_EQ(answer, c.answer);
  }
  EXPECT_EQ(read_text(file_), "0123456789");
  EXPECT_EQ(read_text(data_dir() + "/settings.json"), "{}");
  std::lock_guard lock(records_->mu);
  // The log stays empty because each of these requests is turned down before the patch is
  // attempted.
  EXPECT_TRUE(records_->log.empty());
}

// Covers the command that opens two files in the editor's compare window. The editor is a separate
// process, so the tests learn what it was told from a file it writes.
class CompareLaunch : public testing::JobCommandTest {
 protected:
  json call(const json& body) {
    const auto wire = call_wire("compare_files", body);
    return wire.status == 200 ? json::parse(wire.body) : json(wire.body);
  }
  // A stand-in editor that writes its arguments, one a line, beside itself.
  void install_editor() {
    stdfs::create_directories(bin_);
    const std::string script = bin_ + "/twedit";
    // The script writes to a temporary name and then renames it. The waiting test looks for the
    // final name, so it can't read a list that is still being written.
    write_text(script,
               "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
               "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    ::chmod(script.c_str(), 0755);
    entry_.states().manage(std::make_shared<EditorFolder>(EditorFolder{bin_}));
  }
  std::string wait_args() {
    // Polls for up to about 5 seconds (200 waits of 25 ms), since the command can answer before
    // the editor has run.
    for (int i = 0; i < 200 && !stdfs::exists(bin_ + "/args"); ++i)
      std::this_thread::sleep_for(25ms);
    return read_text(bin_ + "/args");
  }
  std::string bin_ = dir_ / "bin";
};

TEST_F(CompareLaunch, CommandLineAndRefusals) {
  // Through the gate a server path never reaches the command; the command refuses it itself too.
  EXPECT_EQ(call({{"left", "sftp://h/a"}, {"right", "/tmp/b"}}), gate::kRefusedText);
  // The argument builder is called directly, because a request with a server path is stopped at
  // the gate and would never show this refusal.
  EXPECT_EQ(compare_window_args("/tmp/a", " sftp://h/b", std::nullopt).error().message,
            kRemoteRefusalText);
  // The spaces around the left path are trimmed before it goes on the command line.
  EXPECT_EQ(compare_window_args(" /tmp/a.txt ", "/tmp/b.txt", "nc").value(),
            (std::vector<std::string>{"--compare", "/tmp/a.txt", "/tmp/b.txt", "--theme=nc"}));
  // This has to run before the editor is installed, while there is none to start.
  EXPECT_EQ(call({{"left", "/tmp/a"}, {"right", "/tmp/b"}}), kCompareEditorMissingText);
  install_editor();
  struct Case {
    json theme;
    std::string tail;
  };
  // A known theme is passed on. "system", a missing theme and the unknown "Dark" all add no
  // argument, so the editor is started with the two paths alone.
  const Case cases[] = {
      {"silver", "--theme=silver\n"}, {"system", ""}, {nullptr, ""}, {"Dark", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme.dump());
    // The previous case's output must go first, or the wait would end at once and read the old
    // arguments.
    stdfs::remove(bin_ + "/args");
    json body = {{"left", "/tmp/a.txt"}, {"right", "/tmp/b.txt"}};
    // A null theme in the table means the key is left out of the request, not sent as null.
    if (!c.theme.is_null()) body["theme"] = c.theme;
    EXPECT_EQ(call(body), nullptr);
    EXPECT_EQ(wait_args(), "--compare\n/tmp/a.txt\n/tmp/b.txt\n" + c.tail);
  }
}

}  // namespace
}  // namespace tw::app
