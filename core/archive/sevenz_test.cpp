// The 7z reader against archives made at test time by 7zz: every coder and layout the reader
// decodes, listed and read back byte for byte; passwords, split volumes and damaged starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/reader.h"
#include "core/archive/sevenz.h"
#include "core/archive/sevenz_format.h"
#include "core/fs/local_backend.h"

namespace tw::archive {
namespace {

using testing::CountingBackend;
using testing::run_shell;
using tw::testing::read_text;
using tw::testing::TempDir;

// A tree with text, incompressible bytes, x86 code, an empty file and an empty folder.
constexpr const char* kSevenZipTree =
    "mkdir -p src/d/deep src/empty && printf hello > src/top.txt && : > src/zero.txt && "
    "head -c 70000 /dev/urandom > src/d/rand.bin && "
    "for i in $(seq 1 3000); do echo \"line $i of some text that repeats\"; done > src/d/lines.txt && "
    "cp /bin/ls src/d/deep/code.bin && ";

class SevenZip : public ::testing::Test {
 protected:
  void make(const std::string& script) {
    const auto r = run_shell(dir_.path(), script);
    ASSERT_EQ(r.code, 0) << script << "\n" << r.output;
  }
  fs::ArchiveSource source(const std::string& name) {
    return {outer_, dir_ / name, dir_ / name};
  }

  // Reads every member of `name` with for_each and compares it with the file under src/; each
  // file member is also opened on its own. Answers the listing ("name size", folders with '/'),
  // or "error: " and the text of the first failure.
  std::vector<std::string> read_all(const std::string& name, ArchiveOptions options = {}) {
    auto reader = open_archive(source(name), options, {});
    if (!reader) return {"error: " + reader.error().message};
    auto entries = (*reader)->entries({});
    if (!entries) return {"error: " + entries.error().message};
    std::vector<std::string> out;
    auto got = (*reader)->for_each(
        [&](std::size_t i, const ArchiveEntry& e, fs::ByteReader& data) -> Result<bool> {
          std::string bytes;
          char buf[7000];  // not a divisor of any size, so reads end in the middle of blocks
          while (std::size_t n = TW_TRY(data.read(buf, {}))) bytes.append(buf, n);
          out.push_back(e.name + (e.is_dir ? "/ " : " ") + std::to_string(e.size) +
                        (e.encrypted ? " enc" : ""));
          if (!e.is_dir && bytes != read_text(dir_ / ("src/" + e.name)))
            out.back() += " DIFFERS";
          if (i != out.size() - 1) out.back() += " OUT OF ORDER";
          return true;
        },
        {});
    if (!got) return {"error: " + got.error().message};
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if ((*entries)[i].is_dir) continue;
      auto data = (*reader)->open_member(i, {});
      if (!data) return {"error: " + data.error().message};
      std::string bytes;
      char buf[65536];
      for (;;) {
        auto n = (*data)->read(buf, {});
        if (!n) return {"error: " + n.error().message};
        if (*n == 0) break;
        bytes.append(buf, *n);
      }
      if (bytes != read_text(dir_ / ("src/" + (*entries)[i].name)))
        out.push_back((*entries)[i].name + " DIFFERS ON ITS OWN");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  std::shared_ptr<CountingBackend> outer_ = std::make_shared<CountingBackend>();
};

// The listing `read_all` answers for kSevenZipTree.
std::vector<std::string> expected_tree(const TempDir& dir, bool encrypted = false) {
  const std::string enc = encrypted ? " enc" : "";
  auto size = [&](const char* name) { return std::to_string(read_text(dir / name).size()); };
  return {"d/ 0",
          "d/deep/ 0",
          "d/deep/code.bin " + size("src/d/deep/code.bin") + enc,
          "d/lines.txt " + size("src/d/lines.txt") + enc,
          "d/rand.bin 70000" + enc,
          "empty/ 0",
          "top.txt 5" + enc,
          "zero.txt 0"};
}

TEST_F(SevenZip, EveryCoderAndLayoutReadsBackByteForByte) {
  make(std::string(kSevenZipTree) + "true");
  struct Case {
    const char* name;
    const char* switches;
  };
  const Case cases[] = {
      {"lzma", "-m0=LZMA"},
      {"lzma2", "-m0=LZMA2 -ms=on"},
      {"lzma2-nonsolid", "-m0=LZMA2 -ms=off"},
      {"ppmd-o2", "-m0=PPMd:o=2"},
      {"ppmd-o6", "-m0=PPMd:o=6"},
      {"ppmd-o32", "-m0=PPMd:o=32:mem=16m"},
      // A model memory this small fills up and restarts many times over these files.
      {"ppmd-small", "-m0=PPMd:o=16:mem=64k"},
      {"bcj", "-m0=BCJ -m1=LZMA"},
      {"bcj2", "-mf=BCJ2 -m0=LZMA2"},
      {"arm64", "-mf=ARM64 -m0=LZMA2"},
      {"delta", "-mf=Delta:4 -m0=LZMA"},
      {"deflate", "-m0=Deflate"},
      {"bzip2", "-m0=BZip2"},
      {"copy", "-m0=Copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".7z";
    make(std::string("(cd src && 7zz a -bd -bso0 ") + c.switches + " ../" + file + " . >/dev/null)");
    EXPECT_EQ(read_all(file), expected_tree(dir_));
  }
}

TEST_F(SevenZip, LargeLzma2StreamsDecodeInPiecesInOrder) {
  // Blocks of 4 MiB from the multi-threaded encoder decode on several threads; a stream of one
  // block past the piece limit (32 MiB under a decoder memory limit of 64) decodes as a stream
  // from that block on.
  const auto old_limit = sevenz::decoder_memory_limit();
  sevenz::set_decoder_memory_limit(64u << 20);
  struct Restore {
    std::uint64_t limit;
    ~Restore() { sevenz::set_decoder_memory_limit(limit); }
  } restore{old_limit};
  ASSERT_EQ(sevenz::parallel_piece_limit(), 32u << 20);
  make("mkdir -p src && python3 -c \"import random; random.seed(3); "
       "open('src/text.txt','w').write(''.join('%d %s\\n' % (i, random.choice(['alpha','beta','gamma'])*random.randint(1,9)) for i in range(2500000)))\" && "
       "head -c 3000000 /dev/urandom > src/noise.bin && "
       "(cd src && 7zz a -bd -bso0 -m0=LZMA2:d=1m -mx=1 -mmt=4 ../mt.7z text.txt noise.bin >/dev/null && "
       "7zz a -bd -bso0 -m0=LZMA2 -mx=1 -mmt=1 ../one.7z text.txt noise.bin >/dev/null)");
  const auto text = std::to_string(read_text(dir_ / "src/text.txt").size());
  for (const std::string name : {"mt.7z", "one.7z"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_all(name), (std::vector<std::string>{"noise.bin 3000000", "text.txt " + text}));
  }
}

TEST_F(SevenZip, PasswordsGuardDataAndEncryptedHeaders) {
  make(std::string(kSevenZipTree) +
       "(cd src && 7zz a -bd -bso0 -psecret ../data.7z . >/dev/null && "
       "7zz a -bd -bso0 -psecret -mhe=on ../hidden.7z . >/dev/null && "
       "7zz a -bd -bso0 -psecret -mhe=on -m0=PPMd -mf=BCJ2 ../mixed.7z . >/dev/null)");
  const auto want = expected_tree(dir_, true);
  ArchiveOptions right{.password = "secret", .encoding = {}};
  ArchiveOptions wrong{.password = "Secret", .encoding = {}};
  for (const std::string name : {"data.7z", "hidden.7z", "mixed.7z"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_all(name, right), want);
    const auto none = read_all(name);
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(none[0], "error: 需要密碼:這個壓縮檔有密碼保護");
    EXPECT_EQ(read_all(name, wrong)[0], "error: 密碼錯誤:請重新輸入正確的密碼");
  }
  // Without an encrypted header the list is there without the password; only data needs it.
  auto reader = open_archive(source("data.7z"), {}, {});
  ASSERT_TRUE(reader);
  auto entries = (*reader)->entries({});
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(entries->size(), 8u);
}

TEST_F(SevenZip, SplitVolumesJoinAndAMissingOneIsNamed) {
  make(std::string(kSevenZipTree) +
       "(cd src && 7zz a -bd -bso0 -v25k -mx=0 ../set.7z . >/dev/null && "
       "7zz a -bd -bso0 -v25k -mx=0 ../up.7z . >/dev/null) && ls set.7z.004 && "
       "for f in up.7z.*; do mv \"$f\" \"UP.7Z.${f##*.}\"; done && "
       "7zz a -bd -bso0 -v10m whole.7z src/top.txt >/dev/null && cp set.7z.002 whole.7z.002");
  const auto want = expected_tree(dir_);
  EXPECT_EQ(read_all("set.7z.001"), want);
  EXPECT_EQ(read_all("UP.7Z.001"), want);

  // A set whose first volume holds everything opens that volume alone, though a stray .002
  // lies beside it.
  auto volumes = sevenz_open_volumes(source("whole.7z.001"), {});
  ASSERT_TRUE(volumes);
  EXPECT_EQ((*volumes)->size(), std::filesystem::file_size(dir_ / "whole.7z.001"));

  make("rm set.7z.003");
  EXPECT_EQ(read_all("set.7z.001"),
            std::vector<std::string>{"error: 缺少分卷:" + (dir_ / "set.7z.003") +
                                     "。請把所有分卷放在同一個資料夾"});
  // An empty volume is as good as a missing one.
  make(": > UP.7Z.002");
  EXPECT_EQ(read_all("UP.7Z.001"),
            std::vector<std::string>{"error: 缺少分卷:" + (dir_ / "UP.7Z.002") +
                                     "。請把所有分卷放在同一個資料夾"});
  // A later volume opened on its own is not a 7z start.
  EXPECT_EQ(archive_kind_by_name("set.7z.002"), ArchiveKind::Zip);
}

TEST_F(SevenZip, DamagedAndUnfinishedStarts) {
  make(std::string(kSevenZipTree) +
       "(cd src && 7zz a -bd -bso0 ../a.7z . >/dev/null) && cp a.7z crc.7z && cp a.7z crc.7z.001 && "
       "cp a.7z zero.7z && "
       "printf '\\377' | dd of=crc.7z bs=1 seek=9 conv=notrunc 2>/dev/null && "
       "printf '\\377' | dd of=crc.7z.001 bs=1 seek=9 conv=notrunc 2>/dev/null && "
       "dd if=/dev/zero of=zero.7z bs=1 seek=8 count=24 conv=notrunc 2>/dev/null && "
       "head -c 1000 a.7z > cut.7z && printf '7z but not really' > text.7z && : > empty.7z");
  const auto want = expected_tree(dir_);
  // An all-zero start header is what an unfinished write leaves: the header is found at the end.
  EXPECT_EQ(read_all("zero.7z"), want);
  using V = std::vector<std::string>;
  EXPECT_EQ(read_all("crc.7z"), V{"error: 7z 錯誤:damaged start header"});
  EXPECT_EQ(read_all("crc.7z.001"), V{"error: OPEN_FORMAT_REFUSED"});
  EXPECT_EQ(read_all("cut.7z"), V{"error: 7z 錯誤:damaged archive header"});
  EXPECT_EQ(read_all("text.7z"), V{"error: 7z 錯誤:not a 7z archive"});
  EXPECT_EQ(read_all("empty.7z"), V{"error: 7z 錯誤:not a 7z archive"});
}

TEST_F(SevenZip, DamagedDataFailsItsCheck) {
  // Stored data with one byte changed: only the member's CRC can tell. The data holds no "X"
  // (random bytes would, at the changed place, once in 256 runs).
  make("mkdir src && head -c 5000 /dev/zero | tr '\\0' a > src/a.bin && "
       "(cd src && 7zz a -bd -bso0 -m0=Copy ../a.7z a.bin >/dev/null) && "
       "printf 'X' | dd of=a.7z bs=1 seek=100 conv=notrunc 2>/dev/null");
  auto reader = open_archive(source("a.7z"), {}, {});
  ASSERT_TRUE(reader);
  auto data = (*reader)->open_member(0, {});
  ASSERT_TRUE(data);
  char buf[8192];
  Result<std::size_t> n;
  while ((n = (*data)->read(buf, {})) && *n > 0) {
  }
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "7z 錯誤:CRC error");
}

TEST(SevenZipHeader, SignatureHeaderChecks) {
  // Signature, version 0.4, CRC of bytes 12..31 (offset 0x10, size 0x20, header CRC 0).
  std::vector<unsigned char> good = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 0, 0, 0, 0,
                                     0x10, 0,    0,    0,    0,    0,    0, 0, 0x20, 0, 0, 0,
                                     0,    0,    0,    0,    0,    0,    0, 0};
  auto fix_crc = [](std::vector<unsigned char>& b) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 12; i < 32; ++i) {
      crc ^= b[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int k = 0; k < 4; ++k) b[8 + k] = static_cast<unsigned char>(crc >> (8 * k));
  };
  fix_crc(good);
  EXPECT_EQ(sevenz_signature_header(good), 0x10u + 0x20u + 32u);
  auto short_one = good;
  short_one.pop_back();
  EXPECT_FALSE(sevenz_signature_header(short_one));
  auto major = good;
  major[6] = 1;
  EXPECT_FALSE(sevenz_signature_header(major));
  auto bad_crc = good;
  bad_crc[8] ^= 1;
  EXPECT_FALSE(sevenz_signature_header(bad_crc));
  // Offset and size whose sum comes within 32 of 2^64 is refused.
  auto huge = good;
  for (int i = 12; i < 20; ++i) huge[i] = 0xFF;
  huge[12] = 0xE0;
  huge[20] = 0x00;
  fix_crc(huge);
  EXPECT_FALSE(sevenz_signature_header(huge));
}

TEST(SevenZipErrors, PasswordTextsDependOnWhetherOneWasGiven) {
  const struct {
    const char* message;
    bool given;
    const char* text;
  } cases[] = {
      {"password required", false, "需要密碼:這個壓縮檔有密碼保護"},
      {"wrong password or damaged data", true, "密碼錯誤:請重新輸入正確的密碼"},
      {"Bad PASSWORD here", false, "需要密碼:這個壓縮檔有密碼保護"},
      {"CRC error", true, "7z 錯誤:CRC error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sevenz_error_text(Error(c.message), c.given), c.text) << c.message;
}

}  // namespace
}  // namespace tw::archive
