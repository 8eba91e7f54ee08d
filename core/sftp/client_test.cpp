// The protocol layer and its requests against OpenSSH's sftp-server on a pair of pipes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/sftp/blocking_testing.h"
#include "core/sftp/pipe_channel_testing.h"
#include "core/sftp/requests.h"
#include "core/sftp/session.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::kLimit;
using testing::run;

// The i / 251 term shifts the sequence a little further every 251 bytes, so 256-byte blocks don't
// repeat: byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1, and byte 32,768, where the second WRITE
// piece starts, is 130. Pieces that are swapped or land at the wrong offset therefore show up in a
// comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xff);
  return s;
}

// Reads through the local file system, not the protocol, so a mistake shared by the SFTP write and
// read paths can't hide itself. A file that can't be opened gives an empty string, not an error.
std::string read_local(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own scratch folder, server process and started session. Requests go through
// ch_, the session's protocol layer, which sits on watched_; tests ask watched_ how many packets
// of a type went out.
class SftpAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    ASSERT_TRUE(server_.ok());
    // bite() is called here and not in a constructor because a virtual call during construction
    // would not reach the override in SftpOverANarrowChannel.
    watched_ = std::make_shared<testing::WatchedChannel>(server_.channel(), bite());
    // The 7 is the connection number. It comes back in session_.connection_number, and the slot
    // tests expect it in the list of dropped sessions.
    auto started = run(sftp_session_start(watched_, TimeLimit{30, 0}, 7));
    ASSERT_TRUE(started.has_value());
    session_ = std::move(*started);
    ch_ = session_.sftp;
  }
  virtual std::size_t bite() const { return 0; }

  // The server's path of a name in the scratch folder.
  std::string at(std::string_view name) const { return scratch_ / name; }

  // Writes a file through the layer under test, so its packets count in watched_ too. A failed
  // ASSERT only leaves this helper; the calling test runs on. With empty bytes no WRITE is sent,
  // but the open still creates or truncates the file.
  void put(std::string_view name, const std::string& bytes) {
    auto h = run(sftp_req_open(ch_, at(name), kOpenWrite | kOpenCreate | kOpenTruncate));
    ASSERT_TRUE(h.has_value());
    ASSERT_TRUE(run(sftp_req_write(ch_, *h, 0, bytes)).has_value());
    ASSERT_TRUE(run(sftp_req_close(ch_, *h)).has_value());
  }

  ::tw::testing::TempDir scratch_;
  // Must stay declared after scratch_: members are initialised in declaration order, and the
  // server needs the folder's path.
  testing::LocalSftpServer server_{scratch_.path()};
  std::shared_ptr<testing::WatchedChannel> watched_;
  SftpSession session_;
  Channel ch_;
};

// The flags mirror the extensions announced by the installed sftp-server, so a server without one
// of them, such as copy-data, fails here and not in the code that relies on it.
TEST_F(SftpAgainstServer, TheStartReadsWhatTheServerOffers) {
  EXPECT_TRUE(session_.posix_rename);
  EXPECT_TRUE(session_.lsetstat);
  EXPECT_TRUE(session_.statvfs);
  EXPECT_TRUE(session_.copy_data);
  EXPECT_EQ(session_.connection_number, 7u);
  EXPECT_FALSE(session_.code_login);
}

TEST_F(SftpAgainstServer, AFileWrittenInPiecesReadsBackWhole) {
  const std::string bytes = pattern(100'000);
  put("f.bin", bytes);
  // Four WRITE requests of 32,768, 32,768, 32,768 and 1,696 bytes.
  EXPECT_EQ(watched_->sent(kFxpWrite), 4);
  EXPECT_EQ(read_local(at("f.bin")), bytes);

  auto h = run(sftp_req_open(ch_, at("f.bin"), kOpenRead));
  ASSERT_TRUE(h.has_value());
  struct Case {
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t expect_bytes;
    int reads_sent;
  };
  // A read is cut into pieces of 32,768 bytes that are sent without waiting for a short one. For
  // offset 60,000 the pieces start at 60,000, 92,768, 125,536 and 158,304: the first is full, the
  // second gives the 7,232 bytes up to 100,000, the last two lie past the end, and the result is
  // 40,000 bytes from four requests.
  const Case cases[] = {
      {0, 100'000, 100'000, 4},      // four pieces, all full
      {0, 0, 0, 0},                  // nothing asked: nothing sent
      {100'000, 50'000, 0, 2},       // at the end: empty, not a failure
      {200'000, 10, 0, 1},           // past the end
      {60'000, 100'000, 40'000, 4},  // ends inside the second piece: the rest is discarded
      {99'999, 32'768, 1, 1},        // the last byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // The counter runs on over the whole test, so each case compares the difference.
    const int before = watched_->sent(kFxpRead);
    auto got = run(sftp_req_read(ch_, *h, c.offset, c.length));
    ASSERT_TRUE(got.has_value());
    // substr throws when its start lies beyond the string, so the offset 200,000 is clamped to
    // 100,000, which yields the expected empty string.
    EXPECT_EQ(*got, bytes.substr(std::min<std::size_t>(c.offset, bytes.size()), c.expect_bytes));
    EXPECT_EQ(watched_->sent(kFxpRead) - before, c.reads_sent);
  }
  auto attrs = run(sftp_req_fstat(ch_, *h));
  ASSERT_TRUE(attrs.has_value());
  EXPECT_EQ(attrs->size, 100'000u);
  EXPECT_TRUE(run(sftp_req_close(ch_, *h)).has_value());
  // A second close of the same handle is the server's failure, reported as a status.
  auto again = run(sftp_req_close(ch_, *h));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, SftpError::Kind::Status);
  // Still the four from put(): the reads, the fstat and both closes sent no WRITE.
  EXPECT_EQ(watched_->sent(kFxpWrite), 4);
}

TEST_F(SftpAgainstServer, NoBytesWrittenSendsNothingAndSucceeds) {
  // The open alone creates the file, which is why the second exclusive open below finds the name
  // taken although no byte was written.
  auto h = run(sftp_req_open(ch_, at("empty"), kOpenWrite | kOpenCreate | kOpenExclusive));
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(run(sftp_req_write(ch_, *h, 0, "")).has_value());
  EXPECT_EQ(watched_->sent(kFxpWrite), 0);
  EXPECT_TRUE(run(sftp_req_close(ch_, *h)).has_value());
  // Exclusive create of a name that exists fails with the server's status.
  auto twice = run(sftp_req_open(ch_, at("empty"), kOpenWrite | kOpenCreate | kOpenExclusive));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, SftpError::Kind::Status);
}

TEST_F(SftpAgainstServer, AttributesLinksAndFoldersRoundTrip) {
  put("a.txt", "hello");
  ASSERT_TRUE(run(sftp_req_symlink(ch_, at("a.txt"), at("link"))).has_value());
  // Checked on the local disk to prove which path became the link. OpenSSH's server takes the two
  // SYMLINK paths in the opposite order to the protocol draft, and a mix-up would put the link in
  // the wrong place.
  EXPECT_EQ(std::filesystem::read_symlink(at("link")).string(), at("a.txt"));
  auto target = run(sftp_req_readlink(ch_, at("link")));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, at("a.txt"));

  auto followed = run(sftp_req_stat(ch_, at("link"), true));
  auto itself = run(sftp_req_lstat(ch_, at("link")));
  ASSERT_TRUE(followed.has_value() && itself.has_value());
  // 0xF000 keeps only the file type bits: 0x8000 is a regular file, 0xA000 a symbolic link.
  // Following the link also gives the size of "hello", 5, and not that of the link.
  EXPECT_EQ(*followed->permissions & 0xF000, 0x8000u);
  EXPECT_EQ(followed->size, 5u);
  EXPECT_EQ(*itself->permissions & 0xF000, 0xA000u);

  // Version 3 of the protocol carries both times under a single flag, so atime and mtime are set
  // together.
  FileAttrs change;
  change.permissions = 0640;
  change.atime = 1'000'000'000;
  change.mtime = 1'200'000'000;
  ASSERT_TRUE(run(sftp_req_setstat(ch_, at("a.txt"), change)).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(at("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1'200'000'000);

  ASSERT_TRUE(run(sftp_req_mkdir(ch_, at("sub"))).has_value());
  put("sub/one", "1");
  put("sub/two", "22");
  auto dir = run(sftp_req_opendir(ch_, at("sub")));
  ASSERT_TRUE(dir.has_value());
  // A server may list names in any order and spread them over several replies; the set makes the
  // comparison independent of both.
  std::set<std::string> names;
  // Any error ends the loop, not just the end of the listing, so a broken channel fails the two
  // expectations instead of looping for ever.
  for (;;) {
    auto batch = run(sftp_req_readdir(ch_, *dir));
    if (!batch) {
      // The end of a listing is the end-of-file status.
      EXPECT_EQ(batch.error().kind, SftpError::Kind::Status);
      EXPECT_EQ(batch.error().code, kStatusEof);
      break;
    }
    for (const auto& e : *batch) names.insert(e.filename);
  }
  // The entries "." and ".." come through unfiltered; callers that walk a tree have to skip them.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
  EXPECT_TRUE(run(sftp_req_close(ch_, *dir)).has_value());

  // A folder that is not empty stays; emptied, it goes.
  EXPECT_FALSE(run(sftp_req_rmdir(ch_, at("sub"))).has_value());
  ASSERT_TRUE(run(sftp_req_remove(ch_, at("sub/one"))).has_value());
  ASSERT_TRUE(run(sftp_req_remove(ch_, at("sub/two"))).has_value());
  ASSERT_TRUE(run(sftp_req_rmdir(ch_, at("sub"))).has_value());
  EXPECT_FALSE(std::filesystem::exists(at("sub")));
}

TEST_F(SftpAgainstServer, RenameReplacesOnlyWithPosixRename) {
  put("old", "old bytes");
  put("new", "new bytes");
  put("third", "third bytes");
  // The plain rename refuses an existing target; posix-rename replaces it.
  auto plain = run(sftp_req_rename(ch_, at("old"), at("new"), false));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, SftpError::Kind::Status);
  // One RENAME on the wire shows that the refusal came from the server and not from a check on
  // this side.
  EXPECT_EQ(watched_->sent(kFxpRename), 1);
  ASSERT_TRUE(run(sftp_req_rename(ch_, at("old"), at("new"), true)).has_value());
  EXPECT_EQ(read_local(at("new")), "old bytes");
  EXPECT_FALSE(std::filesystem::exists(at("old")));
  // A failing posix-rename is one EXTENDED request and no RENAME after it.
  const int renames = watched_->sent(kFxpRename);
  const int extended = watched_->sent(kFxpExtended);
  auto missing = run(sftp_req_rename(ch_, at("gone"), at("third"), true));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, kStatusNoSuchFile);
  EXPECT_EQ(watched_->sent(kFxpRename), renames);
  EXPECT_EQ(watched_->sent(kFxpExtended), extended + 1);
  // The target of the failed rename kept its name and bytes. The plain rename works this time
  // because nothing is called "fourth" yet.
  ASSERT_TRUE(run(sftp_req_rename(ch_, at("third"), at("fourth"), false)).has_value());
  EXPECT_EQ(read_local(at("fourth")), "third bytes");
}

TEST_F(SftpAgainstServer, PathsResolveToTheServersNames) {
  // The server answers with links resolved, and the scratch folder's own path may lead through
  // one, so the expected names are built from the canonical path.
  const std::string real = std::filesystem::canonical(scratch_.path()).string();
  auto home = run(sftp_req_home(ch_));
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(*home, real);  // the server started in the scratch folder

  put("file", "x");
  ASSERT_TRUE(run(sftp_req_symlink(ch_, at("file"), at("alias"))).has_value());
  auto resolved = run(sftp_req_resolve(ch_, at("alias")));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->first, real + "/file");
  // The attributes are those of the path as given: the link itself.
  EXPECT_EQ(*resolved->second.permissions & 0xF000, 0xA000u);
  auto dots = run(sftp_req_realpath(ch_, at("./file")));
  ASSERT_TRUE(dots.has_value());
  EXPECT_EQ(*dots, real + "/file");
}

TEST_F(SftpAgainstServer, FreeSpaceNumbersAreTheFileSystems) {
  // Only values that stay put between the two calls are compared; the counts of free blocks could
  // change in between when something else writes to the disk.
  auto v = run(sftp_req_statvfs(ch_, scratch_.path()));
  ASSERT_TRUE(v.has_value());
  struct statvfs local {};
  ASSERT_EQ(::statvfs(scratch_.path().c_str(), &local), 0);
  EXPECT_EQ(v->bsize, local.f_bsize);
  EXPECT_EQ(v->frsize, local.f_frsize);
  EXPECT_EQ(v->blocks, local.f_blocks);
  EXPECT_EQ(v->namemax, local.f_namemax);
}

TEST_F(SftpAgainstServer, TheServersRefusalsKeepTheirStatus) {
  // The requests return different types, so each call is reduced to SftpResult<Done>, which keeps
  // the error and drops the value.
  struct Case {
    const char* what;
    std::function<SftpResult<Done>()> call;
    std::uint8_t code;
    const char* text;
  };
  // Mode 0500 lets the owner list and enter the folder but not create anything in it. The mode is
  // opened up again at the end of the test.
  ASSERT_EQ(::mkdir(at("locked").c_str(), 0500), 0);
  std::vector<Case> cases = {
      {"stat missing",
       [&] {
         auto r = run(sftp_req_stat(ch_, at("missing"), true));
         return r ? SftpResult<Done>(Done{}) : std::unexpected(r.error());
       },
       kStatusNoSuchFile, "找不到檔案或資料夾"},
      {"remove missing", [&] { return run(sftp_req_remove(ch_, at("missing"))); },
       kStatusNoSuchFile, "找不到檔案或資料夾"},
  };
  // The account the tests run as may pass every permission check.
  if (::geteuid() != 0)
    cases.push_back({"mkdir in a folder without rights",
                     [&] { return run(sftp_req_mkdir(ch_, at("locked/sub"))); },
                     kStatusPermissionDenied, "權限不足"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.call();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, SftpError::Kind::Status);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(sftp_error_to_io(r.error(), kLimit).message, c.text);
  }
  ::chmod(at("locked").c_str(), 0700);
}

TEST_F(SftpAgainstServer, ManyRequestsFromManyThreadsShareTheChannel) {
  const std::string bytes = pattern(300'000);
  put("big", bytes);
  // Each small file is as many bytes long as its number, so a reply handed to the wrong request
  // shows as a wrong size.
  for (int i = 0; i < 20; ++i) put("small" + std::to_string(i), std::string(std::size_t(i), 'x'));
  auto h = run(sftp_req_open(ch_, at("big"), kOpenRead));
  ASSERT_TRUE(h.has_value());
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      // The 20 files are dealt out in steps of eight: thread 0 asks for 0, 8 and 16, thread 4 for
      // 4 and 12.
      for (int i = t; i < 20; i += 8) {
        auto a = run(sftp_req_stat(ch_, at("small" + std::to_string(i)), true));
        if (!a || a->size != std::uint64_t(i)) ++wrong;
      }
      // Each thread reads its own span of the big file at once.
      const std::uint64_t offset = std::uint64_t(t) * 37'000;
      // The spans overlap, and the last two run past the end: thread 7 starts at 259,000 and gets
      // 41,000 bytes. substr shortens the expected text in the same way.
      auto got = run(sftp_req_read(ch_, *h, offset, 100'000));
      if (!got || *got != bytes.substr(offset, 100'000)) ++wrong;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ch_->in_flight(), 0u);
}

// The same layer over a channel that takes writes in small bites and refuses every other one,
// as a full window would: the packets still reach the server whole and in order.
class SftpOverANarrowChannel : public SftpAgainstServer {
  // A WRITE with 32,768 bytes of data needs more than thirty such bites, so nearly every large
  // packet is resumed many times.
  std::size_t bite() const override { return 1000; }
};

TEST_F(SftpOverANarrowChannel, PartialWritesKeepThePacketsWhole) {
  const std::string bytes = pattern(200'000);
  put("narrow.bin", bytes);
  EXPECT_EQ(read_local(at("narrow.bin")), bytes);
  auto h = run(sftp_req_open(ch_, at("narrow.bin"), kOpenRead));
  ASSERT_TRUE(h.has_value());
  auto got = run(sftp_req_read(ch_, *h, 0, 200'000));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, bytes);
}

TEST_F(SftpOverANarrowChannel, AWriteGivenUpHalfSentStillLeavesTheStreamWhole) {
  put("target", "");
  auto h = run(sftp_req_open(ch_, at("target"), kOpenWrite));
  ASSERT_TRUE(h.has_value());
  // The stopped server stops reading: the write gives up with its packets half in the pipe.
  server_.signal(SIGSTOP);
  // 1 MiB is far more than a pipe holds by default, so the write can't finish while the server is
  // stopped. The limit is 0 s plus 300,000,000 ns, or 0.3 s.
  auto stuck = run(sftp_req_write(ch_, *h, 0, pattern(1024 * 1024)), TimeLimit{0, 300'000'000});
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().kind, SftpError::Kind::NoReply);
  server_.signal(SIGCONT);
  // A packet cut off halfway would make the server read the next request from the middle of
  // its data: the stream stays whole, and what landed is the file's own bytes.
  auto attrs = run(sftp_req_stat(ch_, at("target"), true));
  ASSERT_TRUE(attrs.has_value());
  EXPECT_LE(attrs->size, 1024u * 1024u);
  // The server works through requests in order, so once the close is answered the writes sent
  // before it are done and the file can be read without it still growing.
  EXPECT_TRUE(run(sftp_req_close(ch_, *h)).has_value());
  const std::string landed = read_local(at("target"));
  // How much arrived depends on timing, so a prefix of any length passes, even an empty one; a
  // foreign or shifted byte does not.
  EXPECT_EQ(landed, pattern(1024 * 1024).substr(0, landed.size()));
}

// Stands in for the connection's owner: it supplies the time limit and records the numbers it is
// told to drop. A list, not a flag, so that a second drop of the same session would fail the
// tests.
struct RecordingSlot final : SlotLink {
  TimeLimit limit = TimeLimit{1, 0};
  std::vector<std::uint64_t> dropped;
  TimeLimit request_timeout() const override { return limit; }
  void drop_session(std::uint64_t number) override { dropped.push_back(number); }
};

TEST_F(SftpAgainstServer, AStoppedServerEndsTheRequestAtItsTimeLimitAndLeavesTheChannelWhole) {
  put("f", "content");
  RecordingSlot slot;
  server_.signal(SIGSTOP);
  const auto start = Clock::now();
  auto stuck = sftp_slot_run<FileAttrs>(slot, session_.connection_number,
                                        sftp_req_stat(ch_, at("f"), true), {});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().kind, SftpError::Kind::NoReply);
  EXPECT_EQ(sftp_error_to_io(stuck.error(), slot.limit).message, "SFTP 伺服器沒有回應(逾時 1 秒)");
  // The lower bound shows that the request really waited for its limit, the upper one that the
  // slot's 1 s ended it and not the 30 s given to the session start.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(slot.dropped, std::vector<std::uint64_t>{7});
  // A request that gave up leaves the count at once, although its reply is still to come.
  EXPECT_EQ(ch_->in_flight(), 0u);
  // Woken again, the server answers the old request; that late reply is dropped and the next
  // request gets its own answer.
  server_.signal(SIGCONT);
  auto later = run(sftp_req_stat(ch_, at("f"), true));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->size, 7u);
}

// The server is stopped (SIGSTOP), so the request and the read of an open file block for good:
// only the raised token can end them.
TEST_F(SftpAgainstServer, ACancelEndsAWaitingCallAtOnce) {
  put("big.bin", pattern(1 << 20));
  auto handle = run(sftp_req_open(ch_, at("big.bin"), kOpenRead));
  ASSERT_TRUE(handle.has_value());
  struct Case {
    const char* what;
    std::function<SftpResult<std::size_t>(RecordingSlot&, const CancelToken&)> call;
  } cases[] = {
      {"home request",
       [&](RecordingSlot& slot, const CancelToken& cancel) -> SftpResult<std::size_t> {
         auto r = sftp_slot_run<std::string>(slot, session_.connection_number, sftp_req_home(ch_),
                                             cancel);
         if (!r) return std::unexpected(r.error());
         return r->size();
       }},
      {"file read",
       [&](RecordingSlot& slot, const CancelToken& cancel) -> SftpResult<std::size_t> {
         auto r = sftp_slot_run<std::string>(slot, session_.connection_number,
                                             sftp_req_read(ch_, *handle, 0, 65536), cancel);
         if (!r) return std::unexpected(r.error());
         return r->size();
       }},
  };
  server_.signal(SIGSTOP);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSlot slot;
    // Long enough that the time limit can't end the call before the token is raised 150 ms in.
    slot.limit = TimeLimit{30, 0};
    CancelSource cancel;
    std::atomic<Clock::time_point> raised{Clock::time_point::max()};
    std::thread raiser([&] {
      std::this_thread::sleep_for(150ms);
      // Taken before cancel(), so the measured span includes the raising itself.
      raised = Clock::now();
      cancel.cancel();
    });
    auto cancelled = c.call(slot, cancel.token());
    // Taken before the join, so waiting for the thread doesn't count. The join in turn must
    // precede the ASSERT below: leaving the function with a joinable thread would terminate the
    // program.
    const auto noticed = Clock::now();
    raiser.join();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, SftpError::Kind::Cancelled);
    EXPECT_LT(noticed - raised.load(), 100ms);
    EXPECT_EQ(slot.dropped, std::vector<std::uint64_t>{7});
    EXPECT_TRUE(is_cancelled(sftp_error_to_io(cancelled.error(), slot.limit)));
  }
  server_.signal(SIGCONT);
}

TEST_F(SftpAgainstServer, AServerKilledMidRequestLosesTheConnection) {
  put("f", pattern(10));
  RecordingSlot slot;
  slot.limit = TimeLimit{30, 0};
  // Stopped first, so it can't answer before it is killed; SIGKILL also ends a stopped process.
  server_.signal(SIGSTOP);
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    server_.signal(SIGKILL);
  });
  const auto start = Clock::now();
  auto lost = sftp_slot_run<FileAttrs>(slot, session_.connection_number,
                                       sftp_req_stat(ch_, at("f"), true), CancelSource().token());
  killer.join();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, SftpError::Kind::ConnectionLost);
  // Well below the slot's 30 s, so it is the closed pipe that ends the wait and not the time
  // limit.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(sftp_error_to_io(lost.error(), slot.limit).message, "SFTP 連線已中斷");
  EXPECT_EQ(slot.dropped, std::vector<std::uint64_t>{7});
  // Later requests on the dead channel fail at once.
  EXPECT_TRUE(ch_->broken());
  const auto again_start = Clock::now();
  auto again = run(sftp_req_home(ch_));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, SftpError::Kind::ConnectionLost);
  EXPECT_LT(Clock::now() - again_start, 500ms);
}

TEST(SftpStart, AServerThatEndsBeforeVersionFailsTheStart) {
  ::tw::testing::TempDir scratch;
  testing::LocalSftpServer server(scratch.path());
  ASSERT_TRUE(server.ok());
  auto channel = server.channel();
  // Killed before INIT is sent, so VERSION can't arrive. This needs its own server because the
  // fixture's SetUp demands a start that succeeds.
  server.signal(SIGKILL);
  auto started = run(sftp_session_start(channel, TimeLimit{30, 0}, 1));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, SftpError::Kind::ConnectionLost);
}

TEST(SftpStart, TheLayersReplyTimeOutIsTenfoldAndAtLeastTenSeconds) {
  // Only whole seconds count: 1.9 s gives 1 × 10 = 10 s, not 19 s. A limit of 0 is lifted to the
  // minimum of 10 s, 2 s gives 20 s, and 600 s still gets its full 6,000 s.
  const std::pair<TimeLimit, std::chrono::seconds> cases[] = {
      {TimeLimit{30, 0}, 300s}, {TimeLimit{0, 0}, 10s},     {TimeLimit{1, 900'000'000}, 10s},
      {TimeLimit{2, 0}, 20s},   {TimeLimit{600, 0}, 6000s},
  };
  for (const auto& [limit, expected] : cases) EXPECT_EQ(sftp_layer_reply_timeout(limit), expected);
}

}  // namespace
}  // namespace tw::sftp
