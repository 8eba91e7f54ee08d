// The panel commands of this area through the command entry (window access, panel gate,
// dispatcher, argument reader), as the pages call them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/cmds/archive_change_jobs.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_items.h"
#include "app/cmds/panel_listing.h"
#include "app/cmds/panel_records.h"
#include "app/cmds/panel_settings.h"
#include "app/cmds/shell/shell_commands.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/state/backends.h"
#include "app/testing/entry_harness.h"
#include "base/blake3.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "core/listing/listing.h"
#include "core/listing/testing_backend.h"
#include "core/settings/settings.h"
#include "core/vpath/names.h"
#include "platform/fs.h"

namespace tw::app {
namespace {

using listing::testing::MemoryBackend;
using listing::testing::MemoryResolver;
using testing::call_entry;

// Keeps what the handlers report as plain text lines, so a test can compare the whole log and
// journal at once. Handlers may run on other threads, so both lists are guarded by mu. Tests take
// that lock after their last call, because a handler that records something would block on it.
class RecordingItemRecords : public ItemRecords {
 public:
  void note_operation(const OperationNote& note) override {
    std::lock_guard lock(mu);
    // Indexed by the numeric value of the outcome, so the order of these words has to match the
    // order of the enum's values.
    static constexpr const char* kOutcomes[] = {"ok", "partial", "failed", "cancelled"};
    std::string line = note.operation + " " + kOutcomes[static_cast<int>(note.outcome)];
    if (note.destructive) line += " destructive";
    if (note.items) line += " items=" + std::to_string(*note.items);
    log.push_back(line);
  }
  std::uint64_t journal_append(std::string_view label, const ojson& action) override {
    std::lock_guard lock(mu);
    journal.push_back(std::string(label) + " " + action.dump());
    // The answer is the size after the append, so the first entry gets number 1.
    return journal.size();
  }
  std::mutex mu;
  std::vector<std::string> log, journal;
};

std::vector<CommandRow> rows() {
  std::vector<CommandRow> out;
  // The loop variable is a copy of each list, since the elements of a braced list are const.
  // Moving the rows out of that copy is therefore fine.
  for (auto area : {panel_listing_command_rows(), panel_items_command_rows(),
                    panel_settings_command_rows(), listing_command_rows()})
    for (auto& row : area) out.push_back(std::move(row));
  return out;
}

using testing::quoted;

// Holds a command entry over temporary folders. Member order matters: config_ must exist before
// xdg_ points XDG_CONFIG_HOME at it, and both must exist before the constructor body asks for
// settings_path. entry_ is declared last, so it is built from a finished host_ and destroyed
// before the things it uses.
class PanelCommands : public ::testing::Test {
 protected:
  PanelCommands() : entry_(*CommandTable::build(rows()), host_, {}) {
    entry_.states().manage(std::make_shared<settings::SettingsStore>(settings::settings_path()));
    // The cast registers the recorder under its interface type instead of its own class, which is
    // the type the commands know.
    entry_.states().manage(std::static_pointer_cast<ItemRecords>(records_));
  }

  shell::WireResponse call(const std::string& command, const std::string& body) {
    return call_entry(entry_, command, body);
  }
  // The handler alone, without the gate in front of it.
  std::string direct(const std::string& command, const std::string& body) {
    AppContext context{host_, entry_.states(), options_};
    for (auto& row : rows()) {
      if (row.name != command) continue;
      Call c;
      c.window = "main";
      c.command = command;
      c.body = json::parse(body);
      c.context = &context;
      return shell::to_wire(row.handler(c)).body;
    }
    return "no such row";
  }
  std::future<shell::WireResponse> call_async(const std::string& command, const std::string& body) {
    // The capture copies both strings, because the arguments are often temporaries that are gone
    // before the other thread reads them. The fixture itself is captured by pointer, so the future
    // must be finished before the test ends.
    return std::async(std::launch::async, [=, this] { return call(command, body); });
  }
  std::string path(std::string_view name) const { return dir_ / name; }
  void make_file(std::string_view name, std::string_view text = "") {
    tw::testing::write_text(path(name), text);
  }
  std::string data_dir() const { return config_ / "tarnwright"; }
  fs::BackendRegistry& registry() { return *backend_registry(entry_.states()); }

  tw::testing::TempDir dir_;
  tw::testing::TempDir config_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  testing::RecordingHost host_;
  EntryOptions options_;
  std::shared_ptr<RecordingItemRecords> records_ = std::make_shared<RecordingItemRecords>();
  GatedEntry entry_;
};

// Two remote servers whose listings the test holds and lets go.
struct HeldServers {
  // Each server answers for its own scheme, ftp or dav, so a test can block one listing and let
  // the other go. The destructor releases both, so that no listing stays held.
  explicit HeldServers(fs::BackendRegistry& registry) {
    for (auto* b : {ftp.get(), dav.get()}) {
      b->put("/d", MemoryBackend::folder());
      b->put("/d/f.txt", MemoryBackend::file(3));
      b->list_item("/d", "f.txt");
      b->hold();
    }
    registry.register_resolver(vpath::RemoteKind::Ftp, std::make_shared<MemoryResolver>(ftp));
    registry.register_resolver(vpath::RemoteKind::Dav, std::make_shared<MemoryResolver>(dav));
  }
  ~HeldServers() {
    ftp->release();
    dav->release();
  }
  // Spins until a listing has arrived at the held server. Without this wait the two requests of a
  // test could reach the program in either order.
  static void wait_for(MemoryBackend& b) {
    while (!b.waiting()) std::this_thread::yield();
  }
  std::shared_ptr<MemoryBackend> ftp = std::make_shared<MemoryBackend>();
  std::shared_ptr<MemoryBackend> dav = std::make_shared<MemoryBackend>();
};

TEST_F(PanelCommands, NewerListingOfThePanelCancelsTheOlder) {
  HeldServers servers(registry());
  auto first = call_async("list_dir", R"({"path":"ftp://h/d","panel":"0:0","req":5})");
  HeldServers::wait_for(*servers.ftp);
  // The same panel with request 6 replaces request 5. The test goes on once this listing is held
  // too, so by then the newer one has taken over the panel.
  auto second = call_async("list_dir", R"({"path":"dav://h/d","panel":"0:0","req":6})");
  HeldServers::wait_for(*servers.dav);

  // The older listing ends cancelled and leaves the newer one's registration in place.
  servers.ftp->release();
  auto a = first.get();
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "tw:cancelled");
  // The answer true shows that a listing is still registered for the panel. Had the older one
  // removed the panel's entry when it ended, this would be false and the newer listing could no
  // longer be cancelled.
  EXPECT_EQ(call("cancel_list", R"({"panel":"0:0"})").body, "true");
  servers.dav->release();
  EXPECT_EQ(second.get().body, "tw:cancelled");

  // A listing without a panel cannot be cancelled.
  servers.ftp->hold();
  auto free = call_async("list_dir", R"({"path":"ftp://h/d","sort":"size","desc":true})");
  HeldServers::wait_for(*servers.ftp);
  // Listing free named no panel and the earlier two have ended, so nothing is registered under
  // 0:0. The listing then runs to its end with status 200.
  EXPECT_EQ(call("cancel_list", R"({"panel":"0:0"})").body, "false");
  servers.ftp->release();
  auto b = free.get();
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body,
            R"({"path":"ftp://h/d","entries":[{"name":"f.txt","isDir":false,"isSymlink":false,)"
            R"("hidden":false,"system":false,"readonly":false,"size":3,"modified":null,)"
            R"("created":null,"ext":"txt","encrypted":false}],"inArchive":false})");
}

// Variant names are matched by exact case, so Size is refused where size would do. A null for
// sort, desc or panel counts as left out, as the last case shows with the plain answer for an
// empty folder.
TEST_F(PanelCommands, ListDirArguments) {
  const std::string folder = quoted(dir_.path());
  const struct {
    std::string body, answer;
  } cases[] = {
      {R"({"path":)" + folder + R"(,"sort":"Size"})",
       "invalid args `sort` for command `list_dir`: unknown variant, expected one of `name`, "
       "`ext`, `size`, `modified`"},
      {R"({"path":)" + folder + R"(,"sort":3})",
       "invalid args `sort` for command `list_dir`: invalid type: integer `3`, expected enum "
       "SortKey"},
      {R"({"path":)" + folder + R"(,"req":-1})",
       "invalid args `req` for command `list_dir`: invalid value: integer `-1`, expected u64"},
      // A panel before an unreadable request number: nothing is registered, nothing ends.
      {R"({"path":)" + folder + R"(,"panel":"left","req":-1})",
       "invalid args `req` for command `list_dir`: invalid value: integer `-1`, expected u64"},
      {R"({"path":)" + folder + R"(,"panel":"left","req":"7"})",
       "invalid args `req` for command `list_dir`: invalid type: string, expected u64"},
      {R"({"path":)" + folder + R"(,"sort":null,"desc":null,"panel":null})",
       R"({"path":)" + folder + R"(,"entries":[],"inArchive":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("list_dir", c.body).body, c.answer) << c.body;
}

TEST_F(PanelCommands, StatPathAndStatEntries) {
  make_file("a.TXT", "abc");
  std::filesystem::create_directory(path("d"));
  // The same path gets two different refusals: the gate's text through the full entry, and the
  // handler's own text when it is called directly.
  EXPECT_EQ(call("stat_path", R"({"path":"sftp://h/x"})").body, gate::kRefusedText);
  EXPECT_EQ(direct("stat_path", R"({"path":"sftp://h/x"})"), items::kRemoteUnsupportedText);
  auto missing = call("stat_path", R"({"path":)" + quoted(path("none")) + "}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
  // A trailing separator does not empty the name: the answer for d/ is still d. The root has no
  // last part, so its name is the separator itself.
  auto folder = parse_json(call("stat_path", R"({"path":)" + quoted(path("d") + "/") + "}").body);
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)["name"], "d");
  EXPECT_EQ((*folder)["isDir"], true);
  auto root = parse_json(call("stat_path", R"({"path":"/"})").body);
  EXPECT_EQ((*root)["name"], "/");

  // Of these four paths just the last gives an entry. The remote one, the one inside an archive
  // and the missing one are dropped without an error, so the answer can be shorter than the
  // request.
  const std::string paths = "[\"sftp://h/a\"," + quoted(path("a.TXT") + ">/x") + "," +
                            quoted(path("none")) + "," + quoted(path("a.TXT")) + "]";
  auto entries = parse_json(direct("stat_entries", R"({"paths":)" + paths + "}"));
  ASSERT_TRUE(entries && entries->size() == 1) << entries->dump();
  EXPECT_EQ((*entries)[0]["name"], "a.TXT");
  // The extension is given in lower case while the name keeps its own spelling: a.TXT has the
  // extension txt.
  EXPECT_EQ((*entries)[0]["ext"], "txt");
  EXPECT_EQ((*entries)[0]["size"], 3);

  std::string many = "[";
  // The loop includes i = 100000, so 100001 paths are sent, and the whole request is refused
  // instead of being cut short.
  for (int i = 0; i <= 100'000; ++i) many += i ? ",\"/\"" : "\"/\"";
  EXPECT_EQ(call("stat_entries", R"({"paths":)" + many + "]}").body, items::kTooManyPathsText);
}

TEST_F(PanelCommands, RenameOne) {
  make_file("readme.txt", "1");
  make_file("other.txt", "2");
  auto rename = [&](const std::string& from, const std::string& to) {
    return call("rename_one",
                R"({"path":)" + quoted(path(from)) + R"(,"newName":)" + quoted(to) + "}");
  };
  // A change of case alone is a real rename when no other item has the new name. The checks after
  // it expect a file system that tells the two spellings apart.
  auto done = rename("readme.txt", "README.txt");
  EXPECT_EQ(done.body, quoted(path("README.txt")));
  EXPECT_TRUE(std::filesystem::exists(path("README.txt")));
  EXPECT_FALSE(std::filesystem::exists(path("readme.txt")));

  EXPECT_EQ(rename("README.txt", "other.txt").body, items::kExistsText);
  // The colon is refused by the program's own name rules, although a Linux file system would
  // accept it.
  EXPECT_EQ(rename("README.txt", "a:b").status, 400);
  EXPECT_EQ(tw::testing::read_text(path("other.txt")), "2");

  // Where names differ in case only, a distinct namesake is refused and nothing moves.
  make_file("Other.txt", "3");
  EXPECT_EQ(rename("other.txt", "Other.txt").body, items::kExistsText);
  EXPECT_EQ(tw::testing::read_text(path("other.txt")), "2");
  EXPECT_EQ(tw::testing::read_text(path("Other.txt")), "3");

  std::lock_guard lock(records_->mu);
  // Four renames were asked for and one went through, so there is one log line and one journal
  // entry. The journal pair holds the old path first and the new path second.
  EXPECT_EQ(records_->log, (std::vector<std::string>{"rename ok destructive"}))
      << "refusals leave no line";
  ASSERT_EQ(records_->journal.size(), 1u);
  EXPECT_EQ(records_->journal[0],
            "重新命名 readme.txt → README.txt {\"kind\":\"rename\",\"pairs\":[[" +
                quoted(path("readme.txt")) + "," + quoted(path("README.txt")) + "]]}");
}

TEST_F(PanelCommands, MakeDirAndMakeDirs) {
  auto make_dir = [&](const std::string& p) {
    return call("make_dir", R"({"path":)" + quoted(p) + "}");
  };
  // Missing parents are made as well: x, x/y and x/y/z come from this one call. A folder that is
  // already there is refused, unlike in make_dirs, which lists it under existed.
  EXPECT_EQ(make_dir(path("x/y/z")).body, "null");
  EXPECT_TRUE(std::filesystem::is_directory(path("x/y/z")));
  EXPECT_EQ(make_dir(path("x/y")).body, items::kExistsText);
  EXPECT_EQ(make_dir(path("x/CON")).body, *vpath::check_file_name("CON"));

  std::filesystem::create_directory(path("b"));
  // One name for each outcome: a is new, b is there already and c:d breaks the name rules. A bad
  // name does not stop the batch, so the status is still 200, and the failure is reported as the
  // name, a colon and the reason.
  auto made =
      call("make_dirs", R"({"base":)" + quoted(dir_.path()) + R"(,"names":["a","b","c:d"]})");
  EXPECT_EQ(made.status, 200);
  auto answer = parse_json(made.body);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["created"], 1);
  EXPECT_EQ((*answer)["existed"], json::parse(R"(["b"])"));
  ASSERT_EQ((*answer)["failed"].size(), 1u);
  EXPECT_TRUE((*answer)["failed"][0].get<std::string>().starts_with("c:d: "));
  // Position 1 is right after the opening brace, so created is the first key. This is asked of the
  // raw text, since parsing may not keep the order.
  EXPECT_EQ(made.body.find("\"created\""), 1u) << "keys in order: " << made.body;

  EXPECT_EQ(call("make_dirs", R"({"base":)" + quoted(dir_.path()) + R"(,"names":["a","b"]})").body,
            R"({"created":0,"existed":["a","b"],"failed":[]})");
  // A remote base goes through the seam like any other: here no resolver serves its scheme.
  EXPECT_EQ(direct("make_dirs", R"({"base":"sftp://h/d","names":["a"]})"),
            "尚未支援此通訊協定:sftp");

  std::lock_guard lock(records_->mu);
  // The refused make_dir calls and the remote batch leave no line. The first batch is partial
  // because c:d failed, and its items count is the one folder made; the second made nothing but is
  // still logged, with items=0.
  EXPECT_EQ(records_->log, (std::vector<std::string>{"mkdir ok", "mkdir-batch partial items=1",
                                                     "mkdir-batch ok items=0"}));
  // The path recorded for the first call is x, the topmost folder it had to make, while the label
  // names z, the folder asked for. The batch that made nothing has no entry.
  EXPECT_EQ(records_->journal,
            (std::vector<std::string>{
                "新增資料夾 z {\"kind\":\"mkdir\",\"path\":" + quoted(path("x")) + "}",
                "新增 1 個資料夾 {\"kind\":\"batch\",\"steps\":[{\"kind\":\"mkdir\",\"path\":" +
                    quoted(path("a")) + "}]}"}));
}

TEST_F(PanelCommands, SettingsFolderIsGuarded) {
  std::filesystem::create_directories(data_dir() + "/sub");
  // This name is one letter short of the data folder's, so renaming it to tarnwright aims at the
  // data folder while the source itself lies outside it.
  tw::testing::write_text(config_ / "tarnwrigh", "");
  const auto guard = std::string(kSettingsFolderText);
  EXPECT_EQ(
      call("rename_one", R"({"path":)" + quoted(data_dir() + "/sub") + R"(,"newName":"x"})").body,
      guard);
  EXPECT_EQ(call("rename_one", R"({"path":)" + quoted(config_.path()) + R"(,"newName":"x"})").body,
            guard)
      << "a folder holding the data folder";
  EXPECT_EQ(call("rename_one",
                 R"({"path":)" + quoted(config_ / "tarnwrigh") + R"(,"newName":"tarnwright"})")
                .body,
            guard)
      << "a destination that is the data folder";
  EXPECT_EQ(call("make_dir", R"({"path":)" + quoted(data_dir() + "/new") + "}").body, guard);
  EXPECT_EQ(call("make_dirs", R"({"base":)" + quoted(data_dir()) + R"(,"names":["n"]})").body,
            guard);
  // New folders beside the data folder are fine.
  EXPECT_EQ(call("make_dirs", R"({"base":)" + quoted(config_.path()) + R"(,"names":["n"]})").body,
            R"({"created":1,"existed":[],"failed":[]})");
  // A folder reached through a link counts where it leads.
  std::filesystem::create_directory_symlink(config_.path(), path("cfg"));
  // As text this path lies in dir_, but cfg leads to config_, so the new folder would land in the
  // data folder. Comparing the texts alone would let it through.
  EXPECT_EQ(call("make_dir", R"({"path":)" + quoted(path("cfg/tarnwright/n2")) + "}").body, guard);
}

TEST_F(PanelCommands, CheckConflicts) {
  make_file("src/a.txt");
  make_file("src/b.txt");
  std::filesystem::create_directories(path("src/c"));
  std::filesystem::create_directories(path("dst/a.txt"));  // a namesake folder counts
  make_file("dst/c");
  // With 300 characters the name is longer than the 255 bytes common Linux file systems allow.
  // Such a name cannot exist in dst, so it is no conflict, and neither is the root, which has no
  // name to clash.
  const std::string long_name(300, 'n');
  const std::string sources = "[" + quoted(path("src/a.txt")) + "," + quoted(path("src/b.txt")) +
                              "," + quoted(path("src/c")) + "," + quoted(path("src/" + long_name)) +
                              ",\"/\"]";
  // Conflicts are judged by name and not by type: a.txt is a file in src and a folder in dst, and
  // c is the other way round. Nothing in dst is called b.txt, so it is left out.
  EXPECT_EQ(call("check_conflicts",
                 R"({"sources":)" + sources + R"(,"dest":)" + quoted(path("dst")) + "}")
                .body,
            R"(["a.txt","c"])");
  // Below a file nothing can exist: no conflict.
  EXPECT_EQ(call("check_conflicts",
                 R"({"sources":)" + sources + R"(,"dest":)" + quoted(path("dst/c")) + "}")
                .body,
            "[]");
  // Inside an archive the names are asked of the archive's member list.
  make_file("src/x.zip");
  // The file x.zip is empty and so no readable archive. The expected text comes from calling
  // archive_put_conflicts directly, which shows that the command passes its error on unchanged.
  EXPECT_EQ(
      call("check_conflicts", R"({"sources":[],"dest":)" + quoted(path("src/x.zip>/d")) + "}").body,
      archive_put_conflicts({}, fs::Place::parse(path("src/x.zip>/d"))).error().message);
}

TEST_F(PanelCommands, RemoteItems) {
  auto server = std::make_shared<MemoryBackend>();
  registry().register_resolver(vpath::RemoteKind::Sftp, std::make_shared<MemoryResolver>(server));
  server->put("/d", MemoryBackend::folder());
  server->put("/d/a", MemoryBackend::file(1));
  server->put("/d/b", MemoryBackend::file(1));
  // Two ways for a lookup to fail. Permission denied leaves open whether the item exists, so
  // locked counts as a conflict below; an invalid name cannot belong to an existing item, so bad
  // name does not.
  server->stat_fails("/d/locked", Error("Permission denied", "permission-denied"));
  server->stat_fails("/d/bad name", Error::os(123, "invalid name (os error 123)"));

  EXPECT_EQ(
      call("check_conflicts",
           R"({"sources":["/tmp/a","/tmp/locked","/tmp/bad name","/tmp/z"],"dest":"sftp://h/d"})")
          .body,
      R"(["a","locked"])");
  EXPECT_EQ(direct("check_conflicts", R"({"sources":["sftp://h/d/a"],"dest":"/x.zip>/d"})"),
            archive_put_conflicts(fs::parse_places({"sftp://h/d/a"}), fs::Place::parse("/x.zip>/d"))
                .error()
                .message);
  EXPECT_EQ(call("check_conflicts", R"({"sources":[],"dest":"sftp://h/none"})").body, "[]");
  // A scheme without a resolver (every one has one in the program) is refused by the seam.
  registry().register_resolver(vpath::RemoteKind::Davs, nullptr);
  EXPECT_EQ(call("check_conflicts", R"({"sources":["/tmp/a"],"dest":"davs://h/d"})").body,
            "尚未支援此通訊協定:davs");

  EXPECT_EQ(call("rename_one", R"({"path":"sftp://h/d/a","newName":"b"})").body,
            items::kExistsText);
  // The target could not be looked up, so the rename is refused before it reaches the server. That
  // is why renamed() below holds the move to c and nothing else.
  EXPECT_EQ(call("rename_one", R"({"path":"sftp://h/d/a","newName":"locked"})").body,
            std::string(items::kCannotConfirmText) + "Permission denied");
  EXPECT_EQ(call("rename_one", R"({"path":"sftp://h/d/a","newName":"c"})").body,
            R"("sftp://h/d/c")");
  EXPECT_EQ(server->renamed(), (std::vector<std::string>{"/d/a -> /d/c"}));
  EXPECT_EQ(call("make_dir", R"({"path":"sftp://h/d/new"})").body, "null");
  EXPECT_EQ(call("make_dir", R"({"path":"sftp://h/d/b"})").body, items::kExistsText);
  EXPECT_EQ(server->made(), (std::vector<std::string>{"/d/new"}));

  // A namesake refusal changed nothing and leaves no log line, on a server as on this machine;
  // a name that could not be checked is a failed attempt.
  std::lock_guard lock(records_->mu);
  EXPECT_EQ(records_->log, (std::vector<std::string>{"rename failed destructive",
                                                     "rename ok destructive", "mkdir ok"}));
  EXPECT_TRUE(records_->journal.empty()) << "remote changes have no undo records";
}

TEST_F(PanelCommands, SaveSettings) {
  const std::string file = data_dir() + "/settings.json";
  EXPECT_EQ(call("save_settings", R"({"value":[1]})").body, "設定必須是物件");
  EXPECT_EQ(call("save_settings", "{}").body,
            "invalid args `value` for command `save_settings`: command save_settings missing "
            "required key value");
  EXPECT_FALSE(std::filesystem::exists(file));
  // The two saves are merged: theme from the first is still there after the second, which sends
  // operationLog alone. The remotes key is not stored, although the save answers as a success.
  EXPECT_EQ(call("save_settings", R"({"value":{"theme":"dark","remotes":[1]}})").body, "null");
  EXPECT_EQ(call("save_settings", R"({"value":{"operationLog":"detailed"}})").body, "null");
  EXPECT_EQ(parse_json(tw::testing::read_text(file))->dump(),
            R"({"operationLog":"detailed","theme":"dark"})");

  tw::testing::write_text(file, "{broken");
  // The name of the copy ends in the first 12 hex digits of the BLAKE3 hash of the file's bytes.
  // The same broken content thus gives the same name, so the second save meets the copy of the
  // first and leaves it alone.
  const std::string copy =
      data_dir() + "/settings.json.corrupt-" + blake3_hex("{broken").substr(0, 12);
  const std::string refused = std::string(settings::kSettingsUnreadable) + ";原檔已備份為 " + copy;
  EXPECT_EQ(call("save_settings", R"({"value":{"a":1}})").body, refused);
  EXPECT_EQ(tw::testing::read_text(copy), "{broken");
  tw::testing::write_text(copy, "kept");
  EXPECT_EQ(call("save_settings", R"({"value":{"a":1}})").body, refused);
  EXPECT_EQ(tw::testing::read_text(copy), "kept") << "an existing copy is never overwritten";
  EXPECT_EQ(tw::testing::read_text(file), "{broken");
}

// An over-deep value is refused before anything is written: at the request's JSON reader, and
// by the store for a value that would not read back. The written file stays within a bounded
// multiple of the request.
TEST_F(PanelCommands, SaveSettingsRefusesOverDeepValues) {
  const std::string file = data_dir() + "/settings.json";
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Both depths are far beyond the limit of 256, and the answer is a normal refusal with status
  // 400, not a crash from running out of stack.
  for (std::size_t depth : {20000, 100000}) {
    auto r = call("save_settings", R"({"value":{"x":)" + nested(depth) + "}}");
    EXPECT_EQ(r.status, 400) << depth;
    EXPECT_EQ(r.body,
              "invalid request body for command save_settings: JSON nested deeper than 256 levels");
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // The deepest value a request can carry, repeated to fill 40 KB.
  std::string many;
  while (many.size() < 40000) many += (many.empty() ? "" : ",") + nested(kJsonMaxDepth - 3);
  // The request object, the value object and the array around the repeats take three levels.
  // Together with the kJsonMaxDepth - 3 levels of each repeat, the body reaches the limit exactly
  // and is accepted.
  const std::string body = R"({"value":{"x":[)" + many + "]}}";
  EXPECT_EQ(call("save_settings", body).body, "null");
  const auto written = std::filesystem::file_size(file);
  // The bound allows 2 * kJsonMaxDepth written bytes for each byte of the request. With 256 levels
  // and a body of about 40 KB that is roughly 20 MB.
  EXPECT_LT(written, body.size() * 2 * kJsonMaxDepth) << written;
  EXPECT_TRUE(parse_json(tw::testing::read_text(file))) << "the file reads back";
}

TEST_F(PanelCommands, OperationLogFolder) {
  EXPECT_EQ(call("operation_log_open", "{}").body, "No such file or directory (os error 2)");
  std::filesystem::create_directories(data_dir());
  tw::testing::write_text(data_dir() + "/logs", "");
  EXPECT_EQ(call("operation_log_open", "{}").body, kLogFolderUnusableText);
  std::filesystem::remove(data_dir() + "/logs");
  // The link leads to a real folder and is still refused, with the same text as the plain file
  // above. The folder must therefore be there as itself and not through a link.
  std::filesystem::create_directory_symlink(dir_.path(), data_dir() + "/logs");
  EXPECT_EQ(call("operation_log_open", "{}").body, kLogFolderUnusableText);
}

}  // namespace
}  // namespace tw::app
