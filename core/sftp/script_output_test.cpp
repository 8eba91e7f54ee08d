// The readers of the server scripts' output, and the pure pieces the server-side tools build
// their requests and answers from.
#include "core/sftp/script_output.h"

#include <gtest/gtest.h>

#include "base/io_kind.h"
#include "core/sftp/permissions.h"
#include "core/sftp/remote_exec.h"
#include "core/sftp/remote_hash.h"
#include "core/sftp/space.h"

namespace tw::sftp {
namespace {

const std::string kHex(64, 'a');
// The SHA-256 of empty input, in upper case here and in lower case as kLower. Rows that feed this
// form and expect the other show that the digits are folded, not merely copied.
const std::string kUpper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
const std::string kLower = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// An accepted line is 64 digits plus four bytes, 68 in all. Most bad rows break a single rule, so
// a failing row points at the check that was lost.
TEST(Sha256Line, AcceptsOnlyTheToolsLineForStandardInput) {
  struct Case {
    std::string output;
    std::optional<std::string> digest;
  } cases[] = {
      {kUpper + "  -\n", kLower},
      {kLower + " *-\n", kLower},
      {kUpper + "  -\r\n", std::nullopt},                   // 69 bytes
      {kLower + "  -", std::nullopt},                       // 67 bytes, no line feed
      {kLower + "  x\n", std::nullopt},                     // a file name, not standard input
      {kLower.substr(0, 63) + "g  -\n", std::nullopt},      // not hex
      {kLower + "  -\n" + kLower + "  -\n", std::nullopt},  // two lines
      {std::string(64, '\xff') + "  -\n", std::nullopt},    // not UTF-8
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_sha256_line(c.output);
    // An empty digest marks a row that must fail. The ASSERT forms stop the test before a value or
    // an error is read from a result that does not hold one.
    if (c.digest) {
      ASSERT_TRUE(got) << c.output;
      EXPECT_EQ(*got, *c.digest);
    } else {
      ASSERT_FALSE(got) << c.output;
      EXPECT_EQ(got.error().message, kSha256QueryFailedText);
    }
  }
}

TEST(RequestedIds, DropsTheUnknownMarkerAndRepeats) {
  const std::vector<std::uint32_t> ids{7, 7, kUnknownId, 3};
  EXPECT_EQ(requested_id_set(ids), (std::set<std::uint32_t>{3, 7}));
}

TEST(AccountLines, UsesOnlyWellFormedLinesOfRequestedIds) {
  // The two sets differ on purpose: 1000 is in both, 0 only among users and 5 only among groups. A
  // lookup that mixed them up would accept "g 0" or "u 5". 4294967294 is the largest id below the
  // unknown marker.
  const std::set<std::uint32_t> users{0, 1000, 4294967294u};
  const std::set<std::uint32_t> groups{1000, 5};
  struct Case {
    std::string what, output;
    AccountNames names;
  } cases[] = {
      {"a user", "u\t1000\tsvc1\n", {{{1000, "svc1"}}, {}}},
      {"last line without a line feed", "g\t5\tstaff", {{}, {{5, "staff"}}}},
      {"plus sign", "u\t+0\troot\n", {{{0, "root"}}, {}}},
      {"empty name", "u\t1000\t\n", {{{1000, ""}}, {}}},
      {"first line of an id wins", "g\t1000\tfirst\ng\t1000\tsecond\n", {{}, {{1000, "first"}}}},
      {"kind and id kept apart", "g\t0\twheel\nu\t5\tx\n", {}},
      {"id beyond 32 bits", "u\t4294967296\tbig\n", {}},
      {"negative id", "u\t-1\tz\n", {}},
      {"sign alone", "u\t+\tz\n", {}},
      {"another kind", "x\t1\ty\nU\t1000\ty\n", {}},
      {"one tab only", "u\t1000\n", {}},
      {"tab in the name", "u\t1000\tan\tother\n", {}},
      {"carriage return", "u\t1000\tsvc1\r\n", {}},
      {"C1 control", "u\t1000\tna\xc2\x85me\n", {}},
      {"not UTF-8", "u\t1000\t\xff\n", {}},
      {"name of 129 bytes", "u\t1000\t" + std::string(129, 'n') + "\n", {}},
      {"name of 128 bytes",
       "u\t1000\t" + std::string(128, 'n') + "\n",
       {{{1000, std::string(128, 'n')}}, {}}},
      {"bad line among good ones",
       "u\t1000\tx\ty\nu\t4294967294\tnobody\n",
       {{{4294967294u, "nobody"}}, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_account_lines(c.output, users, groups), c.names) << c.what;
}

TEST(ShellQuoting, EveryScriptReachesTheShellAsOneWord) {
  // Inside single quotes a shell has no escape, so each quote of the script becomes four
  // characters: close, backslash, quote, reopen. A script that ends in a quote therefore ends in
  // '\''', the last one closing the whole word.
  EXPECT_EQ(sh_command("echo 'a b'"), "sh -c 'echo '\\''a b'\\'''");
  EXPECT_EQ(python_command("print('x')"), "python3 -I -c 'print('\\''x'\\'')'");
  EXPECT_EQ(shell_single_quoted(""), "''");
}

TEST(RemoteStamp, TextIsWhatStatPrints) {
  // The mode is printed in hexadecimal and the other numbers in decimal: octal 0100644 is 0x8000 +
  // 0x1a4, hence 81a4.
  EXPECT_EQ(remote_stamp_text({5000, 1700000000, 0100644, 1000, 100}),
            "5000 1700000000 81a4 1000 100");
  FileAttrs a;
  a.size = 1;
  a.uid = 2;
  a.gid = 3;
  a.permissions = 0100600;
  a.mtime = 4;
  EXPECT_TRUE(remote_stamp_of(a).second);
  FileAttrs sizeless = a;
  sizeless.size.reset();
  EXPECT_FALSE(remote_stamp_of(sizeless).second);
  // Pointers to members let one loop clear one attribute at a time from a complete set, so each of
  // the four is shown to be needed by itself.
  for (auto cut : {&FileAttrs::uid, &FileAttrs::gid, &FileAttrs::permissions, &FileAttrs::mtime}) {
    FileAttrs b = a;
    b.*cut = std::nullopt;
    EXPECT_FALSE(remote_stamp_of(b).second);
  }
  FileAttrs link = a;
  // Every attribute is present here; only the type bits, those of a symbolic link, make the stamp
  // unusable.
  link.permissions = 0120777;
  EXPECT_FALSE(remote_stamp_of(link).second);
}

// The limit counts the leading slash: 1 + 4095 bytes pass and 1 + 4096 do not. Bytes c2 9f are
// valid UTF-8 for a C1 control character, whereas a lone ff is not UTF-8 at all.
TEST(RemoteStamp, CanonicalPathMustFitOneLine) {
  struct Case {
    std::string path;
    bool usable;
  } cases[] = {
      {"/srv/a b/it's", true},
      {"/" + std::string(4095, 'x'), true},
      {"/" + std::string(4096, 'x'), false},
      {"", false},
      {"relative", false},
      {"/a\nb", false},
      {"/a\x7f", false},
      {"/a\xc2\x9f", false},
      {"/a\xff", false},
      {"/\xe6\xaa\x94\xe6\xa1\x88", true},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_canonical_path(c.path), c.usable) << c.path;
}

TEST(RemoteStamp, Sha256OfSamples) {
  EXPECT_EQ(sha256_hex(""), kLower);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DiskSpace, FromTheServersNumbers) {
  StatVfs ok;
  ok.frsize = 4096;
  ok.blocks = 1000000;
  ok.bfree = 250000;
  ok.bavail = 200000;
  ok.flag = 1;
  auto got = disk_space_from(ok);
  ASSERT_TRUE(got);
  // In blocks of 4096 bytes: total 1000000, used 1000000 - 250000 = 750000, available 200000. The
  // used figure comes from bfree, not from the smaller bavail.
  EXPECT_EQ(*got, (SftpDiskSpace{4096000000ull, 3072000000ull, 819200000ull, true}));

  // Each copy breaks one rule: a zero block size, more available than free, more free than total,
  // and a total of 2^32 * 2^32 = 2^64 bytes, which no longer fits 64 bits. The last one zeroes its
  // free counts so that only the overflow can reject it.
  StatVfs zero = ok;
  zero.frsize = 0;
  StatVfs avail = ok;
  avail.bavail = ok.bfree + 1;
  StatVfs free = ok;
  free.bfree = ok.blocks + 1;
  StatVfs wide = ok;
  wide.frsize = 1ull << 32;
  wide.blocks = 1ull << 32;
  wide.bfree = wide.bavail = 0;
  for (const StatVfs& bad : {zero, avail, free, wide}) {
    auto e = disk_space_from(bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, kSpaceInvalidText);
    EXPECT_TRUE(e.error().is(io_kind::kInvalidData));
  }
}

TEST(Permissions, LsetstatBodyCarriesOnlyWhatChanges) {
  using namespace std::string_literals;
  // The body is the path length, the path, a flag word and the flagged values: 4 announces
  // permissions (0755 is 0x1ed), 2 the owner pair, 6 both, with the owner first. The s suffix
  // keeps the embedded zero bytes, at which a plain literal would be cut.
  EXPECT_EQ(lsetstat_request_data("/a", 0755, std::nullopt), "\0\0\0\x02/a\0\0\0\x04\0\0\x01\xed"s);
  EXPECT_EQ(lsetstat_request_data("/a", std::nullopt, std::pair{1u, 2u}),
            "\0\0\0\x02/a\0\0\0\x02\0\0\0\x01\0\0\0\x02"s);
  EXPECT_EQ(lsetstat_request_data("/a", 0700, std::pair{1u, 2u}),
            "\0\0\0\x02/a\0\0\0\x06\0\0\0\x01\0\0\0\x02\0\0\x01\xc0"s);
}

TEST(Permissions, ReadBackMustHoldWhatWasAsked) {
  SftpAttrs rec;
  rec.mode = 0640;
  rec.uid = 1000;
  rec.gid = 100;
  rec.editable = true;
  struct Case {
    SftpPermPatch patch;
    bool ok;
  } cases[] = {
      {{0640, std::nullopt, std::nullopt}, true},
      {{0644, std::nullopt, std::nullopt}, false},
      {{std::nullopt, 1000, 100}, true},
      {{std::nullopt, std::nullopt, 0}, false},
  };
  for (const auto& c : cases) {
    // The result is an optional error, so an empty one means success. Fields the patch leaves out
    // are not compared.
    auto e = check_permissions_applied(std::nullopt, rec, c.patch);
    EXPECT_EQ(!e, c.ok);
    if (e) {
      EXPECT_EQ(e->message, kPermDiffersText);
    }
  }
  // The mode matches the patch, yet a record that is not editable still yields an error.
  SftpAttrs link = rec;
  link.editable = false;
  EXPECT_TRUE(check_permissions_applied(std::nullopt, link, {0640, std::nullopt, std::nullopt}));
  // An error from the earlier step is passed on even when the values read back match the request.
  Error earlier("權限不足", std::string(io_kind::kPermissionDenied));
  EXPECT_EQ(check_permissions_applied(earlier, rec, {0640, {}, {}})->message, "權限不足");
}

}  // namespace
}  // namespace tw::sftp
