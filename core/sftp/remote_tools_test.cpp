// The server-side tools against a real OpenSSH server on loopback: the command runner, the
// remote SHA-256 beside the server's own sha256sum, free space beside `stat -f`, permissions and
// account names. A second server runs with a PATH of a scratch folder, so that a test can take a
// tool away from the server or put a stand-in there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/io_kind.h"
#include "core/sftp/permissions.h"
#include "core/sftp/remote_exec.h"
#include "core/sftp/remote_hash.h"
#include "core/sftp/server_copy.h"
#include "core/sftp/space.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_login_testing.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testing::KeyCredentials;
using testing::OnceAsker;
using testing::SshdFixture;
using testing::SshdOptions;

// Starts an SSH server, logs in with a generated key and runs the server-side tools through one
// shared slot. Because the server is on this machine, the tests prepare files and check results
// directly on disk or with local shell commands, independently of the SFTP answers. connect() has
// to succeed before the slot, a session or a command run can be used. Later tests drop the
// connection, raise cancel tokens or change files between two steps to see which state survives.
std::string shell_output(const std::string& command) {
  std::string out;
  testing::run_tool("/bin/sh", {"-c", command}, &out);
  return out;
}

// One server, one pooled connection to it, and the slot the tools use.
class ServerTools {
 public:
  explicit ServerTools(SshdOptions options = {}) : sshd(std::move(options)) {}

  // The assertions here end just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
  // otherwise a test would go on with an empty slot.
  void connect() {
    ASSERT_TRUE(sshd.ready());
    auto o = ssh_client_defaults(store.path() + "/known_hosts",
                                 std::make_shared<KeyCredentials>(sshd.make_user_key("ed25519")));
    // Without a config file and an agent socket the login rests on the generated key, not on the
    // settings of the account that runs the tests.
    o.ssh_config_path.reset();
    o.agent_socket.reset();
    protocol = std::make_shared<SftpProtocol>(std::move(o));
    key = {sshd.user(), "127.0.0.1", sshd.port(), vpath::RemoteKind::Sftp};
    connection = pool.connection(key, protocol);
    OnceAsker asker;
    fs::OpContext ctx;
    // The context points at an asker on this stack frame, so neither may be used after connect()
    // returns.
    ctx.asker = &asker;
    auto lease = connection->acquire(ctx);
    ASSERT_TRUE(lease) << lease.error().message;
    slot = std::make_shared<const SftpSlot>(SftpSlot{connection, TimeLimit::of_seconds(30)});
  }
  // A failed connect is recorded but does not stop the test: the caller gets a default session.
  SftpSession session() {
    auto held = sftp_get_or_connect(slot, CancelToken());
    EXPECT_TRUE(held);
    return held ? (*held)->session() : SftpSession{};
  }
  // Two time limits apply: the request carries its own of ten seconds, while `overall` bounds the
  // whole wait for the outcome. Tests that drop a run shorten `overall` or raise `cancel`.
  BridgeOutcome<ExecResult> run(std::string command, std::string input = {},
                                std::uint64_t output_limit = 4096,
                                TimeLimit overall = TimeLimit::of_seconds(30),
                                const CancelToken& cancel = {}) {
    ExecRequest r{std::move(command), std::move(input), TimeLimit::of_seconds(10), session(),
                  output_limit};
    return sftp_block_on<ExecResult>(ssh_exec_run(std::move(r)), overall, cancel);
  }

  // The order of these members matters at the end of a test. They are destroyed from the last to
  // the first, so the slot, connection, pool and protocol are released before the server, and the
  // two folders go after it.
  tw::testing::TempDir store;
  tw::testing::TempDir files;
  SshdFixture sshd;
  std::shared_ptr<SftpProtocol> protocol;
  vpath::RemoteKey key;
  fs::ConnectionPool pool;
  fs::ConnectionPtr connection;
  SftpSlotPtr slot;
};

// Inheriting the tools lets test bodies call run(), session() and slot directly; protected
// inheritance keeps them out of the fixture's public face.
class RemoteToolsTest : public ::testing::Test, protected ServerTools {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect()); }
  std::string file(const std::string& name) { return files.path() + "/" + name; }
};

// Unwraps two layers: the bridge may hold no result at all, and a result may be an error. Both
// record a failure and return status 9999, so the caller's comparisons fail too instead of reading
// a missing value.
ExecOutcome outcome_of(const BridgeOutcome<ExecResult>& got) {
  const ExecOutcome none{9999, "<no outcome>"};
  auto* r = std::get_if<ExecResult>(&got);
  if (!r) {
    ADD_FAILURE() << "no outcome";
    return none;
  }
  if (!*r) {
    ADD_FAILURE() << (*r).error().kind;
    return none;
  }
  return **r;
}

// The reverse of outcome_of: a missing result or a successful run gives a text that equals no
// error kind, so the caller's comparison fails.
std::string failure_kind(const BridgeOutcome<ExecResult>& got) {
  auto* r = std::get_if<ExecResult>(&got);
  if (!r || *r) return "<not a failure of the run>";
  return r->error().kind;
}

// --- the command runner ----------------------------------------------------------------------

TEST_F(RemoteToolsTest, RunnerCollectsOutputAndExitStatus) {
  // The last case shows that standard input is closed even when there is nothing to send. If it
  // stayed open, cat would keep waiting and "end" would not be printed before the time limit.
  struct Case {
    std::string what, script, input;
    std::uint32_t status;
    std::string output;
  } cases[] = {
      {"status and output, standard error dropped", "printf hello; echo noise >&2; exit 3", "", 3,
       "hello"},
      {"only standard error", "echo only-errors >&2", "", 0, ""},
      {"input reaches standard input", "cat", "line one\nline two\n", 0, "line one\nline two\n"},
      {"no input: end of file at once", "cat; echo end", "", 0, "end\n"},
  };
  for (const auto& c : cases) {
    const ExecOutcome got = outcome_of(run(sh_command(c.script), c.input));
    EXPECT_EQ(got.exit_status, c.status) << c.what;
    EXPECT_EQ(got.output, c.output) << c.what;
  }
}

TEST_F(RemoteToolsTest, RunnerWritesInputLargerThanTheWindow) {
  // sha256sum prints its digest after end of input, so a match proves that all 3 MiB arrived in
  // order. The answer is 64 hex digits and four more characters, 68 bytes, well within the limit
  // of 256.
  const std::string input = tw::testing::random_bytes(3 << 20, 7);
  const ExecOutcome got = outcome_of(run(sh_command("sha256sum"), input, 256));
  EXPECT_EQ(got.exit_status, 0u);
  EXPECT_EQ(got.output, sha256_hex(input) + "  -\n");
}

TEST_F(RemoteToolsTest, OutputLimitIsInclusive) {
  // Exactly 1000 bytes pass a limit of 1000. One byte more fails the whole run; the caller does
  // not get a shortened output that looks complete.
  const ExecOutcome exact = outcome_of(run(sh_command("head -c 1000 /dev/zero"), "", 1000));
  EXPECT_EQ(exact.output.size(), 1000u);
  EXPECT_EQ(failure_kind(run(sh_command("head -c 1001 /dev/zero"), "", 1000)),
            io_kind::kConnectionAborted);
}

TEST_F(RemoteToolsTest, CommandEndedBySignalOrWithoutStatusFails) {
  // The shell kills itself, so the server has no exit status to report. The run must end as a
  // failure and not as status 0 with empty output.
  EXPECT_EQ(failure_kind(run(sh_command("kill -KILL $$"))), io_kind::kConnectionAborted);
}

// Quotes, spaces, a newline, a leading dash and shell syntax in a text the command carries
// reach the program as they are, and none of it runs.
TEST_F(RemoteToolsTest, QuotedTextReachesTheProgramUnchanged) {
  // The marker file is the trap: the text holds three touch commands, in $(), in backticks and
  // after a semicolon. Had the shell run one of them, the file would exist.
  const std::string marker = file("ran");
  const std::string nasty = "-n it's \"q\" a  b\n$(touch " + marker + ") `touch " + marker +
                            "` ; touch " + marker + " \\'";
  // The text is quoted twice, once as the argument of printf and once more when sh_command wraps
  // the script, so both layers have to undo exactly what they added.
  const ExecOutcome got = outcome_of(run(sh_command("printf '%s' " + shell_single_quoted(nasty))));
  EXPECT_EQ(got.output, nasty);
  EXPECT_FALSE(stdfs::exists(marker));
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A run dropped by a cancel or by its time limit releases its channel with TERM and then the
// channel's close (the server's log shows both); a run that ended with its exit status sends
// the close alone. (A server whose sessions run as root refuses to deliver the signal; the
// request is what the client owes.)
TEST_F(RemoteToolsTest, DroppedRunIsReleasedWithTermThenClose) {
  auto signals = [&] { return count_of(sshd.log(), "req signal"); };
  auto closes = [&] { return count_of(sshd.log(), "rcvd close"); };
  // The server writes its log on its own time, so this polls for up to 100 times 20 ms, two
  // seconds, and returns the last count. It stops as soon as the count is reached and does not
  // fail by itself; the caller compares the result.
  auto settle = [&](auto&& counter, std::size_t want) {
    for (int i = 0; i < 100 && counter() < want; ++i) std::this_thread::sleep_for(20ms);
    return counter();
  };
  struct Case {
    std::string what;
    TimeLimit overall;
    bool cancel;
  } cases[] = {{"cancelled", TimeLimit::of_seconds(60), true},
               {"over its time limit", TimeLimit::from(1500ms), false}};
  for (const auto& c : cases) {
    // The log keeps growing over the cases, so the checks compare with the counts taken just
    // before each run.
    const std::size_t signals_before = signals(), closes_before = closes();
    CancelSource stop;
    // The thread raises the source in both cases, but the time-limit case passes an empty token to
    // run() and so does not notice. `stop` is declared first because the thread uses it until it
    // is joined at the end of the loop body.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(700ms);
      stop.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto got =
        run(sh_command("sleep 30"), "", 4096, c.overall, c.cancel ? stop.token() : CancelToken());
    const auto took = std::chrono::steady_clock::now() - start;
    // A dropped run yields NoReplyOutcome instead of an ExecResult; its flag tells a cancel from
    // an expired limit.
    auto* none = std::get_if<NoReplyOutcome>(&got);
    ASSERT_TRUE(none) << c.what;
    EXPECT_EQ(none->cancelled, c.cancel) << c.what;
    // The cancel comes after 700 ms and must return before 1500 ms; the time limit of 1500 ms must
    // return before 5000 ms. Both lie far below the 30 seconds the command would sleep.
    EXPECT_LT(took, c.cancel ? 1500ms : 5000ms) << c.what;
    EXPECT_EQ(settle(signals, signals_before + 1), signals_before + 1) << c.what;
    EXPECT_EQ(settle(closes, closes_before + 1), closes_before + 1) << c.what;
  }
  const std::size_t signals_before = signals(), closes_before = closes();
  EXPECT_EQ(outcome_of(run(sh_command("printf ok"))).output, "ok");
  // Waiting for the close comes first on purpose. A TERM would be sent before the close, so once
  // the close is in the log a signal would be there too, and the next check cannot pass merely
  // because it looked too early.
  EXPECT_EQ(settle(closes, closes_before + 1), closes_before + 1);
  EXPECT_EQ(signals(), signals_before) << "a run that ended with its status is not signalled";
}

TEST_F(RemoteToolsTest, ManyRunsShareTheConnection) {
  // Six commands run at the same time over one connection. Each prints its own number and compares
  // it, so output delivered to the wrong run would be noticed.
  std::vector<std::jthread> runs;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i)
    runs.emplace_back([&, i] {
      auto got = run(sh_command("printf %s " + std::to_string(i)));
      auto* r = std::get_if<ExecResult>(&got);
      if (r && *r && (*r)->output == std::to_string(i)) ++good;
    });
  // Clearing the vector joins the threads. This has to happen before `good` is read, and also
  // before it goes out of scope, since it is declared after `runs` and would be destroyed first.
  runs.clear();
  EXPECT_EQ(good.load(), 6);
}

// --- remote SHA-256 --------------------------------------------------------------------------

std::string sha256sum_of(const std::string& path) {
  // The file is fed through standard input, so its name does not appear in the output and cannot
  // change its form. The digest is then simply the first 64 characters.
  std::string out = shell_output("sha256sum < " + shell_single_quoted(path));
  return out.substr(0, 64);
}

TEST_F(RemoteToolsTest, Sha256EqualsTheServersSha256sum) {
  // The sizes surround the sample length of 4096 bytes. At 4096 the first and last samples are the
  // same bytes; at 4097 they cover bytes 0 to 4095 and 1 to 4096; at 5000 the last one starts at
  // byte 904. The last name checks the quoting: a leading dash, both kinds of quotes and a command
  // substitution.
  struct Case {
    std::string name;
    std::size_t size;
  } cases[] = {{"empty", 0},
               {"exactly one sample", 4096},
               {"samples overlap", 4097},
               {"five thousand", 5000},
               {"-it's \"a\" $(x) name", 1 << 20}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    const std::string path = file(c.name);
    tw::testing::write_text(path, tw::testing::random_bytes(c.size, seed++));
    auto got = sftp_remote_sha256(slot, path, CancelToken());
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, sha256sum_of(path)) << c.name;
  }
}

TEST_F(RemoteToolsTest, Sha256AcceptsOnlyAProvenRegularFile) {
  tw::testing::write_text(file("plain"), "content");
  stdfs::create_directory(file("dir"));
  tw::testing::write_text(file("dir/inner"), "inner content");
  stdfs::create_symlink(file("plain"), file("link"));
  stdfs::create_directory_symlink(file("dir"), file("linked-dir"));
  tw::testing::write_text(file("new\nline"), "x");

  // A link among the parent folders is followed: the digest is that of dir/inner. The cases below
  // show that a link as the last part of the path is refused.
  auto inner = sftp_remote_sha256(slot, file("linked-dir/inner"), {});
  ASSERT_TRUE(inner) << inner.error().message;
  EXPECT_EQ(*inner, sha256sum_of(file("dir/inner")));

  // The newline case is an ordinary file, but the script reads its input line by line, so such a
  // name cannot be passed on as one path and is refused as not the same file.
  struct Case {
    std::string path;
    std::string_view text;
  } cases[] = {{file("link"), kSha256NeedsRegularText},
               {file("dir"), kSha256NeedsRegularText},
               {file("new\nline"), kSha256NotSameFileText}};
  for (const auto& c : cases) {
    auto got = sftp_remote_sha256(slot, c.path, {});
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message, c.text) << c.path;
  }
  auto missing = sftp_remote_sha256(slot, file("missing"), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(io_kind::kNotFound)) << missing.error().kind;

  // The token is raised before the call, so a valid file must still give a cancelled error and not
  // a digest.
  CancelSource raised;
  raised.cancel();
  auto cancelled = sftp_remote_sha256(slot, file("plain"), raised.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
}

// The script refuses a file whose stamp or samples differ from what SFTP showed.
TEST_F(RemoteToolsTest, Sha256ScriptRefusesAnotherFileUnderTheName) {
  const std::string path = file("doc");
  const std::string bytes = tw::testing::random_bytes(9000, 3);
  tw::testing::write_text(path, bytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The stamp is built from the local stat() with the time narrowed to 32 bits, in the same form
  // that the script's input uses.
  const RemoteStamp stamp{std::uint64_t(st.st_size), std::uint32_t(st.st_mtime), st.st_mode,
                          st.st_uid, st.st_gid};
  // In 9000 bytes the first sample covers bytes 0 to 4095 and the last 4904 to 8999. They do not
  // overlap, so the cases below can use one digest in place of the other as a wrong sample.
  const std::string first = sha256_hex(bytes.substr(0, 4096));
  const std::string last = sha256_hex(bytes.substr(bytes.size() - 4096));
  // Builds the script's input: path, stamp, digest of the first sample and digest of the last, one
  // per line and in this order.
  auto input = [&](RemoteStamp s, std::string a, std::string b) {
    return path + "\n" + remote_stamp_text(s) + "\n" + a + "\n" + b + "\n";
  };
  // The stamp claims 9001 bytes for a file of 9000, while both samples are right, so the stamp
  // alone must cause the refusal.
  RemoteStamp other_size = stamp;
  other_size.size += 1;
  struct Case {
    std::string what, input;
    std::optional<std::string_view> text;  // none: the digest
  } cases[] = {
      {"as described", input(stamp, first, last), std::nullopt},
      {"stamp differs", input(other_size, first, last), kSha256NotSameFileText},
      {"first sample differs", input(stamp, last, last), kSha256NotSameFileText},
      {"last sample differs", input(stamp, first, first), kSha256NotSameFileText},
      {"not canonical", file("./doc") + "\n" + remote_stamp_text(stamp) + "\n-\n-\n",
       kSha256NotSameFileText},
      {"input cut short", path + "\n" + remote_stamp_text(stamp) + "\n", kSha256QueryFailedText},
  };
  // The script is called directly, without the SFTP look at the file that sftp_remote_sha256
  // builds its input from. That makes it possible to hand it a wrong description. Input that ends
  // too early is a failed query, not a mismatch.
  for (const auto& c : cases) {
    auto got = remote_sha256_exec(session(), c.input, TimeLimit::of_seconds(10), {});
    if (!c.text) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(*got, sha256_hex(bytes)) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, *c.text) << c.what;
    }
  }
}

TEST_F(RemoteToolsTest, SamplesDetectAChangedFile) {
  const std::string path = file("sampled");
  tw::testing::write_text(path, tw::testing::random_bytes(5000, 4));
  auto held = sftp_get_or_connect(slot, CancelToken());
  ASSERT_TRUE(held);
  SlotSession& link = **held;
  // The resolved path and the stamp come from one call and are then both handed to the sampling,
  // which compares the file with that stamp.
  auto before = sftp_stat_and_resolve(link, session(), path, {});
  ASSERT_TRUE(before);
  auto same = sftp_sample_file(link, session(), *before->canonical, before->stamp, {});
  ASSERT_TRUE(same && *same);
  // The same size and seed give the same bytes again, so the expected digests need no read of the
  // file. The last sample starts at 5000 - 4096 = 904.
  const std::string bytes = tw::testing::random_bytes(5000, 4);
  EXPECT_EQ((*same)->first, sha256_hex(bytes.substr(0, 4096)));
  EXPECT_EQ((*same)->last, sha256_hex(bytes.substr(904)));
  // A stamp one second later plays the part of a changed file. The call itself succeeds and holds
  // an empty value: a change is an answer here, not an error.
  RemoteStamp later = before->stamp;
  later.mtime += 1;
  auto changed = sftp_sample_file(link, session(), *before->canonical, later, {});
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
}

// --- free space ------------------------------------------------------------------------------

TEST_F(RemoteToolsTest, FreeSpaceEqualsStatF) {
  // The refresh flag asks the server anew, so the answer is as recent as the stat call it is
  // compared with.
  auto got = sftp_disk_space(slot, files.path(), true);
  ASSERT_TRUE(got) << got.error().message;
  // The four fields are block size, total blocks, free blocks and blocks available to ordinary
  // users. Used space is counted from the free blocks but available space from the last field, so
  // the two need not add up to the total.
  std::istringstream in(
      shell_output("stat -f -c '%S %b %f %a' " + shell_single_quoted(files.path())));
  std::uint64_t frsize = 0, blocks = 0, bfree = 0, bavail = 0;
  in >> frsize >> blocks >> bfree >> bavail;
  EXPECT_EQ(got->total, frsize * blocks);
  // Other programs write to the same disk meanwhile: free space may move a little.
  const double slack = 256.0 * 1024 * 1024;
  EXPECT_NEAR(double(got->used), double(frsize * (blocks - bfree)), slack);
  EXPECT_NEAR(double(got->available), double(frsize * bavail), slack);
  EXPECT_FALSE(got->read_only);
}

// A folder removed after its answer is still answered from the cache while the answer is fresh;
// a refresh, the cache's age limit, its size limit and a new session each ask the server (which
// then fails: the folder is gone).
TEST_F(RemoteToolsTest, FreeSpaceCacheAnswersForTwentySeconds) {
  // The cache reads this variable through the lambda, so the test moves time forward by adding to
  // it instead of sleeping.
  auto clock_now = std::chrono::steady_clock::now();
  detail::set_space_clock([&] { return clock_now; });
  // Puts the normal clock back even when an assertion leaves the test early. It is declared after
  // clock_now and therefore runs first, before the variable that the lambda refers to is gone.
  struct Reset {
    ~Reset() { detail::set_space_clock({}); }
  } reset;
  std::vector<std::string> dirs;
  // Seventeen answers are stored in order, d0 first and d16 last, one more than needed to push the
  // first one out.
  for (int i = 0; i < 17; ++i) {
    dirs.push_back(file("d" + std::to_string(i)));
    stdfs::create_directory(dirs.back());
    ASSERT_TRUE(sftp_disk_space(slot, dirs.back(), false)) << i;
  }
  for (const auto& d : dirs) stdfs::remove(d);
  // The folders no longer exist, so a question to the server must fail. A failure thus means that
  // the server was asked, and a success that the cache answered.
  auto asked = [&](int i, bool refresh = false) {
    return !sftp_disk_space(slot, dirs[std::size_t(i)], refresh);
  };
  EXPECT_TRUE(asked(0)) << "the oldest of 17 was pushed out";
  EXPECT_FALSE(asked(16));
  EXPECT_TRUE(asked(16, true));
  EXPECT_FALSE(asked(16)) << "a failed query leaves the cache as it was";
  // With the clock 19 seconds on, the answer is still used; at exactly 20 seconds it has expired.
  // No real time has to pass, and d15 serves for both checks because the first one does not renew
  // its age.
  clock_now += 19s;
  EXPECT_FALSE(asked(15));
  clock_now += 1s;
  EXPECT_TRUE(asked(15));

  // A new folder is needed because the older answers have expired by now. The clock stands still
  // from here on, so the failure at the end can come from the new session and not from age.
  const std::string fresh = file("fresh");
  stdfs::create_directory(fresh);
  ASSERT_TRUE(sftp_disk_space(slot, fresh, false));
  stdfs::remove(fresh);
  connection->disconnect();
  EXPECT_FALSE(sftp_disk_space(slot, fresh, false)) << "a new session starts with an empty cache";
}

// --- permissions -----------------------------------------------------------------------------

TEST_F(RemoteToolsTest, PermissionChangeIsAppliedAndReadBack) {
  // The mode is set by chmod after writing, so the test does not depend on the umask of the
  // account that runs it.
  const std::string path = file("perm");
  tw::testing::write_text(path, "x");
  ::chmod(path.c_str(), 0644);
  auto shown = sftp_permissions_get(slot, path);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->mode, 0644u);
  EXPECT_EQ(shown->file_type, kFileTypeRegular);
  ASSERT_TRUE(shown->editable);

  // Fields left empty in the patch ask for no change. Asking for the mode the file already has
  // succeeds, but reports that nothing was updated.
  auto same = sftp_set_permissions(slot, path, *shown, {0644, std::nullopt, std::nullopt});
  EXPECT_EQ(same.kind, SftpPermOutcome::Kind::Done);
  EXPECT_FALSE(same.updated);
  EXPECT_FALSE(same.error);

  // Owner and group are named with their present values, so the mode is the one thing that
  // differs. The returned record must hold the new mode, and the stat() below confirms it on disk.
  auto changed = sftp_set_permissions(slot, path, *shown, {0600, shown->uid, shown->gid});
  ASSERT_EQ(changed.kind, SftpPermOutcome::Kind::Done);
  EXPECT_TRUE(changed.updated);
  EXPECT_FALSE(changed.error) << changed.error->message;
  EXPECT_EQ(changed.record.mode, 0600u);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The dialog's record is stale now.
  auto stale = sftp_set_permissions(slot, path, *shown, {0640, std::nullopt, std::nullopt});
  ASSERT_EQ(stale.kind, SftpPermOutcome::Kind::Refused);
  // `shown` still says 0644 while the file is at 0600, so the request is refused and must write
  // nothing: the mode stays 0600 and does not become 0640.
  EXPECT_EQ(stale.error->message, kPermChangedText);
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RemoteToolsTest, PermissionChangeRefusals) {
  const std::string path = file("item");
  tw::testing::write_text(path, "x");
  stdfs::create_symlink(path, file("link"));
  auto shown = sftp_permissions_get(slot, path);
  ASSERT_TRUE(shown);
  // The records of the link and the root folder are read just now, so those cases are refused for
  // what the item is and not because the record is stale.
  auto link = sftp_permissions_get(slot, file("link"));
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->editable);
  auto root = sftp_permissions_get(slot, "/");
  ASSERT_TRUE(root);
  // 010000 is the first bit above the twelve permission bits, 07777. An empty patch counts as
  // invalid too, unlike a patch that names the present mode, which is accepted.
  struct Case {
    std::string what, path;
    SftpAttrs expected;
    SftpPermPatch patch;
    std::string_view text;
  } cases[] = {
      {"mode beyond the permission bits", path, *shown, {010000, {}, {}}, kPermInvalidPatchText},
      {"unknown uid", path, *shown, {{}, kUnknownId, {}}, kPermInvalidPatchText},
      {"nothing asked", path, *shown, {}, kPermInvalidPatchText},
      {"a link", file("link"), *link, {0600, {}, {}}, kPermNotEditableText},
      {"the root folder", "/", *root, {0700, {}, {}}, kPermNotEditableText},
  };
  for (const auto& c : cases) {
    auto got = sftp_set_permissions(slot, c.path, c.expected, c.patch);
    ASSERT_EQ(got.kind, SftpPermOutcome::Kind::Refused) << c.what;
    EXPECT_EQ(got.error->message, c.text) << c.what;
  }
  // After all the refusals the file must still have the mode it was first shown with.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  EXPECT_EQ(std::uint32_t(st.st_mode & 07777), *shown->mode);
}

TEST_F(RemoteToolsTest, AccountNamesOfIds) {
  const std::uint32_t uid = ::geteuid(), gid = ::getegid();
  // Both outputs end with a newline, which the comparisons below cut off with size() - 1.
  const std::string user = shell_output("id -un"), group = shell_output("id -gn");
  const auto started = std::chrono::steady_clock::now();
  // The doubled uid gives one entry, and the ids without a name are left out instead of failing
  // the lookup.
  auto names = sftp_lookup_accounts(slot, {uid, uid, kUnknownId, 4000000000u}, {gid});
  // The lookup gives up after 5 s by design; a test machine loaded that much shows nothing.
  if (names == AccountNames{} && std::chrono::steady_clock::now() - started >= 4500ms)
    GTEST_SKIP() << "the server took longer than the lookup's time limit";
  EXPECT_EQ(names.users,
            (std::map<std::uint32_t, std::string>{{uid, user.substr(0, user.size() - 1)}}));
  EXPECT_EQ(names.groups,
            (std::map<std::uint32_t, std::string>{{gid, group.substr(0, group.size() - 1)}}));

  // 65 ids are too many even when they are all the same, and the valid group is not answered
  // either: the whole request comes back empty.
  EXPECT_EQ(sftp_lookup_accounts(slot, std::vector<std::uint32_t>(65, uid), {gid}), AccountNames{});
  connection->disconnect();
  EXPECT_EQ(sftp_lookup_accounts(slot, {uid}, {gid}), AccountNames{})
      << "the lookup never connects";
}

// --- server-side copy and replace ---------------------------------------------------------

bool has_temporary_files(const std::string& folder) {
  // Looks at the folder itself, not below it, for the name part that marks an unfinished copy.
  for (const auto& e : stdfs::directory_iterator(folder))
    if (e.path().filename().string().find(".tw-copy-") != std::string::npos) return true;
  return false;
}

TEST_F(RemoteToolsTest, ServerCopyCopiesInPiecesAndReportsProgress) {
  stdfs::create_directory(file("to"));
  // Each report gives the size of a piece and not a running total: 40 MiB come as 16, 16 and 8
  // after an opening 0. An empty file gets just the 0. The source's mode is set to 0640 so that
  // the check on the copy can tell a copied mode from a default one.
  struct Case {
    std::string name;
    std::size_t size;
    std::vector<std::uint64_t> pieces;  // the bytes each report tells, 0 first
  } cases[] = {{"empty.bin", 0, {0}},
               {"forty.bin", 40u << 20, {0, 16u << 20, 16u << 20, 8u << 20}}};
  for (const auto& c : cases) {
    const std::string bytes = tw::testing::random_bytes(c.size, 11);
    tw::testing::write_text(file(c.name), bytes);
    ::chmod(file(c.name).c_str(), 0640);
    std::vector<std::uint64_t> reports;
    auto got = sftp_copy_on_server(slot, file(c.name), file("to/" + c.name), true,
                                   [&](std::uint64_t n) {
                                     reports.push_back(n);
                                     return true;
                                   },
                                   {});
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(tw::testing::read_text(file("to/" + c.name)), bytes) << c.name;
    EXPECT_EQ(reports, c.pieces) << c.name;
    struct stat a {
    }, b{};
    ::stat(file(c.name).c_str(), &a);
    ::stat(file("to/" + c.name).c_str(), &b);
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_mtime, a.st_mtime);
  }
  // The data passes through a temporary file in the target's folder, and none may remain after
  // success.
  EXPECT_FALSE(has_temporary_files(file("to")));
}

TEST_F(RemoteToolsTest, ServerCopyRefusals) {
  stdfs::create_directory(file("dst"));
  stdfs::create_directory(file("real"));
  stdfs::create_directory_symlink(file("real"), file("via-link"));
  tw::testing::write_text(file("a.txt"), "a");
  stdfs::create_symlink(file("a.txt"), file("link.txt"));
  stdfs::create_directory(file("dst/a.txt"));
  tw::testing::write_text(file("dst/b.txt"), "b");

  // A link in the target's folder path is followed, so the file lands in the real folder.
  auto via = sftp_copy_on_server(slot, file("a.txt"), file("via-link/a.txt"), false, {}, {});
  ASSERT_TRUE(via) << via.error().message;
  EXPECT_EQ(tw::testing::read_text(file("real/a.txt")), "a");

  // The first three cases allow replacing, so their refusal comes from the kind of item and not
  // from an existing target. The last case has a plain file in the way and forbids replacing it.
  struct Case {
    std::string what, source, target;
    bool replace;
    std::string_view text;
  } cases[] = {
      {"a link as source", file("link.txt"), file("dst/l"), true, kCopyUnsupportedText},
      {"a folder as source", file("real"), file("dst/r"), true, kCopyUnsupportedText},
      {"a folder in the way", file("a.txt"), file("dst/a.txt"), true, kCopyOverwriteOnlyFilesText},
      {"a file in the way, not to be replaced", file("a.txt"), file("dst/b.txt"), false,
       fs::kExistsText},
  };
  for (const auto& c : cases) {
    auto got = sftp_copy_on_server(slot, c.source, c.target, c.replace, {}, {});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.text) << c.what;
  }
  EXPECT_EQ(tw::testing::read_text(file("dst/b.txt")), "b");
  // With the token raised beforehand the copy must stop without leaving a temporary file behind.
  CancelSource raised;
  raised.cancel();
  auto cancelled =
      sftp_copy_on_server(slot, file("a.txt"), file("dst/c.txt"), false, {}, raised.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
  EXPECT_FALSE(has_temporary_files(file("dst")));
}

// A copy that something interrupts between two pieces: a cancel, the source or the replaced
// target changed by another client. The target stays as the interruption left it, the temporary
// file goes, and the next copy runs on a fresh session where the cancel dropped the old one.
TEST_F(RemoteToolsTest, ServerCopyInterruptedLeavesTheTargetAsItWas) {
  stdfs::create_directory(file("to"));
  const std::string bytes = tw::testing::random_bytes(40u << 20, 3);
  // A raised source stays raised, so each round needs a new one. The optional lets emplace()
  // replace it while the first case's lambda, which holds a reference, still reaches the current
  // one.
  std::optional<CancelSource> cancel;
  struct Case {
    std::string what;
    std::function<void()> meanwhile;  // done once the first piece is copied
    std::string text;                 // empty: cancelled
    std::string target;               // afterwards
  } cases[] = {
      {"a cancel", [&] { cancel->cancel(); }, "", "old"},
      {"the source grows", [&] { std::ofstream(file("big.bin"), std::ios::app) << "more"; },
       std::string(kCopySourceChangedText), "old"},
      {"the target is rewritten", [&] { tw::testing::write_text(file("to/big.bin"), "other"); },
       std::string(kCopyTargetChangedText), "other"},
  };
  // Both files are written anew in each round, because the previous one may have changed either.
  // The cancel comes first, so the other two cases also show that copying works after it.
  for (const auto& c : cases) {
    tw::testing::write_text(file("big.bin"), bytes);
    tw::testing::write_text(file("to/big.bin"), "old");
    cancel.emplace();
    bool done_once = false;
    // The opening report of 0 comes before any data and is skipped. The first real report stands
    // for 16 of 40 MiB, so the interruption falls in the middle of the copy, and done_once keeps
    // it from happening again.
    auto progress = [&](std::uint64_t n) {
      if (n == 0 || done_once) return true;
      done_once = true;
      c.meanwhile();
      return true;
    };
    auto got = sftp_copy_on_server(slot, file("big.bin"), file("to/big.bin"), true, progress,
                                   cancel->token());
    ASSERT_FALSE(got) << c.what;
    if (c.text.empty())
      EXPECT_TRUE(is_cancelled(got.error())) << c.what << ": " << got.error().message;
    else
      EXPECT_EQ(got.error().message, c.text) << c.what;
    // When the target was rewritten, the other client's text must survive, neither replaced by the
    // copy nor set back to "old".
    EXPECT_EQ(tw::testing::read_text(file("to/big.bin")), c.target) << c.what;
    EXPECT_FALSE(has_temporary_files(file("to"))) << c.what;
  }
  // A later copy over the same names must succeed, with no leftover of the failed ones in its way.
  tw::testing::write_text(file("big.bin"), "small");
  auto again = sftp_copy_on_server(slot, file("big.bin"), file("to/big.bin"), true, {}, {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(tw::testing::read_text(file("to/big.bin")), "small");
}

TEST_F(RemoteToolsTest, CopyOfferedOnlyForARegularFile) {
  tw::testing::write_text(file("f"), "x");
  stdfs::create_symlink(file("f"), file("l"));
  EXPECT_TRUE(sftp_can_copy_on_server(slot, file("f"), {}));
  EXPECT_FALSE(sftp_can_copy_on_server(slot, file("l"), {}));
  EXPECT_FALSE(sftp_can_copy_on_server(slot, files.path(), {}));
  // Unlike the account lookup, this question may open a new connection. With a raised token,
  // below, the answer is a plain no and not an error.
  connection->disconnect();
  EXPECT_TRUE(sftp_can_copy_on_server(slot, file("f"), {})) << "a dropped session connects again";
  CancelSource raised;
  raised.cancel();
  EXPECT_FALSE(sftp_can_copy_on_server(slot, file("f"), raised.token()));
}

TEST_F(RemoteToolsTest, ReplacePutsTheFileInPlace) {
  tw::testing::write_text(file("new"), "new");
  tw::testing::write_text(file("old"), "old");
  ASSERT_TRUE(sftp_replace_file(slot, file("new"), file("old")));
  EXPECT_EQ(tw::testing::read_text(file("old")), "new");
  EXPECT_FALSE(stdfs::exists(file("new")));
  // The same call also works when there is no target to replace, where it amounts to a plain move.
  tw::testing::write_text(file("new"), "again");
  ASSERT_TRUE(sftp_replace_file(slot, file("new"), file("absent")));
  EXPECT_EQ(tw::testing::read_text(file("absent")), "again");

  // After the move "new" is gone and "absent" exists, so true stands for the second path. If
  // neither exists there is no answer to give, and the call fails with invalid data.
  auto which = sftp_which_exists(slot, file("new"), file("absent"));
  ASSERT_TRUE(which);
  EXPECT_TRUE(*which);
  auto neither = sftp_which_exists(slot, file("new"), file("none"));
  ASSERT_FALSE(neither);
  EXPECT_TRUE(neither.error().is(io_kind::kInvalidData));
}

// Without posix-rename the old file goes aside under a backup name while the new one moves in,
// and comes back when the move fails.
TEST_F(RemoteToolsTest, ReplaceThroughABackupWithoutPosixRename) {
  // Counts backup files in the folder. It must be zero after a success and after a restored
  // failure alike.
  auto backups = [&] {
    std::size_t n = 0;
    for (const auto& e : stdfs::directory_iterator(files.path()))
      if (e.path().filename().string().find(".twold") != std::string::npos) ++n;
    return n;
  };
  tw::testing::write_text(file("new"), "new");
  tw::testing::write_text(file("old"), "old");
  // The last argument turns posix-rename off, so the path through a backup runs even though this
  // server may offer the rename.
  ASSERT_TRUE(detail::replace_file(slot, file("new"), file("old"), false));
  EXPECT_EQ(tw::testing::read_text(file("old")), "new");
  EXPECT_FALSE(stdfs::exists(file("new")));
  EXPECT_EQ(backups(), 0u);

  // The source is gone: the swap fails after the backup was made, and the old file comes back.
  auto lost = detail::replace_file(slot, file("gone"), file("old"), false);
  ASSERT_FALSE(lost);
  // The message joins what happened to the old file with the cause, while the error kind stays
  // that of the cause, so callers can still test for a missing file.
  EXPECT_EQ(lost.error().message, "無法覆蓋目的檔(原檔已還原):找不到檔案或資料夾");
  EXPECT_TRUE(lost.error().is(io_kind::kNotFound));
  // The text is "new" because the first swap above put it there; that is the file which has to
  // come back.
  EXPECT_EQ(tw::testing::read_text(file("old")), "new");
  EXPECT_EQ(backups(), 0u);

  stdfs::create_directory(file("folder"));
  tw::testing::write_text(file("new"), "new");
  // A folder in the way is refused and not moved aside, and both the folder and the source stay
  // where they were.
  auto folder = detail::replace_file(slot, file("new"), file("folder"), false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, kReplaceTargetIsFolderText);
  EXPECT_TRUE(folder.error().is(io_kind::kAlreadyExists));
  EXPECT_TRUE(stdfs::is_directory(file("folder")));
  EXPECT_EQ(tw::testing::read_text(file("new")), "new");
}

// --- a server with a PATH of the test's choosing ----------------------------------------------

std::string make_bin(const std::string& dir) {
  // Links a short list of tools into the folder. sha256sum and getent are left out on purpose: the
  // tests below rely on their absence or put their own sha256sum there. The trailing newline has
  // to go, or it would become part of the link's target.
  for (const char* tool : {"sh", "stat", "realpath", "head", "tail", "cat", "sleep", "touch"}) {
    std::string found = shell_output(std::string("command -v ") + tool);
    while (!found.empty() && found.back() == '\n') found.pop_back();
    stdfs::create_symlink(found, dir + "/" + tool);
  }
  return dir;
}

SshdOptions restricted_path(const std::string& bin) {
  SshdOptions o;
  o.extra_config.push_back("SetEnv PATH=" + bin);
  return o;
}

// A server that allows one session channel per connection (the SFTP channel's) refuses the
// command's channel.
TEST(OneSessionServerTest, RefusedChannelFailsTheRun) {
  SshdOptions o;
  o.extra_config.push_back("MaxSessions 1");
  ServerTools server(o);
  ASSERT_NO_FATAL_FAILURE(server.connect());
  // The refused channel is reported with the same kind as a run that ended without a status. The
  // account lookup hides the failure and answers with no names.
  EXPECT_EQ(failure_kind(server.run(sh_command("true"))), io_kind::kConnectionAborted);
  EXPECT_EQ(sftp_lookup_accounts(server.slot, {0}, {0}), AccountNames{});
}

class RestrictedServerTest : public ::testing::Test {
 protected:
  RestrictedServerTest() : server(restricted_path(make_bin(bin.path()))) {}
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(server.connect()); }
  // The folder must be declared before the server: the constructor fills it and passes its path on
  // to the server's configuration. In the other order the path would be read before the folder
  // exists.
  tw::testing::TempDir bin;
  ServerTools server;
};

TEST_F(RestrictedServerTest, MissingToolsGiveTheirAnswers) {
  const std::string path = server.files.path() + "/f";
  tw::testing::write_text(path, "abc");
  // Without sha256sum the script cannot finish, which must be told as a failed query and not as a
  // different file. The names come back empty, as with any other lookup that fails.
  auto got = sftp_remote_sha256(server.slot, path, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kSha256QueryFailedText);
  EXPECT_EQ(sftp_lookup_accounts(server.slot, {0}, {0}), AccountNames{}) << "no getent";
}

// A hash that takes long: the cancel ends the wait at once and the session stays in the slot.
TEST_F(RestrictedServerTest, CancelDuringTheServersHash) {
  // This script takes the place of the missing tool and keeps the hash busy for 30 seconds, far
  // beyond the two seconds allowed below.
  tw::testing::write_text(bin.path() + "/sha256sum", "#!/bin/sh\nexec sleep 30\n");
  ::chmod((bin.path() + "/sha256sum").c_str(), 0755);
  const std::string path = server.files.path() + "/f";
  tw::testing::write_text(path, "abc");
  // The connection's number is noted before the cancel. Finding the same number in the slot
  // afterwards proves that the session was kept and not replaced by a new one.
  const std::uint64_t number = server.session().connection_number;
  CancelSource stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(800ms);
    stop.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = sftp_remote_sha256(server.slot, path, stop.token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_cancelled(got.error())) << got.error().message;
  auto held = sftp_cached_session(server.slot);
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)->session().connection_number, number);
}

// The file grows while the server hashes it: the script's after-check refuses the digest.
TEST_F(RestrictedServerTest, FileChangedWhileTheServerHashesIt) {
  const std::string path = server.files.path() + "/growing";
  tw::testing::write_text(path, "abc");
  // The file serves as a flag between two calls of the script: it is missing at the first, which
  // creates it, and present at the second, which then appends to the hashed file.
  const std::string count = bin.path() + "/count";
  // The full path of the real tool is needed, because under the restricted PATH the bare name
  // would lead back to this very script.
  const std::string real = shell_output("command -v sha256sum");
  // The first call hashes the sample as it is; the second, the whole file, after an append.
  tw::testing::write_text(bin.path() + "/sha256sum",
                          "#!/bin/sh\nif [ -e " + count + " ]; then printf more >> " +
                              shell_single_quoted(path) + "; else : > " + count + "; fi\nexec " +
                              real.substr(0, real.size() - 1) + "\n");
  ::chmod((bin.path() + "/sha256sum").c_str(), 0755);
  // The append is done before the real tool starts, so the digest itself is computed without
  // trouble. It is the comparison after hashing that must notice the longer file and hold the
  // digest back.
  auto got = sftp_remote_sha256(server.slot, path, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kSha256ChangedText);
}

}  // namespace
}  // namespace tw::sftp
