// New tar, tar.gz and gz archives, checked byte for byte where the layout is fixed and by GNU tar
// and gzip for everything else; and the member data sources they read through.
#include "core/archive/tar_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/sources.h"
#include "core/archive/tar.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::TempDir;
using tw::testing::write_text;

// A sink into memory, and a reader over a string.
struct StringSink final : ByteSink {
  // Collects every write in call order, so the tests can find header, record and padding by byte
  // offset.
  std::string data;
  Result<void> write(std::string_view b) override {
    data.append(b);
    return {};
  }
};
// Hands out `data` from position `at` in pieces no larger than the caller's buffer, and answers 0
// once the string is used up, which a reader takes as the end. The cancel token is ignored.
struct StringReader final : fs::ByteReader {
  std::string data;
  std::size_t at = 0;
  Result<std::size_t> read(std::span<char> buf, const CancelToken&) override {
    const auto n = std::min(buf.size(), data.size() - at);
    std::copy_n(data.data() + at, n, buf.data());
    at += n;
    return n;
  }
};

// Names the temporary archive files still in `dir`. A new archive is written under such a name and
// renamed at the end, so an empty answer shows that its file was either renamed or removed.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(kNewArchivePrefix))
      out.push_back(e.path().filename().string());
  return out;
}

TEST(TarHeader, FixedLayoutAndBothNumberForms) {
  TarMemberHeader h{"docs/a.txt", '0', 0755, 12, 1700000000, {}};
  const auto b = tar_header_block(h, h.name, {});
  ASSERT_EQ(b.size(), 512u);
  // The explicit length keeps the NUL in the expected text; without it the literal would end at
  // its first NUL and be too short to compare equal.
  EXPECT_EQ(b.substr(0, 11), std::string("docs/a.txt\0", 11));
  EXPECT_EQ(b.substr(100, 8), std::string("0000755\0", 8));
  EXPECT_EQ(b.substr(108, 16), std::string("0000000\0"
                                           "0000000\0",
                                           16));
  // Eleven octal digits and a NUL: 12 is octal 14, and 1700000000 is octal 14524770400.
  EXPECT_EQ(b.substr(124, 12), std::string("00000000014\0", 12));
  EXPECT_EQ(b.substr(136, 12), std::string("14524770400\0", 12));
  EXPECT_EQ(b[156], '0');
  // The GNU magic is "ustar", two spaces and a NUL, where POSIX headers have "ustar", a NUL and
  // the version "00".
  EXPECT_EQ(b.substr(257, 8), std::string("ustar  \0", 8));
  // The checksum adds all 512 bytes as unsigned values, with its own eight bytes at 148 to 155
  // counted as spaces (8 * 32 = 256). The field then holds six octal digits, a NUL and a space.
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(b[i]);
  EXPECT_EQ(std::stoul(b.substr(148, 6), nullptr, 8), sum);
  EXPECT_EQ(b.substr(154, 2), std::string("\0 ", 2));

  // 10 GiB does not fit 11 octal digits: base-256, read back as the same size.
  h.size = 10ull << 30;
  // Eleven octal digits end at 8 GiB - 1. The byte 0x80 marks the binary form, and the number sits
  // at the right end of the field: 10 GiB is 0x280000000, five bytes, so bytes 125 to 130 stay
  // zero.
  const auto big = tar_header_block(h, h.name, {});
  EXPECT_EQ(static_cast<unsigned char>(big[124]), 0x80);
  EXPECT_EQ(big.substr(125, 3), std::string(3, '\0'));
  StringReader in;
  // No data follows although the header claims 10 GiB: next() has to answer the member from its
  // header alone.
  in.data = big + std::string(1024, '\0');
  TarReader reader(in);
  auto got = reader.next({});
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->size, 10ull << 30);
}

TEST(TarHeader, LongNamesGoFirstInALongLinkRecord) {
  // 150 bytes, with a two-byte character across byte 100: the short field ends before it.
  const std::string name = std::string(99, 'a') + "\xc3\xa9" + std::string(49, 'b');
  StringSink out;
  TarWriter tar(out);
  ASSERT_TRUE(tar.write_header({name, '0', 0644, 0, 0, {}}));
  // Three blocks: the LongLink header, the name padded to 512 bytes, and the member's own header.
  // Size 0 adds no data block.
  ASSERT_EQ(out.data.size(), 512u * 3);
  EXPECT_EQ(out.data.substr(0, 14), std::string("././@LongLink\0", 14));
  EXPECT_EQ(out.data[156], 'L');
  EXPECT_EQ(out.data.substr(124, 12), std::string("00000000227\0", 12));  // 151
  EXPECT_EQ(out.data.substr(512, 151), name + '\0');
  // Cutting at 100 bytes would split the two-byte character and leave invalid UTF-8 for readers
  // that ignore LongLink, so the field holds 99 bytes and a NUL.
  EXPECT_EQ(out.data.substr(1024, 100), std::string(99, 'a') + '\0');

  StringReader in;
  in.data = out.data + std::string(1024, '\0');
  TarReader reader(in);
  auto got = reader.next({});
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->path, name);

  EXPECT_FALSE(tar.write_header({"/abs", '0', 0644, 0, 0, {}}));
  EXPECT_FALSE(tar.write_header({"", '5', 0755, 0, 0, {}}));
}

TEST(TarSources, SizedSourceCutsGrowthAndRefusesShrinking) {
  TempDir dir;
  write_text(dir / "f", "0123456789");
  WriteHooks hooks;
  WriteMeter meter(hooks);
  char buf[64];
  {
    auto f = platform::File::open_read(dir / "f");
    // The file has ten bytes but the header promised four. Anything beyond the promised size would
    // shift every later member, so the source reports the end after four bytes even though the
    // buffer has room for 64.
    SizedFileSource src(*f, 4, meter);
    EXPECT_EQ(*src.read(buf, {}), 4u);
    EXPECT_EQ(*src.read(buf, {}), 0u);  // the file holds more: cut at the header's size
  }
  {
    auto f = platform::File::open_read(dir / "f");
    // Here the file ends two bytes before the promised 12. The header is written before the data,
    // so a quiet end would leave a member shorter than its stated size; the second read therefore
    // fails.
    SizedFileSource src(*f, 12, meter);
    EXPECT_EQ(*src.read(buf, {}), 10u);
    auto r = src.read(buf, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kFileShrankText);
  }
  {
    // A member of size 0 never touches its file (here: none open).
    platform::File none;
    SizedFileSource src(none, 0, meter);
    EXPECT_EQ(*src.read(buf, {}), 0u);
  }
  // The three sources share one meter: 4 + 10 + 0 bytes. The failed read adds nothing.
  EXPECT_EQ(meter.progress().bytes_done, 14u);

  CancelSource cancel;
  // The cancel reaches the source through its meter's hooks, since read() below gets an empty
  // token. The token is taken before cancel() and still sees it.
  WriteHooks cancelled{{}, cancel.token()};
  WriteMeter stopped(cancelled);
  cancel.cancel();
  auto f = platform::File::open_read(dir / "f");
  ProgressFileSource src(*f, stopped);
  auto r = src.read(buf, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_cancelled(r.error()));
}

TEST(TarCreate, GnuTarReadsWhatWasWritten) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir -p src/docs/sub && printf hello > src/docs/a.txt && "
                      "printf '#!/bin/sh' > src/docs/run.sh && chmod 755 src/docs/run.sh && "
                      "printf ro > src/docs/ro.txt && chmod 444 src/docs/ro.txt && "
                      "ln -s a.txt src/docs/link && : > src/empty && "
                      "touch -d @1600000000 src/docs/a.txt")
                .code,
            0);
  const std::string longname(150, 'n');
  write_text(dir / ("src/docs/sub/" + longname), "long");
  // Each source is stored under its last path part: src/docs becomes docs, with no src/ in front.
  const std::vector<std::string> sources{dir / "src/docs", dir / "src/empty"};

  for (const auto* ext : {"tar", "tar.gz"}) {
    const std::string dest = dir / (std::string("out.") + ext);
    std::vector<WriteProgress> reports;
    WriteHooks hooks{[&](const WriteProgress& p) { reports.push_back(p); }, {}};
    ASSERT_TRUE(compress_tar_gz(sources, dest,
                                ext == std::string("tar") ? TarKind::Tar : TarKind::TarGz, hooks))
        << ext;
    ASSERT_FALSE(reports.empty());
    // The folders docs and docs/sub are not counted, but the link is.
    EXPECT_EQ(reports.back().files_done, 6u);  // a.txt, run.sh, ro.txt, the long one, empty, link
    EXPECT_EQ(reports.back().files_total, 6u);
    const auto list =
        run_shell(dir.path(), std::string("tar -tvf out.") + ext + " --numeric-owner | sort -k6");
    ASSERT_EQ(list.code, 0) << list.output;
    // Each member's line of the listing, by its name.
    auto line = [&](const std::string& name) {
      // Links are listed as "name -> target", so they are matched by the arrow and other members
      // by the line's end. An absent name gives a "(missing)" text, which makes the checks below
      // fail.
      std::istringstream in(list.output);
      for (std::string l; std::getline(in, l);)
        if (l.ends_with(" " + name) || l.find(" " + name + " -> ") != std::string::npos) return l;
      return std::string("(missing) ") + name;
    };
    // The owner is 0/0 whoever runs the test. The modes of docs and a.txt come from the umask, so
    // these two lines expect 022.
    EXPECT_TRUE(line("docs").starts_with("drwxr-xr-x 0/0")) << line("docs");
    EXPECT_TRUE(line("docs/a.txt").starts_with("-rw-r--r-- 0/0")) << line("docs/a.txt");
    // 1600000000 is 2020-09-13 12:26:40 UTC, so the listing shows this date in time zones from
    // UTC-12 to UTC+11. The 5 is the length of "hello".
    EXPECT_NE(line("docs/a.txt").find(" 5 2020-09-13"), std::string::npos) << line("docs/a.txt");
    EXPECT_TRUE(line("docs/run.sh").starts_with("-rwxr-xr-x")) << line("docs/run.sh");
    EXPECT_TRUE(line("docs/ro.txt").starts_with("-r--r--r--")) << line("docs/ro.txt");
    EXPECT_NE(line("docs/link").find("docs/link -> a.txt"), std::string::npos);
    EXPECT_TRUE(line("docs/sub/" + longname).starts_with("-rw-r--r--"));
    EXPECT_TRUE(line("empty").starts_with("-rw-r--r--"));
    const auto x = run_shell(dir.path(), std::string("mkdir -p x && tar -xf out.") + ext +
                                             " -C x && cmp x/docs/a.txt src/docs/a.txt && "
                                             "cmp x/docs/sub/" +
                                             longname + " src/docs/sub/" + longname);
    EXPECT_EQ(x.code, 0) << x.output;
    // The next pass extracts into x again; files left from this pass could hide members missing
    // from the second archive.
    ASSERT_EQ(run_shell(dir.path(), "rm -rf x").code, 0);
  }
  EXPECT_EQ(run_shell(dir.path(), "gzip -t out.tar.gz").code, 0);
  // The end is two zero blocks and nothing more.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.tar") % 512, 0u);
  EXPECT_EQ(tw::testing::read_text(dir / "out.tar")
                .substr(std::filesystem::file_size(dir / "out.tar") - 1024),
            std::string(1024, '\0'));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(TarCreate, GzTakesExactlyOnePlainFile) {
  TempDir dir;
  write_text(dir / "a.txt", std::string(100000, 'x'));
  write_text(dir / "b.txt", "b");
  write_text(dir / "empty", "");
  ASSERT_EQ(::symlink("a.txt", (dir / "link").c_str()), 0);
  std::filesystem::create_directory(dir / "d");

  ASSERT_TRUE(
      compress_tar_gz(std::vector<std::string>{dir / "a.txt"}, dir / "a.txt.gz", TarKind::Gz, {}));
  ASSERT_TRUE(
      compress_tar_gz(std::vector<std::string>{dir / "empty"}, dir / "empty.gz", TarKind::Gz, {}));
  const auto t = run_shell(dir.path(),
                           "gzip -t a.txt.gz empty.gz && gzip -dc a.txt.gz | cmp - a.txt"
                           " && test -z \"$(gzip -dc empty.gz)\"");
  EXPECT_EQ(t.code, 0) << t.output;
  // The minimal header: no name, no time, system unknown.
  const auto gz = tw::testing::read_text(dir / "a.txt.gz");
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));

  // A folder, two files, a link and no source at all. The link is refused though its target is a
  // plain file, so sources are judged without following links.
  const std::vector<std::vector<std::string>> refused{
      {dir / "d"}, {dir / "a.txt", dir / "b.txt"}, {dir / "link"}, {}};
  for (const auto& sources : refused) {
    auto r = compress_tar_gz(sources, dir / "x.gz", TarKind::Gz, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kGzOneFileText);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.gz"));
  }
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(TarCreate, FailuresLeaveNoFileAndReplaceNothing) {
  TempDir dir;
  write_text(dir / "a.txt", std::string(1 << 20, 'x'));
  write_text(dir / "taken.tar", "old");
  const std::vector<std::string> sources{dir / "a.txt"};

  auto taken = compress_tar_gz(sources, dir / "taken.tar", TarKind::Tar, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().os_code, 80) << taken.error().message;
  EXPECT_EQ(tw::testing::read_text(dir / "taken.tar"), "old");

  // A cancel seen before the first member: nothing stays.
  CancelSource cancel;
  cancel.cancel();
  auto stopped = compress_tar_gz(sources, dir / "c.tar", TarKind::Tar, {{}, cancel.token()});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is_cancelled(stopped.error()));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.tar"));

  auto missing =
      compress_tar_gz(std::vector<std::string>{dir / "none"}, dir / "m.tar", TarKind::Tar, {});
  EXPECT_FALSE(missing);
  // Covers all three failures above: the taken name, the cancel and the missing source.
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(NewArchiveRecords, LeftoversOfKilledWritersAreSweptAtTheNextStart) {
  TempDir data, out;
  record_new_archives_in(data.path());
  {
    // A living writer's record is locked: the sweep leaves its file alone.
    auto live = NewArchiveFile::create(out / "a.tar");
    ASSERT_TRUE(live);
    EXPECT_EQ(sweep_new_archive_leftovers(data.path()), 0u);
    EXPECT_EQ(leftovers(out.path()).size(), 1u);
  }
  // Leaving the block destroys the archive object before it was given its final name, which
  // removes both the temporary file and its record.
  EXPECT_TRUE(leftovers(out.path()).empty());
  EXPECT_TRUE(std::filesystem::is_empty(data / "archives"));

  // What a killed writer leaves: its file and an unlocked record naming it. A record that names
  // anything but a temporary archive file removes nothing.
  write_text(out / ".tw-new-abc123", "half");
  write_text(out / "keep.txt", "mine");
  write_text(data / "archives/x1.lock", "");
  // A record is a pair of files with one stem: .lock, which a living writer keeps locked, and
  // .path, whose text names the file to remove. Nobody holds these locks, so the sweep takes both
  // writers for dead.
  write_text(data / "archives/x1.path", out / ".tw-new-abc123");
  write_text(data / "archives/x2.lock", "");
  write_text(data / "archives/x2.path", out / "keep.txt");
  // The answer counts removed archive files, not records: both records go, but only x1 named a
  // temporary archive.
  EXPECT_EQ(sweep_new_archive_leftovers(data.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(out / ".tw-new-abc123"));
  EXPECT_TRUE(std::filesystem::exists(out / "keep.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(data / "archives"));
  // The record folder is shared by the whole process, so it is moved off `data`, which is deleted
  // when the test ends.
  record_new_archives_in("");
}

TEST(ArchiveCheck, CountsFilesAndReadsEveryMember) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir -p s/d && printf a > s/d/a.txt && printf b > s/b.txt && "
                      "head -c 200000 /dev/urandom > s/d/r.bin && "
                      "ln -s b.txt s/link")
                .code,
            0);
  // Three files: a.txt, r.bin and b.txt. The 200000 random bytes of r.bin hardly compress, so
  // offset 5000, damaged further down, falls inside its data.
  const std::vector<std::string> plain{dir / "s/d", dir / "s/b.txt"};
  ASSERT_TRUE(compress_tar_gz(plain, dir / "p.tar.gz", TarKind::TarGz, {}));
  EXPECT_TRUE(zip_job_check(dir / "p.tar.gz", plain, {}));

  // A link is stored as a link, which is no file: one file less than the sources hold.
  const std::vector<std::string> with_link{dir / "s/d", dir / "s/b.txt", dir / "s/link"};
  ASSERT_TRUE(compress_tar_gz(with_link, dir / "l.tar", TarKind::Tar, {}));
  auto fewer = zip_job_check(dir / "l.tar", with_link, {});
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().message, "壓縮檔檢查失敗,原檔沒有刪除:壓縮檔內有 3 個檔案,應有 4 個");

  // A damaged byte inside the compressed data fails the read of that member.
  ASSERT_TRUE(compress_tar_gz(plain, dir / "bad.tar.gz", TarKind::TarGz, {}));
  // Overwrites four bytes with 0xff. conv=notrunc keeps the rest of the file, so the failure comes
  // from damaged data and not from a shortened archive.
  ASSERT_EQ(run_shell(dir.path(),
                      "printf '\\377\\377\\377\\377' | "
                      "dd of=bad.tar.gz bs=1 seek=5000 conv=notrunc 2>/dev/null")
                .code,
            0);
  auto damaged = zip_job_check(dir / "bad.tar.gz", plain, {});
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message.starts_with("壓縮檔檢查失敗,原檔沒有刪除:"))
      << damaged.error().message;

  CancelSource cancel;
  cancel.cancel();
  // This archive passed the check above, so the cancel is the only cause of failure, and it must
  // come back as a cancel and not as a failed check.
  auto stopped = zip_job_check(dir / "p.tar.gz", plain, {{}, cancel.token()});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is_cancelled(stopped.error()));
}

}  // namespace
}  // namespace tw::archive
