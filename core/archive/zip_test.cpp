// The zip central-directory scanner over archives the system's tools make.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/reader.h"
#include "core/archive/zip_dir.h"
#include "core/fs/counting_testing.h"
#include "core/fs/local_backend.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::TempDir;

// Each test gets a fresh fixture and so its own temporary directory, where a shell script makes
// the archives with zip, python3 or 7zz; these tools must be installed.
class ZipScanner : public ::testing::Test {
 protected:
  // Returns void because ASSERT_EQ needs that. A failed script ends only this function, and its
  // output is shown with the failure.
  void make(const std::string& script) {
    const auto run = run_shell(dir_.path(), script);
    ASSERT_EQ(run.code, 0) << run.output;
  }
  Result<ZipDirectory> scan(const std::string& name) {
    auto file = SourceFile::open({outer_, dir_ / name, dir_ / name}, {});
    if (!file) return fail(file.error());
    return scan_zip_directory(**file, {});
  }
  TempDir dir_;
  fs::FileBackendPtr outer_ = fs::make_local_backend();
};

// The placeholder XXXX is as long as the four GBK bytes that replace it, so the name lengths and
// offsets in the archive stay right after the swap, in the local header and the central record
// alike.
TEST_F(ZipScanner, KeepsRawNamesDosWordsAndFlags) {
  // Names in GBK bytes with no UTF-8 flag, a stored comment, and a data descriptor from a pipe.
  make(
      "python3 -c \"\nimport zipfile\nz = zipfile.ZipFile('n.zip', 'w')\n"
      "i = zipfile.ZipInfo('XXXX.txt', (2020, 6, 15, 13, 45, 30))\n"
      "z.writestr(i, b'abc')\nz.writestr(zipfile.ZipInfo('d/'), b'')\n"
      "z.comment = b'archive comment'\nz.close()\n"
      "d = open('n.zip', 'rb').read().replace(b'XXXX', '\\u4e2d\\u6587'.encode('gbk'))\n"
      "open('n.zip', 'wb').write(d)\" && printf streamed | zip -q p.zip -");
  auto dir = scan("n.zip");
  ASSERT_TRUE(dir) << dir.error().message;
  ASSERT_EQ(dir->members.size(), 2u);
  const ZipMember& m = dir->members[0];
  EXPECT_EQ(m.raw_name, "\xd6\xd0\xce\xc4.txt");
  // The date word is 40 << 9 | 6 << 5 | 15 = 20687. The time word counts seconds in steps of two,
  // so 30 seconds are stored as 15, giving 28079.
  EXPECT_EQ(m.dos_date, ((2020 - 1980) << 9) | (6 << 5) | 15);
  EXPECT_EQ(m.dos_time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(m.size, 3u);
  EXPECT_FALSE(m.is_dir);
  EXPECT_TRUE(dir->members[1].is_dir);

  auto piped = scan("p.zip");
  ASSERT_TRUE(piped) << piped.error().message;
  ASSERT_EQ(piped->members.size(), 1u);
  EXPECT_EQ(piped->members[0].raw_name, "-");
  // "streamed" has 8 bytes. The size is taken from the central record, which is written once the
  // length of the piped data is known.
  EXPECT_EQ(piped->members[0].size, 8u);
}

// 70000 exceeds the 65535 that 16 bits can count. The directory is about 3.6 MB, so the cursor
// must also refill its window many times before it reaches the last name. The stub is 17 bytes put
// in front without correcting any offset, which makes the scanner work out the real start of the
// directory.
TEST_F(ZipScanner, ReadsZip64DirectoriesAndArchivesBehindAStub) {
  // More members than the classic end record can count: the Zip64 end record holds the count.
  make(
      "python3 -c \"\nimport zipfile\nz = zipfile.ZipFile('many.zip', 'w')\n"
      "for n in range(70000): z.writestr('f%d' % n, b'')\nz.close()\" && "
      "printf hi > a && zip -q small.zip a && printf '#!/bin/sh\\nexit 0\\n' > sfx.zip && "
      "cat small.zip >> sfx.zip");
  auto many = scan("many.zip");
  ASSERT_TRUE(many) << many.error().message;
  ASSERT_EQ(many->members.size(), 70000u);
  EXPECT_EQ(many->members.back().raw_name, "f69999");

  auto sfx = scan("sfx.zip");
  ASSERT_TRUE(sfx) << sfx.error().message;
  ASSERT_EQ(sfx->members.size(), 1u);
  EXPECT_EQ(sfx->members[0].raw_name, "a");
}

// The first 40 bytes are long enough to be searched but hold no end record. In the other file the
// total count is patched from 1 to 9: nine records need at least 414 bytes, more than the
// directory of one short-named member has, so the count check refuses it.
TEST_F(ZipScanner, RefusesWhatIsNoZipOrIsCutShort) {
  make(
      "printf hi > a && zip -q z.zip a && head -c 40 z.zip > head.zip && "
      "python3 -c \"\nd = open('z.zip', 'rb').read()\ni = d.rfind(b'PK\\\\x05\\\\x06')\n"
      "d = d[:i + 10] + (9).to_bytes(2, 'little') + d[i + 12:]\n"
      "open('count.zip', 'wb').write(d)\"");
  const std::pair<std::string, std::string_view> cases[] = {{"head.zip", kNotZipText},
                                                            {"count.zip", kZipInconsistentText}};
  for (const auto& [name, text] : cases) {
    auto dir = scan(name);
    ASSERT_FALSE(dir) << name;
    EXPECT_EQ(dir.error().message, text) << name;
  }
}

// Archives held where every jump of the stream is a new request (a server): listing them and
// reading every member costs a handful of opens, not one per member, and every byte arrives.
TEST_F(ZipScanner, AnArchiveOnAServerIsReadWithFewRequests) {
  // Random bytes do not compress, so each archive keeps about 300 * 6000 bytes = 1.8 MB.
  // Compressible data would shrink the archives until one request could cover many members.
  make(
      "mkdir src && for i in $(seq 1 300); do head -c 6000 /dev/urandom > src/f$i; done && "
      "(cd src && zip -q -r ../a.zip . && 7zz a -bd -bso0 ../a.7z . >/dev/null)");
  for (const std::string name : {"a.zip", "a.7z"}) {
    auto server = std::make_shared<fs::testing::CountingBackend>(fs::make_local_backend(), false);
    const std::string path = dir_ / name;
    auto reader = open_archive({server, path, "sftp://h" + path}, {}, {});
    ASSERT_TRUE(reader) << name << ": " << reader.error().message;
    auto entries = (*reader)->entries({});
    ASSERT_TRUE(entries) << name << ": " << entries.error().message;
    std::size_t files = 0;
    auto read = (*reader)->for_each(
        [&](std::size_t, const ArchiveEntry& e, fs::ByteReader& data) -> Result<bool> {
          if (e.is_dir) return true;
          // Larger than a member on purpose: after 6000 bytes there is still room, so a read of 0
          // means the end of the data and not a full buffer.
          std::string bytes(8192, '\0');
          std::size_t got = 0;
          while (const std::size_t n = TW_TRY(data.read(std::span(bytes).subspan(got), {})))
            got += n;
          // EXPECT is used since ASSERT cannot stand in a lambda that returns a value.
          EXPECT_EQ(got, 6000u) << e.name;
          EXPECT_EQ(bytes.substr(0, got), tw::testing::read_text(dir_ / ("src/" + e.name)))
              << e.name;
          ++files;
          return true;
        },
        {});
    ASSERT_TRUE(read) << name << ": " << read.error().message;
    // Shows that the checks in the callback really ran for each file; without it an empty listing
    // would pass.
    EXPECT_EQ(files, 300u) << name;
    // Eight opens for 300 files leave room for finding the directory and a few jumps, but not for
    // one per member.
    EXPECT_LE(server->counts().opens, 8) << name << ": a reopen per jump";
    // Some bytes may be read twice, but a reader that fetched a large block for each small member
    // and threw most of it away would go over three times the file's size.
    EXPECT_LE(server->counts().bytes, 3 * std::filesystem::file_size(path)) << name;
  }
}

}  // namespace
}  // namespace tw::archive
