/*
 * Checks the reads against real files in a temporary folder, and copy_exact against an in-memory
 * reader that counts what is asked of it. Tables of cases carry the expected text or size, and the
 * larger inputs are sized so that a window or a cut falls in the middle of a character. Failure
 * tests look at the message or kind of the error as well, which shows which step refused.
 */
#include "core/textlist/file_reads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "base/utf8.h"
#include "core/textlist/source.h"

namespace tw::textlist {
namespace {

using namespace std::string_literals;
using tw::testing::TempDir;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each test gets a fresh fixture object and so its own dir_. The file helper writes the bytes
// under a name in that folder and returns the path; a loop may reuse one name for case after case.
class FileReads : public ::testing::Test {
 protected:
  std::string file(std::string_view name, std::string_view bytes) {
    const std::string path = dir_ / name;
    tw::testing::write_text(path, bytes);
    return path;
  }
  TempDir dir_;
};

TEST_F(FileReads, TextTailKeepsWholeLinesOfTheEnd) {
  const std::string lines = repeat("123456789\n", 40);
  struct Case {
    std::string bytes;
    std::string label;
    std::uint64_t max;
    std::string text;
    bool clipped;
  };
  // Each file is smaller than its window of max × 4 + 8192 bytes, so reading starts at byte 0 and
  // only the cut in the decoded text can set clipped. The first case cuts 400 bytes at 300, which
  // is the start of a line; the alphabet case cuts 27 bytes at 7, the letter h.
  const Case cases[] = {
      // The last 100 bytes start with a whole line, so the line feed at 9 (< 20) is passed.
      {lines, "UTF-8", 100, repeat("123456789\n", 9), true},
      {lines.substr(0, 50), "UTF-8", 100, lines.substr(0, 50), false},
      // A line feed further in than a fifth of the budget leaves the partial first line.
      {"abcdefghijklmnopqrstuvwxyz\n", "UTF-8", 20, "hijklmnopqrstuvwxyz\n", true},
      // A mark at the start of what is read overrides the label.
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "windows-1252", 100, "caf\xC3\xA9", false},
      {"caf\xE9", "windows-1252", 100, "caf\xC3\xA9", false},
      {"\xFF\xFE" "a\0\n\0b\0"s, "UTF-16 LE", 100, "a\nb", false},
      {"\xEF\xBB\xBF" "x", "UTF-8 BOM", 100, "x", false},
      {"", "UTF-8", 100, "", false},
  };
  for (const auto& c : cases) {
    auto got = read_text_tail(file("t", c.bytes), c.label, c.max);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->text, c.text) << c.bytes.size() << " " << c.label;
    EXPECT_EQ(got->clipped, c.clipped) << c.bytes.size() << " " << c.label;
  }
}

// A start inside the file lands in the middle of characters: UTF-8 continuation bytes are
// dropped, and UTF-16 starts on an even byte, so neither turns into replacements or garbage.
TEST_F(FileReads, TextTailStartsOnACharacter) {
  // The window for 100 is 8592 bytes, so reading starts at 10,005 - 8592 = 1413, the second byte
  // of a two-byte character. That byte is dropped and 8591 remain.
  const std::string utf8 = repeat("\xC3\xA9", 5000) + "\nend\n";  // 10,005 bytes, start odd
  auto tail = read_text_tail(file("u8", utf8), "UTF-8", 100);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->clipped);
  EXPECT_TRUE(utf8_valid(tail->text));
  EXPECT_EQ(tail->text.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(tail->text.starts_with("\xC3\xA9")) << tail->text;
  EXPECT_TRUE(tail->text.ends_with("\xC3\xA9\nend\n"));
  // The budget's cut at 8491 of those 8591 bytes hits a continuation byte again and moves on by
  // one, leaving 99 bytes, hence an upper bound and not an equality.
  EXPECT_LE(tail->text.size(), 100u);

  std::string utf16 = "\xFF\xFE";
  // The s suffix keeps the zero bytes; as a plain literal the piece would end after the "a".
  for (int i = 0; i < 3000; ++i) utf16 += "a\0b\0\n\0"s;
  utf16 += "z";  // an odd length: the start would be odd too
  // The file has 2 + 18,000 + 1 = 18,003 bytes, so the start of 9411 is rounded down to 9410.
  tail = read_text_tail(file("u16", utf16), "UTF-16 LE", 100);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->clipped);
  EXPECT_TRUE(tail->text.ends_with("ab\nab\n\xEF\xBF\xBD")) << tail->text;
  // The lone last byte is half a UTF-16 unit and becomes one replacement character of three bytes.
  // As find gives the first match, this also proves that there is none earlier.
  EXPECT_EQ(tail->text.find("\xEF\xBF\xBD"), tail->text.size() - 3);
}

TEST_F(FileReads, TextTailRefusesUnknownLabelsBeforeOpening) {
  for (const char* label : {"CP437", "ANSI", "OEM", "", "utf-32"}) {
    // The file does not exist, so opening it first would give the system's error in place of this
    // one.
    auto got = read_text_tail(dir_ / "missing", label, 100);
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().message, "unknown text encoding");
    EXPECT_TRUE(got.error().is(io_kind::kInvalidInput));
  }
  // A known label, even with spaces around it, gets past the label check, and the error is then
  // that of opening: 2, no such file.
  auto missing = read_text_tail(dir_ / "missing", " big5 ", 100);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
}

TEST_F(FileReads, HexRows) {
  std::string bytes;
  // The cast wraps at 256, so the byte at offset 0x100 is 00 again and the rows below count up
  // from there.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i));
  const std::string path = file("bin", bytes);
  auto got = read_hex_rows(path, 0x100, 20);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->offset, 0x100u);
  EXPECT_EQ(got->size, 300u);
  ASSERT_EQ(got->rows.size(), 2u);
  EXPECT_EQ(got->rows[0],
            "00000100  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ................");
  EXPECT_EQ(got->rows[0].size(), 75u);
  // Four bytes take 11 characters of hex, and the padding to 47 keeps the character column in
  // place.
  EXPECT_EQ(got->rows[1], "00000110  10 11 12 13" + std::string(47 - 11, ' ') + "  ....");

  got = read_hex_rows(file("text", "Hi there~\x7F"), 0, 100);
  ASSERT_TRUE(got);
  // Ten bytes take 29 characters of hex. "~" (0x7E) is the last byte shown as itself; 0x7F already
  // becomes a dot.
  EXPECT_EQ(got->rows, std::vector<std::string>{"00000000  48 69 20 74 68 65 72 65 7e 7f" +
                                                std::string(47 - 29, ' ') + "  Hi there~."});
  // An offset past the end is no error: the rows are empty and the size still tells the file's
  // length.
  got = read_hex_rows(path, 1000, 16);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->rows.empty());
  EXPECT_EQ(got->size, 300u);
}

TEST_F(FileReads, HexRowOffsetsGrowPastEightDigits) {
  const std::string path = file("sparse", "");
  std::error_code ec;
  // Growing the file past 4 GiB leaves a hole that reads as zeros. The error_code overload does
  // not throw, so a file system that refuses the size skips the test.
  std::filesystem::resize_file(path, 0x100000004ull, ec);
  if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
  auto got = read_hex_rows(path, 0x100000000ull, 16);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->rows.size(), 1u);
  EXPECT_TRUE(got->rows[0].starts_with("100000000  00 00 00 00 ")) << got->rows[0];
}

TEST_F(FileReads, BytesAtAnOffset) {
  const std::string path = file("b", "0123456789");
  struct Case {
    std::uint64_t offset, length;
    std::string bytes;
  };
  // The cases cover a read cut short by the end, offsets at and past the end, a length of 0, and
  // an offset too large for a signed 64-bit seek; the last four give no bytes and no error.
  const Case cases[] = {{0, 4, "0123"},     {6, 100, "6789"}, {10, 5, ""},
                        {1000, 5, ""},      {3, 0, ""},       {~std::uint64_t{0}, 5, ""}};
  for (const auto& c : cases) {
    auto got = read_bytes_at(path, c.offset, c.length);
    ASSERT_TRUE(got) << c.offset << ": " << got.error().message;
    EXPECT_EQ(*got, c.bytes) << c.offset;
  }
}

TEST_F(FileReads, OpenFileOrStream) {
  // The error is that of a closed remote view and not the system's "no such file", so a name of
  // this form is not looked up on disk.
  auto closed = open_file_or_stream("twstream-42");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, kRemoteViewClosedText);
  EXPECT_TRUE(closed.error().is(io_kind::kNotFound));
  // Eight bytes or fewer, or not UTF-8: a local path like any other.
  for (std::string path : {"twstream"s, "twstream-\xFF"s}) {
    auto local = open_file_or_stream(path);
    ASSERT_FALSE(local);
    EXPECT_NE(local.error().message.find("(os error 2)"), std::string::npos) << path;
  }
  EXPECT_FALSE(open_file_or_stream(dir_.path())) << "a folder has no bytes";
  auto opened = open_file_or_stream(file("f", "abc"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 3u);
}

// A named pipe without a writer must not hang the reading task.
TEST_F(FileReads, NamedPipeDoesNotBlock) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto got = read_bytes_at(fifo, 0, 16);
  // Either an error or an empty read will do; what matters is that the call returns, since a plain
  // blocking open for reading waits for a writer.
  if (got) {
    EXPECT_TRUE(got->empty());
  }
}

// Fails the first `interruptions` calls without consuming anything, then serves data from pos and
// answers 0 once it is used up. largest_ask records the biggest buffer offered, including in the
// failed calls.
struct FakeReader {
  std::string data;
  std::size_t pos = 0;
  int interruptions = 0;
  std::size_t largest_ask = 0;
  Result<std::size_t> operator()(std::span<char> buf) {
    largest_ask = std::max(largest_ask, buf.size());
    if (interruptions > 0) {
      --interruptions;
      return fail("interrupted", std::string(kInterruptedKind));
    }
    const std::size_t n = std::min(buf.size(), data.size() - pos);
    std::copy_n(data.data() + pos, n, buf.data());
    pos += n;
    return n;
  }
};

TEST(CopyExact, CopiesTheCountOrFails) {
  struct Case {
    std::size_t have;
    std::uint64_t count;
    int interruptions;
    bool ok;
    std::size_t written;
  };
  // 6 of 10 fails, yet the 6 bytes have been written. 20,000 takes reads of 8192, 8192 and 3616.
  // With 30 on hand and 10 wanted, 20 stay unread.
  const Case cases[] = {
      {6, 10, 0, false, 6},
      {10, 10, 2, true, 10},
      {20000, 20000, 0, true, 20000},
      {30, 10, 0, true, 10},
      {0, 0, 0, true, 0},
  };
  for (const auto& c : cases) {
    FakeReader reader{std::string(c.have, 'x'), 0, c.interruptions};
    std::string out;
    // std::ref is needed because std::function would otherwise copy the reader, and the checks on
    // pos and largest_ask below would see the untouched original.
    auto done = copy_exact(std::ref(reader), [&](std::string_view d) -> Result<void> {
      out += d;
      return {};
    }, c.count);
    EXPECT_EQ(done.has_value(), c.ok) << c.have << "/" << c.count;
    if (!done) {
      EXPECT_TRUE(done.error().is(kUnexpectedEofKind));
    }
    EXPECT_EQ(out.size(), c.written) << c.have << "/" << c.count;
    EXPECT_LE(reader.largest_ask, 8192u);
    EXPECT_EQ(reader.pos, c.written) << "never reads past the count";
  }
}

TEST(CopyExact, ReadAndWriteErrorsComeBackAsTheyAre) {
  // This error has no interrupted kind, so it must end the copy; retrying a reader that always
  // fails would never finish.
  auto broken_read = copy_exact([](std::span<char>) -> Result<std::size_t> { return fail("disk"); },
                                [](std::string_view) -> Result<void> { return {}; }, 5);
  ASSERT_FALSE(broken_read);
  EXPECT_EQ(broken_read.error().message, "disk");
  // The reader holds all 6 bytes asked for, so the failure can only come from the writer.
  FakeReader reader{"abcdef"};
  auto broken_write = copy_exact(std::ref(reader), [](std::string_view) -> Result<void> {
    return fail("full");
  }, 6);
  ASSERT_FALSE(broken_write);
  EXPECT_EQ(broken_write.error().message, "full");
}

}  // namespace
}  // namespace tw::textlist
