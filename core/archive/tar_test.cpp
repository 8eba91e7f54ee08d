// The tar codec's reading side and the rules that turn tar members into listed ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/reader.h"
#include "core/archive/tar.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::TempDir;

TEST(TarNames, SegmentsAndTheGzMemberName) {
  const std::pair<std::string, std::vector<std::string_view>> segments[] = {
      {"a//b/./c/", {"a", "b", "c"}}, {"./", {}}, {"", {}}, {"..", {".."}}, {".a", {".a"}}};
  for (const auto& [text, want] : segments) EXPECT_EQ(name_segments(text, '/'), want) << text;

  const std::pair<std::string, std::string> names[] = {
      {"/d/notes.txt.gz", "notes.txt"}, {"/d/.gz", "data"}, {"/d/a.gz", "a"},
      // Cutting three bytes off "é.gz"'s "é" would split a character.
      {"/d/x.gz", "x"}, {"/d/\xc3\xa9gz", "data"}, {"/a.zip>/in/b.tar.GZ", "b.tar"}};
  for (const auto& [path, want] : names) EXPECT_EQ(gz_member_name(path), want) << path;
}

// The size a gz member lists with: the trailer's, raised past 2^32 when the file is too large
// for it, unknown (0) when the file cannot hold it.
TEST(TarNames, GzSizeFromTheTrailer) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t file_size;
    std::uint32_t isize;
    std::uint64_t want;
  };
  const Case cases[] = {
      {25, 5, 5},
      {17, 5, 0},  // shorter than a header and a trailer
      {20, 0, 0},
      // 10 MiB of zeros in about 10 KiB.
      {10'200, 10 * 1024 * 1024, 10 * 1024 * 1024},
      // More than deflate can make of 100 bytes.
      {100, 4'000'000'000u, 0},
      // 5 GiB of data that does not compress: the trailer's 1 GiB is the size modulo 2^32.
      {5 * kGiB + 400'000, static_cast<std::uint32_t>(kGiB), 5 * kGiB},
      // Compressed to a third: the stated size is already above what the file must hold.
      {2 * kGiB, static_cast<std::uint32_t>(3 * kGiB), 3 * kGiB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gz_trailer_size(c.file_size, c.isize), c.want) << c.file_size << " " << c.isize;
}

TEST(TarTimes, ValidNonNegativeTimesOnly) {
  TempDir dir;
  const auto run = run_shell(
      dir.path(),
      "python3 -c \"\nimport io, tarfile\n"
      "t = tarfile.open('t.tar', 'w', format=tarfile.GNU_FORMAT)\n"
      "for n, m in [('pos', 1700000000), ('neg', -5), ('big', 8**12)]:\n"
      "  i = tarfile.TarInfo(n); i.mtime = m; t.addfile(i, io.BytesIO(b''))\nt.close()\n"
      "t = tarfile.open('p.tar', 'w', format=tarfile.PAX_FORMAT)\n"
      "i = tarfile.TarInfo('frac'); i.mtime = 1700000000.75; t.addfile(i, io.BytesIO(b''))\n"
      "t.close()\"");
  ASSERT_EQ(run.code, 0) << run.output;
  auto outer = fs::make_local_backend();
  auto times = [&](const std::string& name) {
    std::vector<std::string> out;
    auto reader = open_archive({outer, dir / name, dir / name}, {}, {});
    auto entries = (*reader)->entries({});
    if (!entries) return std::vector<std::string>{entries.error().message};
    for (const auto& e : *entries)
      out.push_back(e.name + " " + (e.modified ? std::to_string(*e.modified) : "-"));
    return out;
  };
  EXPECT_EQ(times("t.tar"),
            (std::vector<std::string>{"pos 1700000000000", "neg -", "big 68719476736000"}));
  EXPECT_EQ(times("p.tar"), (std::vector<std::string>{"frac 1700000000000"}));
}

TEST(TarReader, RefusesDamagedHeadersAndOversizedExtensionRecords) {
  TempDir dir;
  const auto run = run_shell(
      dir.path(),
      "printf abc > f && tar cf ok.tar f && cp ok.tar sum.tar && "
      "printf 9 | dd of=sum.tar bs=1 seek=150 conv=notrunc status=none && "
      "python3 -c \"\nimport tarfile\nh = bytearray(512)\nh[0:4] = b'long'\n"
      "h[124:136] = b'%011o\\\\0' % (64 << 20)\nh[156:157] = b'x'\nh[257:263] = b'ustar\\\\0'\n"
      "h[148:156] = b' ' * 8\nh[148:156] = b'%06o\\\\0 ' % sum(h)\n"
      "open('pax.tar', 'wb').write(bytes(h) + bytes(1024))\"");
  ASSERT_EQ(run.code, 0) << run.output;
  auto outer = fs::make_local_backend();
  auto first_error = [&](const std::string& name) -> std::string {
    auto reader = open_archive({outer, dir / name, dir / name}, {}, {});
    auto entries = (*reader)->entries({});
    return entries ? "ok " + std::to_string(entries->size()) : entries.error().message;
  };
  EXPECT_EQ(first_error("ok.tar"), "ok 1");
  EXPECT_EQ(first_error("sum.tar"), "invalid tar header checksum");
  EXPECT_EQ(first_error("pax.tar"), "tar extension header too large");
  EXPECT_EQ(tar_error_text("unexpected end of file"), "tar 錯誤:unexpected end of file");
}

}  // namespace
}  // namespace tw::archive
