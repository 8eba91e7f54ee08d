/*
 * Checks the checksum routines on literal tables and on real files in temporary folders. Digests
 * and list files are compared with those of command-line tools run as child processes, so
 * sha256sum, md5sum, sha1sum, b3sum, cksfv and python3 have to be installed. The verification
 * tests go through a helper that records each settled entry in arrival order, which lets them
 * check both the order of events and the entries by index. Cancellation is raised either before a
 * call or from inside its item sink, to stop the work at a known point.
 */
#include "core/checksum/checksum.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::checksum {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Runs a tool in `dir` and answers its exit code and output.
std::pair<int, std::string> run_in(const std::string& dir, std::vector<std::string> args) {
  // Goes in front of the tool's name, so env changes to `dir` first and relative names in
  // arguments, output and list files count from there.
  args.insert(args.begin(), {"-C", dir});
  tw::testing::Child child("/usr/bin/env", args, tw::testing::environment_with({}));
  // Without an exit code after 30 seconds the answer is -1, which fails a check for 0.
  const auto code = child.wait(std::chrono::seconds(30));
  return {code.value_or(-1), child.output()};
}

// The tools print the digest first; when neither a blank nor a line break follows, find_first_of
// gives npos and the whole text is kept.
std::string first_word(const std::string& text) { return text.substr(0, text.find_first_of(" \n")); }

// Repeatable bytes: the same seed gives the same content in each run. Unsigned arithmetic wraps by
// definition, and the byte is taken from bit 16 up because the low bits of such a generator repeat
// after short periods.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(ChecksumKind, ByExtensionAndName) {
  struct Case {
    std::string_view name;
    std::optional<Algo> algo;
  };
  const Case cases[] = {
      {"a.sfv", Algo::Crc32},        {"a.MD5", Algo::Md5},       {"a.md5sum", Algo::Md5},
      {"a.sha1", Algo::Sha1},        {"a.Sha1Sum", Algo::Sha1},  {"a.sha256", Algo::Sha256},
      {"LIST.SHA256SUM", Algo::Sha256}, {".md5", std::nullopt},  {"list.txt", std::nullopt},
      {"noext", std::nullopt},       {"a.sha512", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checksum_kind_of_name(c.name), c.algo) << c.name;
  // Unlike extensions, algorithm names are matched exactly, so upper case is refused.
  EXPECT_EQ(algo_by_name("sha256"), Algo::Sha256);
  EXPECT_EQ(algo_by_name("SHA256"), std::nullopt);
  EXPECT_EQ(algo_by_name("crc32"), std::nullopt);
}

TEST(ParseChecksumLines, Forms) {
  const std::string sha(64, 'a');
  struct Case {
    std::string text;
    Algo algo;
    std::vector<ChecksumEntry> entries;
    std::uint64_t bad;
  };
  // The same tagged line appears twice: its 64 digits make an entry for SHA-256, but a bad line
  // for MD5, which wants 32. Comments and blank lines add to neither count.
  const Case cases[] = {
      {"D41D8CD98F00B204E9800998ECF8427E *empty.txt\n", Algo::Md5,
       {{"empty.txt", "d41d8cd98f00b204e9800998ecf8427e"}}, 0},
      {"SHA256 (a b.txt) = " + sha + "\n", Algo::Sha256, {{"a b.txt", sha}}, 0},
      {"SHA256 (a b.txt) = " + sha + "\n", Algo::Md5, {}, 1},
      {"my file.bin 1A2B3C4D\r\nfile.bin\r\n", Algo::Crc32, {{"my file.bin", "1a2b3c4d"}}, 1},
      {"# note\n; note\n\n   \n", Algo::Md5, {}, 0},
      // Two blanks (text mode), a BOM before the line, CR LF, a Windows separator.
      {"\xEF\xBB\xBF" + std::string(32, 'B') + "  sub\\x.txt\r\n", Algo::Md5,
       {{"sub/x.txt", std::string(32, 'b')}}, 0},
      {std::string(32, 'b') + " *\n", Algo::Md5, {}, 1},
      {std::string(31, 'b') + " x\n", Algo::Md5, {}, 1},
      {"1a2b3c4d\n", Algo::Crc32, {}, 1},
      {"; Generated\r\n", Algo::Crc32, {}, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_checksum_lines(c.text, c.algo);
    EXPECT_EQ(parsed.entries, c.entries) << c.text;
    EXPECT_EQ(parsed.bad_lines, c.bad) << c.text;
  }
}

TEST(ChecksumLine, WrittenForms) {
  // The digest goes in as lower case and must come out as upper case in an SFV line; the MD5 form
  // below keeps it as given.
  EXPECT_EQ(checksum_line(Algo::Crc32, "sub/a b.txt", "0000abcd"), "sub/a b.txt 0000ABCD\r\n");
  EXPECT_EQ(checksum_line(Algo::Md5, "sub/x", std::string(32, 'e')),
            std::string(32, 'e') + " *sub/x\n");
}

TEST(HashFileAll, EqualsTheStandardTools) {
  TempDir dir;
  const std::string big = dir / "big.bin";
  // Three full pieces of kReadPiece and a short fourth, so the digests have to carry their state
  // across piece boundaries and handle a partial last read.
  write_text(big, bytes_of((3 << 20) + 12345, 7));
  const std::string empty = dir / "empty";
  write_text(empty, "");
  for (const auto& path : {big, empty}) {
    std::uint64_t reported = 0;
    auto all = hash_file_all(
        path, [&](const HashProgress& p) { reported = p.bytes_total; }, CancelToken());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->sha256, first_word(run_in(dir.path(), {"sha256sum", path}).second));
    EXPECT_EQ(all->md5, first_word(run_in(dir.path(), {"md5sum", path}).second));
    EXPECT_EQ(all->sha1, first_word(run_in(dir.path(), {"sha1sum", path}).second));
    EXPECT_EQ(all->blake3, first_word(run_in(dir.path(), {"b3sum", "--no-names", path}).second));
    // zlib serves as the reference for CRC-32; '%08x' keeps leading zeros, which the eight-digit
    // result also has.
    const auto crc = run_in(dir.path(), {"python3", "-c",
                                         "import sys,zlib;print('%08x'%zlib.crc32(open(sys.argv[1],"
                                         "'rb').read()))",
                                         path});
    EXPECT_EQ(all->crc32, first_word(crc.second));
  }
  // No input leaves the CRC at zero, still written with all eight digits. The call also runs with
  // an empty sink and a default token.
  EXPECT_EQ(hash_file_all(empty, {}, {})->crc32, "00000000");
  // A folder has no bytes to hash and must give an error, not the digests of empty input.
  EXPECT_FALSE(hash_file_all(dir.path(), {}, {}));
  CancelSource raised;
  // Raised before the call. Here cancelling comes back as an error, whereas verification and
  // writing answer with a report whose `cancelled` is set.
  raised.cancel();
  auto cancelled = hash_file_all(big, {}, raised.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
}

struct Verified {
  Result<VerifyReport> report;
  std::vector<VerifyItem> events;
  // The settled entries by their index.
  std::vector<VerifyItem> by_index() const {
    // Sorts a copy, so `events` keeps the arrival order that the order checks need.
    std::vector<VerifyItem> items = events;
    std::ranges::sort(items, {}, &VerifyItem::index);
    return items;
  }
};

// `on_item` sees each settled entry as it comes (a test raises its cancel there).
Verified verify(const std::string& path, const CancelToken& cancel = {},
                const std::function<void(const VerifyItem&)>& on_item = {}) {
  // `v` must exist before the call, because the sink appends to its events while verification
  // runs; the error is a placeholder until the report is assigned.
  Verified v{std::unexpected(Error()), {}};
  v.report = verify_checksum_file(path, {}, cancel, [&](const VerifyItem& item) {
    // Recorded before the test's callback runs, so an item that triggers a cancel is still among
    // the events.
    v.events.push_back(item);
    if (on_item) on_item(item);
  });
  return v;
}

TEST(VerifyChecksumFile, SettlesEveryEntry) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub/deeper");
  std::filesystem::create_directories(dir / "folder");
  TempDir outside;
  write_text(outside / "secret.txt", "secret");
  // Makes "linked/secret.txt" a path that looks local but leads into the other temporary folder.
  std::filesystem::create_directory_symlink(outside.path(), dir / "linked");
  write_text(dir / "empty.txt", "");
  write_text(dir / "sub/deeper/x.txt", "hello\n");
  write_text(dir / "changed.txt", "new");
  const std::string hello_md5 = "b1946ac92492d2347c6235b4d2611184";
  // The true digest of the outside file: if the link were followed, entry 9 would count as ok and
  // the totals below would show it.
  const std::string secret_md5 =
      first_word(run_in(outside.path(), {"md5sum", outside / "secret.txt"}).second);
  // The numbers at the right are entry indexes. The garbage line takes none, so eleven lines make
  // the indexes 0 to 9.
  write_text(dir / "list.md5",
             "D41D8CD98F00B204E9800998ECF8427E *empty.txt\n"           // 0 ok, upper case
             "garbage line\n"                                          // bad
             "b1946ac92492d2347c6235b4d2611184 *./sub\\deeper/x.txt\n"  // 1 ok
             "00000000000000000000000000000000 *changed.txt\n"         // 2 mismatch
             "00000000000000000000000000000000 *gone.txt\n"            // 3 missing
             "00000000000000000000000000000000 *folder\n"              // 4 not a file
             "00000000000000000000000000000000 *../x.txt\n"            // 5 outside
             "00000000000000000000000000000000 *C:\\x.txt\n"           // 6 outside
             "00000000000000000000000000000000 */x.txt\n"              // 7 outside
             "00000000000000000000000000000000 *x.txt:stream\n"        // 8 outside
             + secret_md5 + " *linked/secret.txt\n");                  // 9 through a link

  const auto v = verify(dir / "list.md5");
  ASSERT_TRUE(v.report) << v.report.error().message;
  const auto& r = *v.report;
  EXPECT_EQ(r.algo, Algo::Md5);
  EXPECT_EQ(r.bad_lines, 1u);
  EXPECT_EQ(r.ok, 2u);
  EXPECT_EQ(r.mismatch, 1u);
  EXPECT_EQ(r.missing, 1u);
  // Indexes 4 to 9: the folder, the four names that leave the folder, and the path through the
  // link.
  EXPECT_EQ(r.error, 6u);
  // "hello\n" gives 6 and "new" gives 3; the empty file adds nothing, nor do entries settled
  // without reading.
  EXPECT_EQ(r.bytes, 6u + 3u);
  const auto items = v.by_index();
  ASSERT_EQ(items.size(), 10u);
  for (std::uint64_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].index, i);
  // Only the separator is rewritten; the leading "./" stays in the name that is shown.
  EXPECT_EQ(items[1].name, "./sub/deeper/x.txt");
  EXPECT_EQ(items[1].actual, hello_md5);
  EXPECT_EQ(items[2].status, "mismatch");
  EXPECT_EQ(items[2].size, 3u);
  EXPECT_EQ(items[3].status, "missing");
  EXPECT_EQ(items[3].message, "");
  EXPECT_EQ(items[4].message, kNotAFileText);
  // Refused entries carry no digest and no size, since no file was read for them.
  for (int i : {5, 6, 7, 8}) {
    EXPECT_EQ(items[i].message, kOutsideFolderText) << i;
    EXPECT_EQ(items[i].actual, std::nullopt);
    EXPECT_EQ(items[i].size, 0u);
  }
  // A link on the way may lead anywhere: the file behind it is never read.
  EXPECT_EQ(items[9].status, "error");
  EXPECT_EQ(items[9].message, kOutsideFolderText);
  // Settled without reading first, in file order; then the hashed ones.
  std::vector<std::uint64_t> order;
  for (const auto& e : v.events) order.push_back(e.index);
  EXPECT_THAT(order, ElementsAre(3, 4, 5, 6, 7, 8, 9, 0, 1, 2));
}

// These failures concern the list itself, so there is no report and no item is sent, unlike a bad
// entry, which is one item among others.
TEST(VerifyChecksumFile, FailsAsAWhole) {
  TempDir dir;
  write_text(dir / "list.txt", "d41d8cd98f00b204e9800998ecf8427e *a\n");
  write_text(dir / "only.sfv", std::string(kSfvHeader));
  struct Case {
    std::string path;
    std::string_view text;
  };
  // "list.txt" holds a well-formed line and still fails, so the name decides and not the content.
  // ".md5" was not created, yet the expected text is about its kind: the name is checked before
  // the file is opened.
  const Case cases[] = {{dir / "list.txt", kNotChecksumFileText},
                        {dir / ".md5", kNotChecksumFileText},
                        {dir / "only.sfv", kNoEntriesText}};
  for (const auto& c : cases) {
    const auto v = verify(c.path);
    ASSERT_FALSE(v.report) << c.path;
    EXPECT_EQ(v.report.error().message, c.text);
    EXPECT_TRUE(v.events.empty());
  }
  // The name is acceptable here, so the failure comes from the file that is not there.
  EXPECT_FALSE(verify(dir / "absent.md5").report);
}

// A checksum file must be a regular file: a folder, a device or a pipe under a checksum file's
// name is refused at once, never read without end or waited on.
TEST(VerifyChecksumFile, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.md5");
  std::filesystem::create_symlink("/dev/null", dir / "null.md5");
  ASSERT_EQ(::mkfifo((dir / "pipe.md5").c_str(), 0600), 0);
  // A writer that never writes: a read of the pipe would wait for it for ever.
  const int writer = ::open((dir / "pipe.md5").c_str(), O_RDWR);
  // On Linux, opening a pipe with O_RDWR returns at once, where O_WRONLY would wait for a reader.
  ASSERT_GE(writer, 0);
  for (const char* name : {"folder.md5", "null.md5", "pipe.md5"}) {
    // Runs on a thread of its own so that wait_for can time out; a deferred call would not start
    // until get(), and the wait would measure nothing.
    auto done = std::async(std::launch::async, [&] { return verify(dir / name); });
    const bool prompt = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << name;
    if (!prompt) ::close(writer);  // lets a waiting read end, so the test can report
    const auto v = done.get();
    ASSERT_FALSE(v.report) << name;
    EXPECT_EQ(v.report.error().message, kNotAFileText) << name;
    EXPECT_TRUE(v.events.empty()) << name;
  }
  ::close(writer);
}

TEST(VerifyChecksumFile, CancelKeepsWhatWasSettled) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 3; ++i) {
    write_text(dir / ("f" + std::to_string(i)), "x");
    // An all-zero digest does not match "x", so a file that did get hashed would show up as a
    // mismatch. The count of 0 below therefore proves that none was settled.
    text += std::string(64, '0') + " *f" + std::to_string(i) + "\n";
  }
  text += std::string(64, '0') + " *gone\n";
  write_text(dir / "list.sha256", text);
  // Each of the four entries is looked up, the missing one settled; the cancel raised then stops
  // the hashing before the first file is settled.
  CancelSource cancel;
  const auto v =
      verify(dir / "list.sha256", cancel.token(), [&](const VerifyItem&) { cancel.cancel(); });
  // A cancelled verification still succeeds as a call; what was settled so far stays in its
  // counts.
  ASSERT_TRUE(v.report);
  EXPECT_TRUE(v.report->cancelled);
  ASSERT_EQ(v.events.size(), 1u);
  EXPECT_EQ(v.events[0].status, "missing");
  EXPECT_EQ(v.report->missing, 1u);
  EXPECT_EQ(v.report->mismatch, 0u);

  // Stopped while the entries are looked up: nothing was settled, nothing is hashed.
  CancelSource at_once;
  at_once.cancel();
  const auto early = verify(dir / "list.sha256", at_once.token());
  ASSERT_TRUE(early.report);
  EXPECT_TRUE(early.report->cancelled);
  EXPECT_TRUE(early.events.empty());
  EXPECT_EQ(early.report->ok + early.report->mismatch + early.report->missing, 0u);
}

TEST(VerifyChecksumFile, ReadsFilesOfTheStandardTools) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  write_text(dir / "a.txt", "alpha");
  write_text(dir / "sub/b c.bin", bytes_of(70000, 3));
  struct Case {
    std::string name;
    std::vector<std::string> tool;
  };
  // One tool for each line form: the tagged form, the digest followed by '*', and the name
  // followed by its CRC. The name with a blank tests where each parser splits the line.
  const Case cases[] = {
      {"tag.sha256", {"sha256sum", "--tag", "a.txt", "sub/b c.bin"}},
      {"bin.md5", {"md5sum", "-b", "a.txt", "sub/b c.bin"}},
      {"tool.sfv", {"cksfv", "a.txt", "sub/b c.bin"}},
  };
  for (const auto& c : cases) {
    const auto [code, out] = run_in(dir.path(), c.tool);
    ASSERT_EQ(code, 0) << out;
    write_text(dir / c.name, out);
    const auto v = verify(dir / c.name);
    ASSERT_TRUE(v.report) << c.name << ": " << v.report.error().message;
    EXPECT_EQ(v.report->ok, 2u) << c.name << "\n" << out;
    // Comment lines in a tool's output must be skipped, not counted as bad.
    EXPECT_EQ(v.report->bad_lines, 0u) << c.name;
  }
}

// Collects with the same destination it writes to, which keeps an existing list at that path out
// of its own input. It uses EXPECT because ASSERT cannot return from a function with a result;
// after a failure the caller gets an empty report.
CreateReport create(const std::vector<std::string>& sources, Algo algo, const std::string& dest,
                    const CancelToken& cancel = {}) {
  auto report = write_checksum_file(collect_checksum_inputs(sources, dest), algo, dest, {}, cancel);
  EXPECT_TRUE(report) << report.error().message;
  return report ? *report : CreateReport{};
}

TEST(WriteChecksumFile, ExactBytesAndTheStandardToolsAccept) {
  TempDir dir;
  TempDir other;
  std::filesystem::create_directories(dir / "data/a");
  write_text(dir / "data/b.txt", "b");
  write_text(dir / "data/A.txt", "A");
  write_text(dir / "data/a/x", "");
  write_text(other / "far.txt", "far");
  // Both links lie inside the selection and must add nothing: following them would list b.txt
  // twice and bring in far.txt.
  std::filesystem::create_symlink(dir / "data/b.txt", dir / "data/link");
  std::filesystem::create_directory_symlink(other.path(), dir / "data/dirlink");

  const auto sfv = create({dir / "data"}, Algo::Crc32, dir / "sums.sfv");
  EXPECT_EQ(sfv.files, 3u);
  // One byte each from A.txt and b.txt, none from the empty a/x.
  EXPECT_EQ(sfv.bytes, 2u);
  // Byte order puts 'A' (65) before 'a' (97) and 'b' (98), so A.txt comes before the folder "a".
  // Names count from the folder of the list, hence the "data/" prefix, which is absent from the
  // list written inside that folder.
  EXPECT_EQ(read_text(dir / "sums.sfv"),
            "; Generated by Tarnwright Desk\r\ndata/A.txt D3D99E8B\r\ndata/a/x 00000000\r\n"
            "data/b.txt 71BEEFF9\r\n");
  EXPECT_EQ(run_in(dir.path(), {"cksfv", "-q", "-f", "sums.sfv"}).first, 0);

  // The new file lies inside the selection and never lists itself; a file outside the checksum
  // folder goes by its bare name.
  create({dir / "data", other / "far.txt"}, Algo::Md5, dir / "data/sums.md5");
  EXPECT_EQ(read_text(dir / "data/sums.md5"),
            "7fc56270e7a70fa81a5935b72eacbe29 *A.txt\n"
            "d41d8cd98f00b204e9800998ecf8427e *a/x\n"
            "92eb5ffee6ae2fec3ad71c777531578f *b.txt\n"
            "17d965747c701d6ffb406cad0f4265dc *far.txt\n");
  // Otherwise the lists written next would pick it up as a fourth file, and the check for 3
  // verified entries would fail.
  std::filesystem::remove(dir / "data/sums.md5");

  const std::pair<Algo, std::vector<std::string>> tools[] = {
      {Algo::Sha256, {"sha256sum", "--quiet", "-c", "sums.sha256"}},
      {Algo::Md5, {"md5sum", "--quiet", "-c", "sums.md5"}},
      {Algo::Sha1, {"sha1sum", "--quiet", "-c", "sums.sha1"}},
  };
  for (const auto& [algo, tool] : tools) {
    // The extension comes from algo_name and has to match the file names in the tool arguments
    // above.
    create({dir / "data"}, algo, dir / ("sums." + std::string(algo_name(algo))));
    const auto [code, out] = run_in(dir.path(), tool);
    EXPECT_EQ(code, 0) << out;
  }
  // And the suite reads back what it wrote.
  for (const char* name : {"sums.sfv", "sums.md5", "sums.sha1", "sums.sha256"}) {
    const auto v = verify(dir / name);
    ASSERT_TRUE(v.report) << name;
    EXPECT_EQ(v.report->ok, 3u) << name;
  }
}

TEST(WriteChecksumFile, OrderIsOrdinalDepthFirst) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  // "a b" follows everything inside "a": names are ordered within each folder, so a byte that
  // sorts below '/' in a sibling's name does not pull it in between.
  for (const char* f : {"b.txt", "A.txt", "a/x", "a b"}) write_text(dir / f, "1");
  const auto files = collect_checksum_inputs({dir.path()}, dir / "sums.md5");
  EXPECT_THAT(files, ElementsAre(dir / "A.txt", dir / "a/x", dir / "a b", dir / "b.txt"));
  // A file selected with its folder appears twice.
  EXPECT_EQ(collect_checksum_inputs({dir / "b.txt", dir.path()}, "/none").size(), 5u);
}

TEST(WriteChecksumFile, NothingWrittenUnlessSomethingWasHashed) {
  TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  // A folder without files yields an empty input list, which is an error, not an empty checksum
  // file.
  auto none = write_checksum_file(collect_checksum_inputs({dir / "empty"}, dir / "s.md5"),
                                  Algo::Md5, dir / "s.md5", {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNothingHashedText);
  EXPECT_FALSE(std::filesystem::exists(dir / "s.md5"));

  // Cancelled: the report says so, nothing is written.
  for (const char* f : {"1", "2", "3"}) write_text(dir / f, f);
  CancelSource cancel;
  cancel.cancel();
  const auto cancelled =
      create({dir / "1", dir / "2", dir / "3"}, Algo::Md5, dir / "s.md5", cancel.token());
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.files, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "s.md5"));
  // No temporary file is left either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);

  // A file that appeared at the destination meanwhile is never replaced.
  write_text(dir / "s.md5", "mine");
  // The destination is taken, so the write must fail and leave the old content as it was.
  auto taken = write_checksum_file({dir / "1"}, Algo::Md5, dir / "s.md5", {}, {});
  EXPECT_FALSE(taken);
  EXPECT_EQ(read_text(dir / "s.md5"), "mine");
}

TEST(WriteChecksumFile, UnreadableAndUnwritableNamesAreListed) {
  TempDir dir;
  write_text(dir / "ok", "1");
  write_text(dir / "bad\nname", "2");
  // The paths are passed directly, because collecting would leave out the missing "gone" before
  // the writer could report it.
  auto written = write_checksum_file({dir / "ok", dir / "gone", dir / "bad\nname"}, Algo::Sha1,
                                     dir / "s.sha1", {}, {});
  ASSERT_TRUE(written);
  const auto& report = *written;
  // One good file is enough for the list to be written; the other two are reported beside it.
  EXPECT_EQ(report.files, 1u);
  ASSERT_EQ(report.unreadable.size(), 2u);
  // Only the start is compared, since the rest is the text of the I/O error.
  EXPECT_TRUE(report.unreadable[0].starts_with("gone: "));
  EXPECT_EQ(report.unreadable[1], "bad\nname: " + std::string(kLineBreakNameText));
  // Checks that the report also converts to JSON through its record fields.
  EXPECT_EQ(record_json<json>(report)["files"], 1);
}

}  // namespace
}  // namespace tw::checksum
