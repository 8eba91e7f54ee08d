// TAR archives on the server against a real OpenSSH server on loopback: the helper script run
// over the exec channel on archives made by Python's tarfile module, and the preview, pack and
// unpack operations with their checks and messages. A second server runs with a PATH of a
// scratch folder, so that a test can take Python away or put a stand-in there.
#include "core/sftp/server_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/io_kind.h"
#include "base/json.h"
#include "core/sftp/remote_exec.h"
#include "core/sftp/remote_hash.h"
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

// What the tree under `root` holds: each path (relative, '/'-joined) with "/" for a folder or
// the file's bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
  // The map is sorted by path, so two trees compare with == whatever order the directory walk
  // gives.
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // Paths are taken relative to the root so that trees in different places can match: "src/big"
    // and "unpacked/big" both become "big".
    const std::string rel = stdfs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "/" : tw::testing::read_text(e.path());
  }
  return out;
}

// The names in `folder` that begin with ".tw-archive-" (proof files, staging folders).
std::vector<std::string> leftovers(const std::string& folder) {
  // Looks only at direct children, which is enough because the helper creates its staging folder,
  // and expects the proof file, right beside the destination.
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".tw-archive-"))
      out.push_back(e.path().filename());
  return out;
}

// The source description of a local path as the program gives it.
json spec_of(const std::string& path) {
  // Zero-initialised because the result of lstat is not checked: for a missing path the mode stays
  // 0, the regular-file test below fails and the samples stay empty. lstat describes a link
  // itself, as the helper's own stat calls do.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Stays empty for a folder; the helper compares samples only for regular files and checks a
  // folder by its stamp alone.
  json samples = json::array();
  if (S_ISREG(st.st_mode)) {
    const std::string bytes = tw::testing::read_text(path);
    samples.push_back(sha256_hex(bytes.substr(0, 4096)));
    // Must cut the file as samples() in the helper does. A file of 4096 bytes has one sample; one
    // of 5000 bytes has two that overlap, bytes 0 to 4095 and 904 to 4999.
    if (bytes.size() > 4096) samples.push_back(sha256_hex(bytes.substr(bytes.size() - 4096)));
  }
  // The helper compares the stamp as a list, so the order size, modification time, mode, user,
  // group is part of the contract. The time is in whole seconds, as check_stamp divides its
  // nanoseconds down to seconds before comparing.
  return json{{"path", path},
              {"stamp", json::array({std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec),
                                     st.st_mode, st.st_uid, st.st_gid})},
              {"samples", samples}};
}

// Archives made by Python's tarfile module in the folder given as the first argument.
constexpr const char* kMakeArchives = R"py(
import io, os, sys, tarfile
os.chdir(sys.argv[1])
def member(tar, name, data=b'', kind=tarfile.REGTYPE, link=''):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if data else None)
def make(file, members, fmt=tarfile.PAX_FORMAT):
    with tarfile.open(file, 'w', format=fmt) as tar:
        for m in members:
            member(tar, *m)
make('one.tar', [('d', b'', tarfile.DIRTYPE), ('d/f.txt', b'hello')])
make('long.tar', [('n' * 200 + '/f', b'x')], tarfile.GNU_FORMAT)
make('folder_after.tar', [('d/f', b'x'), ('d', b'', tarfile.DIRTYPE)])
make('symlink.tar', [('l', b'', tarfile.SYMTYPE, '/etc/passwd')])
make('hardlink.tar', [('f', b'x'), ('h', b'', tarfile.LNKTYPE, 'f')])
make('fifo.tar', [('p', b'', tarfile.FIFOTYPE)])
make('dotdot.tar', [('a/../../b', b'x')])
make('absolute.tar', [('/tmp/b', b'x')])
make('device_name.tar', [('aux.txt', b'x')])
make('backslash.tar', [('a\\b', b'x')])
make('twice.tar', [('f', b'x'), ('f', b'y')])
make('file_as_parent.tar', [('f', b'x'), ('f/g', b'y')])
open('empty.tar', 'wb').write(b'\0' * 1024)
one = open('one.tar', 'rb').read()
open('trailing_byte.tar', 'wb').write(one + b'\1')
open('many_zeros.tar', 'wb').write(one + b'\0' * (16 * 1024 * 1024))
open('truncated.tar', 'wb').write(one[:700])
)py";

// One server, one pooled connection to it, and the slot the operations use.
class Server {
 public:
  explicit Server(SshdOptions options = {}) : sshd(std::move(options)) {}

  // Kept out of the constructor because ASSERT_* leaves a function by a plain return. For the same
  // reason callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null
  // slot.
  void connect() {
    ASSERT_TRUE(sshd.ready());
    auto o = ssh_client_defaults(store.path() + "/known_hosts",
                                 std::make_shared<KeyCredentials>(sshd.make_user_key("ed25519")));
    // With the config path and the agent socket cleared, the login rests on the key made above and
    // not on the SSH settings of whoever runs the tests.
    o.ssh_config_path.reset();
    o.agent_socket.reset();
    protocol = std::make_shared<SftpProtocol>(std::move(o));
    key = {sshd.user(), "127.0.0.1", sshd.port(), vpath::RemoteKind::Sftp};
    connection = pool.connection(key, protocol);
    // The context keeps only a pointer to the asker, so the asker is declared first and outlives
    // it.
    OnceAsker asker;
    fs::OpContext ctx;
    ctx.asker = &asker;
    // Acquiring a lease here brings a connection or login problem to light during set-up, with its
    // message, before any test body runs.
    auto lease = connection->acquire(ctx);
    ASSERT_TRUE(lease) << lease.error().message;
    // Set last, after every assertion, so a non-null slot means that a lease was obtained once.
    slot = std::make_shared<const SftpSlot>(SftpSlot{connection, TimeLimit::of_seconds(30)});
  }

  // The helper's exit status and output for `request`, run over the exec channel.
  ExecOutcome helper(const json& request) {
    // Stays in scope until the run below has ended, because the request uses the session that
    // belongs to it.
    auto held = sftp_get_or_connect(slot, CancelToken());
    EXPECT_TRUE(held);
    // ASSERT_* cannot be used in a function that returns a value. The failure is recorded by
    // EXPECT_TRUE, and 9999 is a status that no test here expects, so the caller's own check fails
    // as well.
    if (!held) return {9999, ""};
    // The script goes into the command and the JSON request to its standard input. The limit of 10
    // seconds here is shorter than the 60 seconds of the blocking wait below, so a stuck helper
    // should end by the inner limit first.
    ExecRequest r{python_command(server_tar_helper()), to_json_text(request),
                  TimeLimit::of_seconds(10), (*held)->session(), kTarMaxOutputBytes};
    auto got = sftp_block_on<ExecResult>(ssh_exec_run(std::move(r)), TimeLimit::of_seconds(60));
    // Two things can be wrong: the wait produced something other than an ExecResult, or the result
    // holds an error. A helper that exits with a code such as 46 is neither; its status is
    // returned for the test to judge.
    auto* run = std::get_if<ExecResult>(&got);
    if (!run || !*run) {
      ADD_FAILURE() << "the helper did not run";
      return {9999, ""};
    }
    return **run;
  }

  // The server runs on loopback and sees the same file system, so one path serves both to prepare
  // files locally and to name them in requests.
  std::string file(const std::string& name) const { return files.path() + "/" + name; }

  // Members are destroyed in reverse order: slot, connection, pool and protocol go before the
  // server, and the server goes before the two scratch folders. Keep this order when adding
  // members.
  tw::testing::TempDir store;
  tw::testing::TempDir files;
  SshdFixture sshd;
  std::shared_ptr<SftpProtocol> protocol;
  vpath::RemoteKey key;
  fs::ConnectionPool pool;
  fs::ConnectionPtr connection;
  SftpSlotPtr slot;
};

// Inherits from Server so that test bodies can use slot, file() and helper() directly. GoogleTest
// builds a new fixture object for each test, so no test sees another's server or files.
class ServerArchiveTest : public ::testing::Test, protected Server {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect()); }

  // Separate from SetUp because several tests build their own trees and do not need the archives.
  void make_archives() {
    // With "-c" the first argument after the code is sys.argv[1], the folder the script changes
    // into, so the archives land where file() looks for them.
    ASSERT_TRUE(testing::run_tool("/usr/bin/python3", {"-c", kMakeArchives, files.path()}));
  }
  // Carries no destination, nonce or version, since the helper answers a preview before it reads
  // those. The archive is described at the time of the call, so a change to it between this call
  // and the run gives a refusal.
  json preview_request(const std::string& archive, bool gzip = false) {
    return json{
        {"operation", "preview"}, {"gzip", gzip}, {"sources", json::array({spec_of(archive)})}};
  }
};

// --- the helper over the exec channel ---------------------------------------------------------

TEST_F(ServerArchiveTest, HelperPreviewsWellFormedArchives) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  struct Case {
    const char* archive;
    std::uint64_t count, bytes;
    std::vector<std::string> entries;
  };
  // Shows what counts as a member. The long name in long.tar arrives in an extension header that
  // read_tar folds into the next member, so the count is 1, and its parent folder, known only from
  // the path, is not counted. In folder_after.tar "d" is first noted as a mere parent of "d/f",
  // and its own entry later is still accepted, giving 2 members but 1 byte.
  const Case cases[] = {
      {"empty.tar", 0, 0, {}},
      {"one.tar", 2, 5, {"d", "d/f.txt"}},
      {"long.tar", 1, 1, {std::string(200, 'n') + "/f"}},
      {"folder_after.tar", 2, 1, {"d/f", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const ExecOutcome got = helper(preview_request(file(c.archive)));
    // The output is printed on failure because a refusing helper writes nothing there; any text is
    // then a clue to what ran instead.
    ASSERT_EQ(got.exit_status, 0u) << got.output;
    auto preview = server_tar_parse_preview(got.output);
    ASSERT_TRUE(preview) << got.output;
    EXPECT_EQ(preview->count, c.count);
    EXPECT_EQ(preview->bytes, c.bytes);
    EXPECT_EQ(preview->entries, c.entries);
  }
}

TEST_F(ServerArchiveTest, HelperRefusesMembersAndShapesItCannotUnpackSafely) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  // The first three fail on the member type. The next five fail in name(): ".." as a component, an
  // empty first component from the leading slash, "aux" with an extension, and a backslash all
  // break its rules. A second "f" is found in the table of known paths, and "f/g" is refused
  // because its prefix "f" is recorded as a file.
  for (const char* archive :
       {"symlink.tar", "hardlink.tar", "fifo.tar", "dotdot.tar", "absolute.tar", "device_name.tar",
        "backslash.tar", "twice.tar", "file_as_parent.tar", "trailing_byte.tar", "many_zeros.tar",
        "truncated.tar"}) {
    SCOPED_TRACE(archive);
    // The last three archives fail outside the member rules. After the two closing zero blocks
    // only zeros may follow, so a byte of 1 is refused, and so is a zero tail of 16 MiB or more.
    // Cut to 700 bytes, the archive has one whole header of 512 bytes and 188 bytes of the next,
    // which read_exact rejects.
    const ExecOutcome got = helper(preview_request(file(archive)));
    EXPECT_EQ(got.exit_status, 46u);
    // The reply is written only after process() has returned, so a refusal leaves no partial
    // answer.
    EXPECT_EQ(got.output, "");
  }
}

TEST_F(ServerArchiveTest, HelperRefusesADescriptionOfAnotherFile) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  json request = preview_request(file("one.tar"));
  // A well-shaped digest that is not the file's: the stamp still matches, so the refusal comes
  // from the comparison of samples.
  request["sources"][0]["samples"][0] = std::string(64, '0');
  EXPECT_EQ(helper(request).exit_status, 44u);
  // Each case starts from a fresh request, so exactly one field is wrong at a time.
  request = preview_request(file("one.tar"));
  // Field 0 of the stamp is the size. The stamp is compared before any content is read, so the
  // correct samples do not help.
  request["sources"][0]["stamp"][0] = 1;
  EXPECT_EQ(helper(request).exit_status, 44u);
  request = preview_request(file("one.tar"));
  // Names the same file, but normalising the folder part would drop the "/.", and
  // absolute_directory accepts only a path that normalising leaves unchanged.
  request["sources"][0]["path"] = files.path() + "/./one.tar";
  EXPECT_EQ(helper(request).exit_status, 44u) << "not in normal form";
}

// The proof must hold exactly the nonce: the helper publishes nothing otherwise.
TEST_F(ServerArchiveTest, HelperChecksTheProofFile) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  // Fits the form the helper demands, 32 lowercase hexadecimal digits.
  const std::string nonce(32, 'a');
  const std::string proof = file(".tw-archive-" + nonce + ".proof");
  json request = preview_request(file("one.tar"));
  // An unpack request is the preview request plus a version, a destination and a nonce.
  request["operation"] = "unpack";
  // The unpack recomputes this version and must arrive at the same value. That works because the
  // identity in it leaves out the access time, so reading the archive does not alter it. Should
  // the preview fail, value_or supplies an empty version and the unpack below is refused instead
  // of the test crashing.
  request["version"] = server_tar_parse_preview(helper(preview_request(file("one.tar"))).output)
                           .value_or(TarPreview{})
                           .version;
  request["destination"] = file("out");
  request["nonce"] = nonce;
  // One byte too long: the helper reads up to 33 bytes, so it sees the newline and the comparison
  // with the 32-byte nonce fails. Reading only 32 would let this file pass.
  tw::testing::write_text(proof, nonce + "\n");
  EXPECT_EQ(helper(request).exit_status, 44u);
  EXPECT_FALSE(stdfs::exists(file("out")));
  ::unlink(proof.c_str());
  // The missing file surfaces as an OSError from stat, which main turns into 50; 44 is kept for a
  // proof that exists but does not match.
  EXPECT_EQ(helper(request).exit_status, 50u) << "no proof file";
  tw::testing::write_text(proof, nonce);
  // An uppercase digit breaks the nonce's form. That is checked before the destination folder is
  // opened, so the valid proof file lying there plays no part.
  request["nonce"] = "A" + nonce.substr(1);
  EXPECT_EQ(helper(request).exit_status, 47u) << "malformed nonce";
  request["nonce"] = nonce;
  const ExecOutcome got = helper(request);
  EXPECT_EQ(got.exit_status, 0u);
  // Compact separators and the closing newline make up the exact reply line.
  EXPECT_EQ(got.output, "{\"done\":true}\n");
  EXPECT_EQ(tw::testing::read_text(file("out/d/f.txt")), "hello");
  EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{".tw-archive-" + nonce + ".proof"})
      << "the staging folder is gone; the proof is the program's to remove";

  // A taken destination is refused before any work: "exists", even for an archive the work
  // would refuse, and what holds the name stays as it was.
  json taken = request;
  // The copy keeps the nonce whose proof file is still in place, so the request passes the proof
  // check and gets as far as the check of the destination name.
  taken["sources"][0] = spec_of(file("trailing_byte.tar"));
  taken["destination"] = file("one.tar");
  const std::string before = tw::testing::read_text(file("one.tar"));
  EXPECT_EQ(helper(taken).exit_status, 48u);
  EXPECT_EQ(tw::testing::read_text(file("one.tar")), before);
  EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{".tw-archive-" + nonce + ".proof"});
}

// --- the operations -----------------------------------------------------------------------------

TEST(ServerTarReplyTest, PreviewRepliesBreakingAnInvariantAreUnusable) {
  const std::string v64(64, 'a');
  // Makes n distinct names, e0, e1 and so on, so that a refused reply below fails because of the
  // number of entries and not their content.
  auto entries = [](std::size_t n) {
    json a = json::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back("e" + std::to_string(i));
    return a;
  };
  // An unknown member and white space after the object are tolerated.
  EXPECT_EQ(server_tar_parse_preview(R"({"count":2,"bytes":5,"entries":["d","d/f"],"version":")" +
                                     v64 + R"(","extra":1} )"),
            (TarPreview{2, 5, {"d", "d/f"}, v64}));
  // The array form carries the same four values by position: count, bytes, entries, version.
  // Uppercase hexadecimal digits are accepted and kept as they came.
  EXPECT_EQ(server_tar_parse_preview(R"([3,0,[],")" + std::string(64, 'F') + R"("])"),
            (TarPreview{3, 0, {}, std::string(64, 'F')}));
  // Each reply breaks one rule. In order: 101 entries even though the count agrees, more entries
  // than members, a version of 63 digits, a version with a non-hexadecimal letter, a negative
  // count, no count, a repeated key, text after the object, an entry that is not a string, an
  // array without its version, and no reply at all.
  const std::string unusable[] = {
      json{{"count", 101}, {"bytes", 0}, {"entries", entries(101)}, {"version", v64}}.dump(),
      json{{"count", 1}, {"bytes", 0}, {"entries", entries(2)}, {"version", v64}}.dump(),
      json{{"count", 0}, {"bytes", 0}, {"entries", json::array()}, {"version", v64.substr(1)}}
          .dump(),
      json{
          {"count", 0}, {"bytes", 0}, {"entries", json::array()}, {"version", std::string(64, 'g')}}
          .dump(),
      json{{"count", -1}, {"bytes", 0}, {"entries", json::array()}, {"version", v64}}.dump(),
      json{{"bytes", 0}, {"entries", json::array()}, {"version", v64}}.dump(),
      R"({"count":0,"count":0,"bytes":0,"entries":[],"version":")" + v64 + "\"}",
      R"({"count":0,"bytes":0,"entries":[],"version":")" + v64 + "\"} x",
      R"({"count":0,"bytes":0,"entries":[1],"version":")" + v64 + "\"}",
      "[0,0,[]]",
      "",
  };
  for (const std::string& reply : unusable) EXPECT_FALSE(server_tar_parse_preview(reply)) << reply;
}

TEST(ServerTarReplyTest, ArchiveNamesFollowTheCompressionSetting) {
  // The ending is compared without regard to case. With compression it must be .tgz or .tar.gz,
  // without it .tar; a file called just "tar" has no ending and is refused.
  EXPECT_TRUE(server_tar_name_ok("/a/x.TGZ", true));
  EXPECT_TRUE(server_tar_name_ok("/a/x.Tar.Gz", true));
  EXPECT_TRUE(server_tar_name_ok("/a/x.TAR", false));
  EXPECT_FALSE(server_tar_name_ok("/a/x.tar", true));
  EXPECT_FALSE(server_tar_name_ok("/a/x.tgz", false));
  EXPECT_FALSE(server_tar_name_ok("/a/x.tar.gz", false));
  EXPECT_FALSE(server_tar_name_ok("/a/tar", false));
}

TEST(ServerTarReplyTest, ExitCodesMapToTheirMessages) {
  struct Case {
    std::uint32_t code;
    bool preview;
    std::string_view text;
  };
  // Code 49 is the one whose text depends on the operation: a preview changes nothing, so no
  // outcome can be in doubt, whereas a pack or unpack may have been published. Codes outside the
  // helper's own, such as 1 or a shell's 127 for a command not found, count as unsupported.
  const Case cases[] = {
      {44, true, kTarNotSameText},     {45, false, kTarChangedText},
      {46, true, kTarFormatText},      {48, false, kTarExistsText},
      {49, true, kTarUnsupportedText}, {49, false, kTarUnconfirmedText},
      {50, false, kTarIoText},         {47, false, kTarUnsupportedText},
      {1, true, kTarUnsupportedText},  {127, false, kTarUnsupportedText},
  };
  for (const Case& c : cases) {
    auto e = server_tar_exit_error(c.code, c.preview);
    ASSERT_TRUE(e) << c.code;
    EXPECT_EQ(e->message, c.text) << c.code;
    // Only a taken name has its own kind, so a caller can recognise it without comparing message
    // texts.
    EXPECT_EQ(e->kind, c.code == 48 ? io_kind::kAlreadyExists : io_kind::kOther);
  }
  // Status 0 yields no error; whether the output is usable is a separate question for the reply
  // parser.
  EXPECT_FALSE(server_tar_exit_error(0, true));
}

// Pack a folder and a file whose names need quoting in a shell, preview the archive, unpack it,
// and find the same tree; plain and compressed.
TEST_F(ServerArchiveTest, PackPreviewAndUnpackRoundTrip) {
  const std::string src = file("src");
  // The names hold a space, an apostrophe and a leading dash, which would be split, end a
  // quotation or pass for an option if they reached a command line unquoted.
  stdfs::create_directories(src + "/a b/it's/-rf");
  tw::testing::write_text(src + "/a b/it's/-rf/x y.txt", "inner");
  tw::testing::write_text(src + "/a b/--help", "");
  // Larger than 4096 bytes, so its description carries two samples. The empty file above covers
  // the other end, a member with no content.
  tw::testing::write_text(src + "/big", tw::testing::random_bytes(300000, 7));
  // Lies in the source folder but is not named as a source, so it must not turn up in the archive.
  tw::testing::write_text(src + "/other", "not packed");
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    // Each round uses its own archive and destination, because a name left over from the first
    // round would be refused as taken.
    const std::string archive = file(gzip ? "out.tgz" : "out.tar");
    const std::string dest = file(gzip ? "unpacked-gz" : "unpacked");
    ASSERT_TRUE(sftp_server_tar_pack(slot, src, {src + "/a b", src + "/big"}, archive, gzip, {}));
    auto preview = sftp_server_tar_preview(slot, archive, gzip, {});
    ASSERT_TRUE(preview) << preview.error().message;
    // Four entries come from below "a b" plus "a b" itself, and "big" makes six. The bytes are 5
    // for "inner", 0 for "--help" and 300000 for "big".
    EXPECT_EQ(preview->count, 6u);
    EXPECT_EQ(preview->bytes, 300005u);
    std::vector<std::string> entries = preview->entries;  // children come in listing order
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"a b", "a b/--help", "a b/it's", "a b/it's/-rf",
                                                 "a b/it's/-rf/x y.txt", "big"}));
    // Passes on the version from the preview, which ties the unpack to the archive state that was
    // shown.
    auto unpacked = sftp_server_tar_unpack(slot, archive, dest, gzip, preview->version, {});
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    auto want = tree_of(src);
    want.erase("other");
    EXPECT_EQ(tree_of(dest), want);
    // Unlike a direct run of the helper, the operations also remove the proof file, so nothing
    // with the prefix may remain.
    EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{});
  }
}

TEST_F(ServerArchiveTest, NamesWindowsCannotHoldRefuseThePack) {
  // One name for each kind of rule: a control character, two characters from the forbidden set,
  // and a trailing dot. The server's file system can hold all of them, so the refusal comes from
  // the helper's name check.
  for (const char* name : {"new\nline", "a:b", "quote\"d", "trailing."}) {
    SCOPED_TRACE(name);
    const std::string src = file("src");
    // Clears the name of the previous round, which would otherwise cause the refusal again and
    // hide a name that is wrongly accepted.
    stdfs::remove_all(src);
    stdfs::create_directories(src + "/d");
    tw::testing::write_text(src + "/d/" + name, "x");
    auto got = sftp_server_tar_pack(slot, src, {src + "/d"}, file("out.tar"), false, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, kTarFormatText);
    EXPECT_FALSE(stdfs::exists(file("out.tar")));
    // The helper meets the bad name while it is already writing the archive in staging, so this
    // also covers the clean-up of a half-made output.
    EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{});
  }
}

TEST_F(ServerArchiveTest, HostileArchivesAreRefusedAndNothingIsUnpacked) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  for (const char* archive : {"dotdot.tar", "absolute.tar", "symlink.tar"}) {
    SCOPED_TRACE(archive);
    auto preview = sftp_server_tar_preview(slot, file(archive), false, {});
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message, kTarFormatText);
    // The unpack is tried without a successful preview, with a version of the right length.
    // read_tar refuses the member before the versions are compared, hence the format message and
    // not the one for a changed archive.
    auto unpacked =
        sftp_server_tar_unpack(slot, file(archive), file("out"), false, std::string(64, '0'), {});
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message, kTarFormatText);
    EXPECT_FALSE(stdfs::exists(file("out")));
    EXPECT_FALSE(stdfs::exists(files.path() + "/../b"));
    EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{});
  }
}

TEST_F(ServerArchiveTest, ArgumentsAreRefusedBeforeTheServerIsAsked) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  const std::string src = file("src");
  stdfs::create_directories(src + "/d");
  // These files are not created; the number of sources alone must be enough for the refusal.
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i) many.push_back(src + "/f" + std::to_string(i));
  struct Case {
    const char* what;
    Result<void> got;
  };
  // The calls run while the array is being built, one after the other, and the loop below only
  // looks at their results. Except for the wrong argument named in its label, each call is meant
  // to be acceptable.
  Case cases[] = {
      {"tar with gzip", sftp_server_tar_pack(slot, src, {src + "/d"}, file("x.tar"), true, {})},
      {"65 sources", sftp_server_tar_pack(slot, src, many, file("x.tar"), false, {})},
      {"no source", sftp_server_tar_pack(slot, src, {}, file("x.tar"), false, {})},
      {"outside the folder",
       sftp_server_tar_pack(slot, src, {file("one.tar")}, file("x.tar"), false, {})},
      {"destination inside a source",
       sftp_server_tar_pack(slot, src, {src + "/d"}, src + "/d/x.tar", false, {})},
      {"short version",
       sftp_server_tar_unpack(slot, file("one.tar"), file("o"), false, std::string(63, 'a'), {})},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().message, kTarFormatText) << c.what;
  }
  // The file is a valid archive, but a .tar name does not go with compression switched on.
  auto preview = sftp_server_tar_preview(slot, file("one.tar"), true, {});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message, kTarFormatText);
  // No proof file remains from any of the refused calls.
  EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{});
}

TEST_F(ServerArchiveTest, PathsThroughALinkAreNotTheSame) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  // The link points at the folder that contains it, so "link/one.tar" is the very same file as
  // "one.tar" and only the way to it differs.
  stdfs::create_directory_symlink(files.path(), file("link"));
  auto preview = sftp_server_tar_preview(slot, file("link/one.tar"), false, {});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message, kTarNotSameText);
}

TEST_F(ServerArchiveTest, TakenDestinationIsRefusedAndLeavesNoProof) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  stdfs::create_directory(file("src"));
  tw::testing::write_text(file("src/f"), "x");
  // Known content, so that the check below can tell an untouched file from one that was replaced.
  tw::testing::write_text(file("taken.tar"), "old");
  auto got = sftp_server_tar_pack(slot, file("src"), {file("src/f")}, file("taken.tar"), false, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kTarExistsText);
  EXPECT_TRUE(got.error().is(io_kind::kAlreadyExists));
  EXPECT_EQ(tw::testing::read_text(file("taken.tar")), "old");
  EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{});
}

TEST_F(ServerArchiveTest, ArchiveTouchedAfterThePreviewIsNotUnpacked) {
  ASSERT_NO_FATAL_FAILURE(make_archives());
  // The version covers the status-change time in nanoseconds, which is what the chmod calls below
  // alter. Size, modification time and content stay the same, and the mode ends at 0644.
  auto preview = sftp_server_tar_preview(slot, file("one.tar"), false, {});
  ASSERT_TRUE(preview) << preview.error().message;
  ::chmod(file("one.tar").c_str(), 0640);  // only the status-change time moves
  ::chmod(file("one.tar").c_str(), 0644);
  // File times move in steps of the kernel's clock, so changes made in quick succession may share
  // one. The second pair of calls after this pause gets a later time.
  std::this_thread::sleep_for(10ms);
  ::chmod(file("one.tar").c_str(), 0640);
  ::chmod(file("one.tar").c_str(), 0644);
  // The helper learns the version only after reading the whole archive, so by then the members
  // have been written to staging. The mismatch stops it before the rename, which is why "out" must
  // not exist afterwards.
  auto got =
      sftp_server_tar_unpack(slot, file("one.tar"), file("out"), false, preview->version, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kTarChangedText);
  EXPECT_FALSE(stdfs::exists(file("out")));
  EXPECT_EQ(leftovers(files.path()), std::vector<std::string>{});
}

// --- a server with a PATH of the test's choosing ----------------------------------------------

std::string make_bin(const std::string& dir) {
  for (const char* tool : {"sh", "sleep", "touch"}) {
    std::string found;
    // The output ends in a newline, which is stripped below; left in, it would become part of the
    // link's target.
    testing::run_tool("/bin/sh", {"-c", std::string("command -v ") + tool}, &found);
    while (!found.empty() && found.back() == '\n') found.pop_back();
    stdfs::create_symlink(found, dir + "/" + tool);
  }
  return dir;
}

SshdOptions restricted_path(const std::string& bin) {
  SshdOptions o;
  // HOME too: the login shell's start-up files could put other folders before it on the PATH.
  o.extra_config.push_back("SetEnv PATH=" + bin + " HOME=" + bin);
  return o;
}

class RestrictedArchiveTest : public ::testing::Test {
 protected:
  RestrictedArchiveTest() : server(restricted_path(make_bin(bin.path()))) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(server.connect());
    stdfs::create_directory(server.file("src"));
    tw::testing::write_text(server.file("src/f"), "x");
    // Runs in the test process by absolute path, so the archives exist even though the server's
    // PATH has no Python. A failed preview is then not due to a missing archive.
    ASSERT_TRUE(testing::run_tool("/usr/bin/python3", {"-c", kMakeArchives, server.files.path()}));
  }
  // A stand-in Python that marks its start and then waits.
  void slow_python() {
    // The marker file tells the test that the helper is running. exec puts sleep in the shell's
    // place, and its 30 seconds are far longer than the test is willing to wait.
    tw::testing::write_text(bin.path() + "/python3",
                            "#!/bin/sh\ntouch '" + bin.path() + "/started'\nexec sleep 30\n");
    ::chmod((bin.path() + "/python3").c_str(), 0755);
  }
  // The marker is written by the server's process but read directly, as both share the file
  // system.
  bool started() const { return stdfs::exists(bin.path() + "/started"); }
  // Must stay declared before the server: the constructor fills this folder and passes its path on
  // while it initialises the server.
  tw::testing::TempDir bin;
  Server server;
};

TEST_F(RestrictedArchiveTest, MissingPythonIsUnsupported) {
  auto preview = sftp_server_tar_preview(server.slot, server.file("one.tar"), false, {});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message, kTarUnsupportedText);
  auto pack = sftp_server_tar_pack(server.slot, server.file("src"), {server.file("src/f")},
                                   server.file("x.tar"), false, {});
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().message, kTarUnsupportedText);
  // The pack must leave no proof file behind even though its helper could not start.
  EXPECT_EQ(leftovers(server.files.path()), std::vector<std::string>{});
}

// A cancel while the helper runs: a preview reports the cancel, a pack that it cannot tell
// whether the archive was made; the proof file is removed either way.
TEST_F(RestrictedArchiveTest, CancelWhileTheHelperRuns) {
  slow_python();
  // Raises the token once the helper has started on the server.
  auto cancel_once_started = [&](CancelSource& cancel) {
    // The jthread's destructor requests a stop and then joins, so the loop ends even if the helper
    // does not start. The thread refers to the cancel source, which must therefore be declared
    // before it, as both uses below do.
    return std::jthread([&](std::stop_token done) {
      while (!done.stop_requested() && !started())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancel.cancel();
    });
  };
  const auto begin = std::chrono::steady_clock::now();
  CancelSource preview_cancel;
  auto preview_watch = cancel_once_started(preview_cancel);
  auto preview =
      sftp_server_tar_preview(server.slot, server.file("one.tar"), false, preview_cancel.token());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  ASSERT_FALSE(preview);
  EXPECT_TRUE(is_cancelled(preview.error())) << preview.error().message;

  ::unlink((bin.path() + "/started").c_str());
  // The marker was deleted just above; left in place, it would make the second watcher cancel at
  // once, perhaps before the pack's helper had started.
  CancelSource pack_cancel;
  auto pack_watch = cancel_once_started(pack_cancel);
  auto pack = sftp_server_tar_pack(server.slot, server.file("src"), {server.file("src/f")},
                                   server.file("x.tar"), false, pack_cancel.token());
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().message, kTarUnconfirmedText);
  EXPECT_FALSE(stdfs::exists(server.file("x.tar")));
  EXPECT_EQ(leftovers(server.files.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tw::sftp
