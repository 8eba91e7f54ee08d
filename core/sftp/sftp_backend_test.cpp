// The SFTP file backend against a real OpenSSH server on loopback: the backend conformance
// table, then what only a server shows: names Windows cannot hold, links pointing outside, a
// large folder read in batches, uploads through a hidden partial file, and sessions killed in
// the middle of a transfer.
#include "core/sftp/sftp_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

#include "base/io_kind.h"
#include "core/fs/conformance.h"
#include "core/fs/random_reader.h"
#include "core/sftp/attrs.h"
#include "core/sftp/backend_world_testing.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/listing.h"
#include "core/sftp/remote_path.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_login_testing.h"
#include "core/sftp/sshd_fixture_testing.h"
#include "core/transfer/move_onto_testing.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using testing::KeyCredentials;
using testing::SshdFixture;

// The names a listing gives and the errors it ends or skips with, in order.
std::pair<std::vector<std::string>, std::vector<Error>> drain(fs::DirIterator& it) {
  std::pair<std::vector<std::string>, std::vector<Error>> out;
  while (auto step = it.next()) {
    if (*step)
      out.first.push_back((*step)->name);
    else
      out.second.push_back(step->error());
  }
  return out;
}

using World = testing::BackendWorld;

std::string read_local(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_local(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

fs::ConformanceSubject sftp_subject() {
  auto world = std::make_shared<World>();
  fs::ConformanceSubject s;
  s.backend = world->backend;
  s.root = world->files.path();
  s.removes_trees = false;
  s.make_link = [](const std::string& path, const std::string& target) -> Result<void> {
    if (::symlink(target.c_str(), path.c_str()) != 0) return fail("symlink failed");
    return {};
  };
  s.drop_next_call = [w = world.get()] { w->kill_sessions(); };
  s.block_next_read = [w = world.get()](std::function<void()> on_blocked) {
    // The session stops answering; it is let go again once the cancelled call has given up.
    auto pids = w->sshd.server_processes();
    for (std::size_t i = 1; i < pids.size(); ++i) ::kill(pids[i], SIGSTOP);
    on_blocked();
    std::thread([pids] {
      std::this_thread::sleep_for(3s);
      for (std::size_t i = 1; i < pids.size(); ++i) ::kill(pids[i], SIGCONT);
    }).detach();
  };
  s.keep = world;
  return s;
}

const bool registered = [] {
  fs::register_backend_conformance("Sftp", sftp_subject);
  return true;
}();

class SftpBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!w.backend) GTEST_SKIP() << "no loopback server";
  }
  fs::FileBackend& b() { return *w.backend; }
  Result<void> put(const std::string& path, std::string_view data,
                   const fs::CommitOptions& commit = {}) {
    auto writer = TW_TRY(b().create_write(path, false, {}));
    TW_TRY(writer->write(data));
    return writer->finish(commit);
  }
  Result<std::string> get(const std::string& path) {
    auto opened = TW_TRY(b().open_read(path, 0, {}));
    std::string out;
    std::vector<char> buf(300 * 1024);
    for (;;) {
      const std::size_t n = TW_TRY(opened.reader->read(buf, {}));
      if (n == 0) return out;
      out.append(buf.data(), n);
    }
  }
  World w;
};

TEST_F(SftpBackendTest, NamesWindowsCannotHoldAreSkippedInPlaceAndLinksShownAsLinks) {
  ::mkdir(w.local("d").c_str(), 0755);
  for (const char* name : {"ok.txt", "CON", "a:b", "new\nline", "bad\xff\xfe", "dot."})
    write_local(w.local("d/") + name, "x");
  ASSERT_EQ(::symlink("/etc", w.local("d/outside").c_str()), 0);
  auto it = b().read_dir(w.remote("d"), {});
  ASSERT_TRUE(it) << it.error().message;
  std::set<std::string> names;
  std::vector<std::string> skipped;
  while (auto step = (*it)->next()) {
    if (!*step) {
      EXPECT_EQ(step->error().kind, io_kind::kInvalidData);
      skipped.push_back(step->error().message);
      continue;
    }
    names.insert((*step)->name);
    if ((*step)->name == "outside") {
      EXPECT_TRUE((*step)->meta.is_symlink);
      EXPECT_FALSE((*step)->meta.is_dir);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"ok.txt", "outside"}));
  std::sort(skipped.begin(), skipped.end());
  const std::string skip = "略過伺服器上無法在 Windows 安全使用的名稱:";
  std::vector<std::string> want = {skip + "\"CON\"", skip + "\"a:b\"", skip + "\"bad\\xff\\xfe\"",
                                   skip + "\"dot.\"", skip + "\"new\\nline\""};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(skipped, want);

  // Followed, the link leads outside the served folder; described as itself it stays a link.
  auto followed = b().stat(w.remote("d/outside"), true, {});
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_TRUE(followed->is_dir);
  auto itself = b().stat(w.remote("d/outside"), false, {});
  ASSERT_TRUE(itself);
  EXPECT_TRUE(itself->is_symlink);
  EXPECT_FALSE(itself->is_dir);
  EXPECT_EQ(b().links()->read_link(w.remote("d/outside"), {}).value_or("?"), "/etc");

  // A folder that holds anything is refused whole, the names it lists or not: nothing goes.
  auto removed = b().remove_tree(w.remote("d"), {});
  ASSERT_FALSE(removed);
  EXPECT_TRUE(std::filesystem::exists(w.local("d/ok.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(w.local("d/outside")));
  EXPECT_TRUE(std::filesystem::exists("/etc"));
}

TEST_F(SftpBackendTest, AHundredThousandEntriesAreListedInBatches) {
  const std::string dir = w.local("big");
  ::mkdir(dir.c_str(), 0755);
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) {
    const std::string p = dir + "/f" + std::to_string(i);
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto it = b().read_dir(w.remote("big"), {});
  ASSERT_TRUE(it) << it.error().message;
  std::unordered_set<std::string> seen;
  std::size_t errors = 0;
  while (auto step = (*it)->next()) {
    if (!*step) {
      ++errors;
      continue;
    }
    EXPECT_TRUE(seen.insert((*step)->name).second) << (*step)->name;
  }
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(seen.size(), std::size_t(kCount));
}

// F6 of local items onto the server: each source the copy read unchanged leaves the disk.
TEST_F(SftpBackendTest, AMoveOntoTheServerRemovesTheSourcesItCopied) {
  std::filesystem::create_directories(w.local("in"));
  transfer::testing::expect_move_onto_server(w.backend, w.remote("in"), w.local("in"));
}

TEST_F(SftpBackendTest, MakeFolderMakesParentsAndRefusesFiles) {
  ASSERT_TRUE(b().create_dir(w.remote("a/b/c"), {}));
  EXPECT_TRUE(std::filesystem::is_directory(w.local("a/b/c")));
  EXPECT_TRUE(b().create_dir(w.remote("a/b"), {}));  // an existing folder is fine
  write_local(w.local("a/file"), "x");
  struct Case {
    std::string path, text;
  } cases[] = {{"a/file", "已有同名檔案"}, {"a/file/x/y", "已有同名檔案:" + w.remote("a/file")}};
  for (const auto& c : cases) {
    auto made = b().create_dir(w.remote(c.path), {});
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error().message, c.text);
    EXPECT_EQ(made.error().kind, io_kind::kAlreadyExists);
  }
}

TEST_F(SftpBackendTest, UploadsGoThroughAHiddenPartialFile) {
  const std::string target = w.remote("up.bin");
  const std::string partial = w.local(".up.bin.twpart");
  auto writer = b().create_write(target, false, {});
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->write(std::string(3 << 20, 'a')));
  // During the transfer only the partial file is there.
  EXPECT_TRUE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(w.local("up.bin")));
  ASSERT_TRUE((*writer)->set_modified(116444736000000000 - 1));  // before 1970
  fs::CommitOptions commit;
  commit.permissions = 0640;
  ASSERT_TRUE((*writer)->finish(commit));
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(read_local(w.local("up.bin")), std::string(3 << 20, 'a'));
  struct stat st {};
  ASSERT_EQ(::stat(w.local("up.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 0);

  // A stale partial file and its marker from an earlier upload are cleared.
  write_local(partial, "stale");
  write_local(w.local(".up.bin.twpart.src"), "marker");
  fs::CommitOptions readonly;
  readonly.readonly = true;
  ASSERT_TRUE(put(target, "fresh", readonly));
  EXPECT_EQ(read_local(w.local("up.bin")), "fresh");
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(w.local(".up.bin.twpart.src")));
  ASSERT_EQ(::stat(w.local("up.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // A writer dropped, or finished with a guard SFTP does not have, leaves nothing behind.
  { auto dropped = b().create_write(w.remote("gone.bin"), false, {}); }
  auto guarded = b().create_write(w.remote("gone.bin"), false, {});
  ASSERT_TRUE(guarded);
  fs::CommitOptions guard;
  guard.mode = fs::CommitMode::ReplaceIfVersion;
  auto refused = (*guarded)->finish(guard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kUnsupported);
  EXPECT_FALSE(std::filesystem::exists(w.local("gone.bin")));
  EXPECT_FALSE(std::filesystem::exists(w.local(".gone.bin.twpart")));
}

TEST_F(SftpBackendTest, AKilledSessionNeverLeavesAShortFileUnderTheFinalName) {
  const std::string data = [] {
    std::string s(6 << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 131 % 251);
    return s;
  }();
  // Upload: the write the kill cut fails, the upload stays failed, the target never appears,
  // and the partial file stays for the next upload, which replaces it.
  {
    auto writer = b().create_write(w.remote("cut.bin"), false, {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(std::string_view(data).substr(0, 2 << 20)));
    w.kill_sessions();
    auto rest = (*writer)->write(std::string_view(data).substr(2 << 20));
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().kind, io_kind::kConnectionAborted) << rest.error().message;
    auto finished = (*writer)->finish({});
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message, kUploadFailedText);
  }
  EXPECT_FALSE(std::filesystem::exists(w.local("cut.bin")));
  EXPECT_TRUE(std::filesystem::exists(w.local(".cut.bin.twpart")));
  ASSERT_TRUE(put(w.remote("cut.bin"), data));
  EXPECT_EQ(read_local(w.local("cut.bin")), data);
  EXPECT_FALSE(std::filesystem::exists(w.local(".cut.bin.twpart")));

  // Download: the reader opens the file again and goes on where it stood.
  auto opened = b().open_read(w.remote("cut.bin"), 0, {});
  ASSERT_TRUE(opened);
  std::string got;
  std::vector<char> buf(1 << 20);
  for (int round = 0;; ++round) {
    if (round == 2) w.kill_sessions();
    auto n = opened->reader->read(buf, {});
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, data);
}

TEST_F(SftpBackendTest, AFileThatShrinksWhileReadIsReportedNotReturnedShort) {
  write_local(w.local("s.bin"), std::string(3 << 20, 's'));
  auto opened = b().open_read(w.remote("s.bin"), 0, {});
  ASSERT_TRUE(opened);
  std::vector<char> buf(1 << 20);
  ASSERT_EQ(opened->reader->read(buf, {}).value_or(0), buf.size());
  ASSERT_EQ(::truncate(w.local("s.bin").c_str(), 1 << 20), 0);
  auto n = opened->reader->read(buf, {});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, kUnexpectedEofKind);
  EXPECT_EQ(n.error().message,
            "檔案在讀取途中提前結束(在 1048576 位元組處,開檔時大小為 3145728 位元組)");
  // A folder is no file to read.
  ::mkdir(w.local("dir").c_str(), 0755);
  auto folder = b().open_read(w.remote("dir"), 0, {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, kIsFolderText);
}

TEST_F(SftpBackendTest, RenameReplacesFilesAndRefusesFolders) {
  write_local(w.local("a"), "A");
  write_local(w.local("b"), "B");
  ::mkdir(w.local("dir").c_str(), 0755);
  auto refused = b().rename(w.remote("a"), w.remote("b"), fs::RenameMode::NoReplace, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kAlreadyExists);
  auto onto_folder = b().rename(w.remote("a"), w.remote("dir"), fs::RenameMode::Replace, {});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().message, kTargetIsFolderText);
  ASSERT_TRUE(b().rename(w.remote("a"), w.remote("b"), fs::RenameMode::Replace, {}));
  EXPECT_EQ(read_local(w.local("b")), "A");
  EXPECT_FALSE(std::filesystem::exists(w.local("a")));
}

TEST_F(SftpBackendTest, TheWritabilityProbeLeavesNoProbeFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  ::mkdir(w.local("ro").c_str(), 0755);
  write_local(w.local("ro/f"), "x");
  ::chmod(w.local("ro/f").c_str(), 0444);
  ::chmod(w.local("ro").c_str(), 0555);
  EXPECT_EQ(b().probe_writable(w.remote("ro/f"), true, {}).value_or(fs::Tristate::Yes),
            fs::Tristate::No);
  write_local(w.local("rw"), "x");
  EXPECT_EQ(b().probe_writable(w.remote("rw"), true, {}).value_or(fs::Tristate::No),
            fs::Tristate::Yes);
  for (const auto& e : std::filesystem::directory_iterator(w.files.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tw-write-test-")) << e.path();
  ::chmod(w.local("ro").c_str(), 0755);
}

TEST_F(SftpBackendTest, TheTreeWalkShowsFoldersBeforeTheirItemsAndNeverFollowsLinks) {
  ::mkdir(w.local("t").c_str(), 0755);
  ::mkdir(w.local("t/sub").c_str(), 0755);
  write_local(w.local("t/sub/f"), "12345");
  ASSERT_EQ(::symlink(w.local("t/sub").c_str(), w.local("t/link").c_str()), 0);
  std::vector<std::pair<bool, std::uint64_t>> seen;
  EXPECT_TRUE(sftp_walk_tree(b(), w.remote("t"),
                             [&](bool descend, std::uint64_t size) {
                               seen.emplace_back(descend, size);
                               return true;
                             },
                             {}));
  std::multiset<std::pair<bool, std::uint64_t>> got(seen.begin(), seen.end());
  const std::uint64_t link_size = std::filesystem::read_symlink(w.local("t/link")).string().size();
  EXPECT_EQ(got, (std::multiset<std::pair<bool, std::uint64_t>>{
                     {true, 0}, {false, 5}, {false, link_size}}));
  // A visitor that says stop ends the whole walk.
  int calls = 0;
  EXPECT_FALSE(
      sftp_walk_tree(b(), w.remote("t"), [&](bool, std::uint64_t) { return ++calls < 1; }, {}));
  EXPECT_EQ(calls, 1);
  CancelSource cancel;
  cancel.cancel();
  EXPECT_FALSE(sftp_walk_tree(
      b(), w.remote("t"), [](bool, std::uint64_t) { return true; }, cancel.token()));
}

TEST_F(SftpBackendTest, SlotOperations) {
  const SftpSlotPtr slot = w.slot();
  // The login's home folder.
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(sftp_home_path(slot).value_or("?"), pw->pw_dir);
  // A small file written over an existing longer one: the old one goes first, nothing of it
  // stays behind the new bytes.
  write_local(w.local("small"), "the old and longer content");
  ASSERT_TRUE(sftp_write_new_file(slot, w.local("small"), "new"));
  EXPECT_EQ(read_local(w.local("small")), "new");
  // Stat follows a link only when asked.
  ASSERT_EQ(::symlink(w.local("small").c_str(), w.local("ln").c_str()), 0);
  auto followed = sftp_stat(slot, w.local("ln"), true);
  auto itself = sftp_stat(slot, w.local("ln"), false);
  ASSERT_TRUE(followed && itself);
  EXPECT_EQ(*followed->permissions & kFileTypeMask, kFileTypeRegular);
  EXPECT_EQ(*itself->permissions & kFileTypeMask, kFileTypeLink);
  // A reconnect to a server that is down answers the connection's error and leaves no session.
  w.sshd.stop();
  auto again = sftp_reconnect(slot);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().message.empty());
  EXPECT_NE(slot->connection->state(), fs::ConnectionState::Connected);
}

TEST_F(SftpBackendTest, RandomReadsNoticeAFileReplacedOnTheServer) {
  constexpr std::size_t kMiB = 1 << 20;
  // Larger than what a reader keeps and reads ahead, so a far block is read anew.
  write_local(w.local("r.bin"), std::string(24 * kMiB, 'a'));
  ::utimes(w.local("r.bin").c_str(), nullptr);
  auto reader = fs::RandomReader::open(w.backend, w.remote("r.bin"), {});
  ASSERT_TRUE(reader) << reader.error().message;
  std::vector<char> buf(16);
  ASSERT_EQ((*reader)->read_at(0, buf, {}).value_or(0), buf.size());
  // Replaced by a longer file with another time: a block not read yet reports the change,
  // instead of mixing bytes of two files.
  write_local(w.local("r.bin"), std::string(30 * kMiB, 'b'));
  const timeval later[2] = {{100000, 0}, {100000, 0}};
  ::utimes(w.local("r.bin").c_str(), later);
  auto changed = (*reader)->read_at(20 * kMiB, buf, {});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, fs::kFileChangedText);
  // What was read before is still served.
  auto cached = (*reader)->read_at(0, buf, {});
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(std::string(buf.data(), *cached), std::string(16, 'a'));
}

TEST_F(SftpBackendTest, TimesBefore1970AreSetAsZero) {
  write_local(w.local("old"), "x");
  ASSERT_TRUE(b().set_modified(w.remote("old"), 1000, {}));
  struct stat st {};
  ASSERT_EQ(::stat(w.local("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 0);
  EXPECT_EQ(st.st_atime, 0);
  EXPECT_EQ(sftp_seconds_of(116444736000000000 + 10'000'000ll * 0x1'0000'0000ll), 0xFFFFFFFFu);
}

TEST_F(SftpBackendTest, AListingCutMidwayGoesOnWithoutShowingANameTwice) {
  const std::string dir = w.local("cut");
  ::mkdir(dir.c_str(), 0755);
  constexpr int kCount = 2000;  // many batches of the server's
  for (int i = 0; i < kCount; ++i) write_local(dir + "/n" + std::to_string(i), "");
  auto it = b().read_dir(w.remote("cut"), {});
  ASSERT_TRUE(it) << it.error().message;
  std::map<std::string, int> seen;
  int read = 0;
  while (auto step = (*it)->next()) {
    ASSERT_TRUE(*step) << step->error().message;
    ++seen[(*step)->name];
    if (++read == 500) w.kill_sessions();
  }
  EXPECT_EQ(seen.size(), std::size_t(kCount));
  for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;
}

TEST_F(SftpBackendTest, OperationsAfterALostConnection) {
  write_local(w.local("f"), "12345");
  // A stat reconnects and asks again: the caller sees only the answer.
  w.kill_sessions();
  auto st = b().stat(w.remote("f"), false, {});
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->size, 5u);
  // The others of the reconnecting kind too.
  w.kill_sessions();
  EXPECT_TRUE(b().set_modified(w.remote("f"), 116444736000000000, {}));
  w.kill_sessions();
  EXPECT_TRUE(b().create_dir(w.remote("d1/d2"), {}));
  EXPECT_TRUE(std::filesystem::is_directory(w.local("d1/d2")));
}

TEST(SftpListingLimits, DepthAndEntryLimitsEndTheListingWithTheirTexts) {
  World w([](SshClientOptions& o) { o.listing_max_entries = 3; });
  if (!w.backend) GTEST_SKIP() << "no loopback server";
  ::mkdir(w.local("five").c_str(), 0755);
  for (const char* n : {"a", "b", "c", "d", "e"}) write_local(w.local("five/") + n, "");
  auto it = w.backend->read_dir(w.remote("five"), {});
  ASSERT_TRUE(it) << it.error().message;
  const auto [names, errors] = drain(**it);
  EXPECT_EQ(names.size(), 3u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "資料夾項目超過上限 3 筆,已停止列出(清單不完整)");
  EXPECT_EQ(errors[0].kind, io_kind::kInvalidData);

  // 257 levels are refused before any request; 256 reach the server (which has no such folder).
  auto deep = [](int levels) {
    std::string p;
    for (int i = 0; i < levels; ++i) p += "/x";
    return p;
  };
  auto too_deep = w.backend->read_dir(deep(257), {});
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "資料夾層級超過 256 層,已停止(伺服器可能呈現無限深的資料夾)");
  auto deepest = w.backend->read_dir(deep(256), {});
  ASSERT_FALSE(deepest);
  EXPECT_EQ(deepest.error().kind, io_kind::kNotFound) << deepest.error().message;
}

TEST(SftpListingLimits, AServerRepeatingItsBatchIsStopped) {
  struct Case {
    std::chrono::seconds stall_limit;
    std::string text;
    std::string_view kind;
  } cases[] = {
      // Three batches in a row without a new name.
      {600s, "伺服器重複回傳相同的資料夾內容,已停止列出(清單可能不完整)", io_kind::kInvalidData},
      // Batches without a new name for longer than the stall limit.
      {0s, "伺服器超過 0 秒沒有回傳新的項目,已停止列出(已列舉 ", kTimedOutKind},
  };
  for (const auto& c : cases) {
    testing::SshdOptions server;
    server.sftp_subsystem = std::string("/usr/bin/python3 ") + TW_REPEATING_SFTP_PEER;
    World w([&](SshClientOptions& o) { o.listing_stall_timeout = c.stall_limit; }, server);
    if (!w.backend) GTEST_SKIP() << "no loopback server";
    auto it = w.backend->read_dir("/any", {});
    ASSERT_TRUE(it) << it.error().message;
    const auto [names, errors] = drain(**it);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with(c.text)) << errors[0].message;
    EXPECT_EQ(errors[0].kind, c.kind);
  }
}

TEST(SftpReconnects, AServerThatDropsEveryRequestIsTriedFourTimes) {
  testing::SshdOptions server;
  server.sftp_subsystem =
      std::string("/usr/bin/python3 ") + TW_REPEATING_SFTP_PEER + " drop-on-stat";
  World w({}, server);
  if (!w.backend) GTEST_SKIP() << "no loopback server";
  auto count_sessions = [&] {
    const std::string log = w.sshd.log();
    std::size_t n = 0;
    for (auto at = log.find("Accepted publickey"); at != std::string::npos;
         at = log.find("Accepted publickey", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = count_sessions();
  auto st = w.backend->stat("/f", false, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "SFTP 連線已中斷");
  EXPECT_EQ(st.error().kind, io_kind::kConnectionAborted);
  // The first attempt on the session already there, then three reconnects.
  for (int i = 0; i < 100 && count_sessions() < before + 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count_sessions(), before + 3);
}

}  // namespace
}  // namespace tw::sftp
