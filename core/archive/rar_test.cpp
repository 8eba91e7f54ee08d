// RAR archives read through libarchive: stored RAR 4 and RAR 5 archives and volume sets made by
// the test writer, the volume finder, and the texts of encrypted and damaged archives.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/rar_reader.h"
#include "core/archive/rar_testing.h"
#include "core/archive/rar_tool.h"
#include "core/archive/rar_volumes.h"
#include "core/archive/reader.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_testing.h"

namespace tw::archive {
namespace {

using testing::RarMember;
using testing::rar4_volumes;
using testing::rar5_volumes;
using tw::testing::TempDir;
using V = std::vector<std::string>;

// --- the volume finder -----------------------------------------------------------------------

// A folder of names in memory; every name is a regular file.
VolumeFolder folder_of(std::set<std::string> names) {
  VolumeFolder f;
  // Both callbacks hold their own copy of the set, so the folder outlives the argument. The
  // listing ignores which folder it is asked for.
  f.names = [names](std::string_view) { return V(names.begin(), names.end()); };
  f.is_file = [names](std::string_view path) {
    // Only the part after the last '/' is looked up, so "/d/x.rar" finds "x.rar". Without a slash
    // rfind gives npos, npos + 1 wraps to 0, and the whole path is looked up.
    return names.contains(std::string(path.substr(path.rfind('/') + 1)));
  };
  return f;
}

// Each row opens one name of a folder as "/d/" plus the name. The expected volumes are full paths
// in volume order, the missing ones bare names.
TEST(RarVolumeSet, FindsTheSetFromTheNameAndItsNeighbours) {
  struct Case {
    std::set<std::string> folder;
    std::string open;
    V volumes;
    V missing;
  };
  // The second row's folder holds "name.part02.rar", yet the expected path is
  // "/d/NAME.PART02.rar": it follows the opened name's prefix and digit width and ends in a
  // lower-case ".rar", so it is not a copy of the listed name.
  const Case cases[] = {
      // A gap in the numbers is named; the set still lists what is there.
      {{"name.part1.rar", "name.part3.rar"},
       "name.part3.rar",
       {"/d/name.part1.rar", "/d/name.part3.rar"},
       {"name.part2.rar"}},
      // Only names of the same digit width belong; the paths keep the opened name's prefix.
      {{"NAME.PART01.RAR", "name.part02.rar", "name.part2.rar"},
       "NAME.PART01.RAR",
       {"/d/NAME.PART01.rar", "/d/NAME.PART02.rar"},
       {}},
      // The older naming stops at the first gap.
      {{"x.rar", "x.r00", "x.r01", "x.r03"}, "x.r01", {"/d/x.rar", "/d/x.r00", "/d/x.r01"}, {}},
      // A single archive is itself; so is any other name.
      {{"solo.rar"}, "solo.rar", {"/d/solo.rar"}, {}},
      {{"notes.txt"}, "notes.txt", {"/d/notes.txt"}, {}},
      // Number 0 is never part of a set.
      {{"v.part0.rar", "v.part1.rar"}, "v.part1.rar", {"/d/v.part1.rar"}, {}},
  };
  for (const auto& c : cases) {
    const auto set = rar_volume_set("/d/" + c.open, folder_of(c.folder));
    EXPECT_EQ(set.volumes, c.volumes) << c.open;
    EXPECT_EQ(set.missing, c.missing) << c.open;
  }
}

TEST(RarVolumeSet, PartNamesAreSplitOnlyWhenDigitsAndRarFollow) {
  struct Case {
    std::string name;
    // Empty when the name is not a part name; number and width then go uncompared.
    std::optional<std::string> prefix;
    std::uint32_t number = 0;
    std::size_t width = 0;
  };
  // The last ".partN" counts, and the prefix keeps the word "part": "x.part2.part3.rar" splits
  // into "x.part2.part", number 3 and width 1. The width tells "07" from "7", which the number
  // alone cannot.
  const Case cases[] = {
      {"a.part07.rar", "a.part", 7, 2},   {"A.Part1.RAR", "A.Part", 1, 1},
      {"x.part.rar", std::nullopt},       {"x.part1.rar.bak", std::nullopt},
      {"x.part99999999999.rar", std::nullopt},  // beyond 32 bits
      {"x.part2.part3.rar", "x.part2.part", 3, 1},
  };
  for (const auto& c : cases) {
    const auto got = parse_part_volume_name(c.name);
    // Stops before either optional is read when only one of them holds a value; the next line then
    // skips the rows where both are empty.
    ASSERT_EQ(got.has_value(), c.prefix.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->prefix, *c.prefix);
    EXPECT_EQ(got->number, c.number);
    EXPECT_EQ(got->width, c.width);
  }
}

// --- reading ---------------------------------------------------------------------------------

std::vector<RarMember> sample() {
  // The tests address these members by index, so their order matters: 0 is a folder, 1 has 8
  // bytes, 2 has 3000 and 3 has none. The accented name makes the RAR 4 writer set its UTF-8 name
  // flag, and 3000 bytes take several reads with the tests' buffers.
  return {{"docs/", "", true},
          {"docs/a.txt", "hello a\n"},
          {"b é.txt", std::string(3000, 'x')},
          {"empty.txt", ""}};
}

// googletest builds a new fixture for each test, so each has its own TempDir. The volumes of a set
// have to be put there before the listing, which needs the neighbours of the opened name.
class RarRead : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& bytes) {
    const std::string path = dir.path() + "/" + name;
    tw::testing::write_text(path, bytes);
    return path;
  }
  // Damaged, incomplete and encrypted archives are expected to open here without an error; the
  // tests look for the failure in entries() or in reading a member.
  Result<ArchiveReaderPtr> open(const std::string& path, ArchiveOptions options = {}) {
    fs::ArchiveSource source{fs::make_local_backend(), path, path};
    return open_archive(source, std::move(options), {});
  }
  // Reads until a read returns 0 bytes. An error from opening or from a later read is returned in
  // place of the partial data, so value_or("?") in the tests cannot pass off a half-read member as
  // whole.
  Result<std::string> read_member(ArchiveReader& r, std::size_t index) {
    auto data = TW_TRY(r.open_member(index, {}));
    std::string out;
    char buf[1024];
    while (std::size_t n = TW_TRY(data->read(buf, {}))) out.append(buf, n);
    return out;
  }
  // "name size dir enc" of each entry.
  V describe(const std::vector<ArchiveEntry>& entries) {
    V out;
    for (const auto& e : entries)
      out.push_back(e.name + " " + std::to_string(e.size) + (e.is_dir ? " dir" : "") +
                    (e.encrypted ? " enc" : ""));
    return out;
  }
  // Also serves as the PATH of the tests that want no RAR tool found there.
  TempDir dir;
};

TEST_F(RarRead, ListsAndReadsStoredRar4AndRar5Archives) {
  // With volume_data left at 0 the writer never cuts, so element 0 is the whole archive.
  for (const auto& [name, bytes] : std::map<std::string, std::string>{
           {"four.rar", rar4_volumes(sample())[0]}, {"five.rar", rar5_volumes(sample())[0]}}) {
    SCOPED_TRACE(name);
    auto reader = open(put(name, bytes));
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->kind(), ArchiveKind::Rar);
    auto entries = (*reader)->entries({});
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(describe(*entries),
              (V{"docs/ 0 dir", "docs/a.txt 8", "b é.txt 3000", "empty.txt 0"}));
    // 2024-03-01 09:05 UTC (RAR 4 keeps DOS time as local time: only the date is checked).
    ASSERT_TRUE((*entries)[1].modified);
    // The expected time is the writer's 1709283900 seconds in milliseconds. The tolerance of
    // 86400000 ms is one day, more than any time zone's offset.
    EXPECT_NEAR(static_cast<double>(*(*entries)[1].modified), 1709283900000.0, 86400000.0);
    EXPECT_EQ(read_member(**reader, 1).value_or("?"), "hello a\n");
    EXPECT_EQ(read_member(**reader, 2).value_or("?"), std::string(3000, 'x'));
    EXPECT_EQ(read_member(**reader, 3).value_or("?"), "");
    EXPECT_FALSE((*reader)->open_member(0, {}));  // a folder has no data

    // One pass hands out every member's data in order.
    V seen;
    // The folder and the empty member are visited too, with no data, so the indices run without
    // gaps and match those of entries().
    ASSERT_TRUE((*reader)->for_each(
        [&](std::size_t i, const ArchiveEntry& e, fs::ByteReader& data) -> Result<bool> {
          std::string got;
          char buf[512];
          while (std::size_t n = TW_TRY(data.read(buf, {}))) got.append(buf, n);
          seen.push_back(std::to_string(i) + ":" + e.name + "=" + std::to_string(got.size()));
          return true;
        },
        {}));
    EXPECT_EQ(seen, (V{"0:docs/=0", "1:docs/a.txt=8", "2:b é.txt=3000", "3:empty.txt=0"}));
  }
}

TEST_F(RarRead, AVolumeSetIsReadWholeFromAnyOfItsVolumes) {
  // a.txt uses 8 of the first volume's 1000 data bytes, so big.bin gets 992 there and its last 508
  // in the second volume.
  const std::vector<RarMember> members{{"a.txt", "hello a\n"}, {"big.bin", std::string(1500, 'y')}};
  for (const auto& [format, volumes] :
       std::map<std::string, V>{{"four", rar4_volumes(members, {.volume_data = 1000})},
                                {"five", rar5_volumes(members, {.volume_data = 1000})}}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(volumes.size(), 2u);
    put(format + ".part1.rar", volumes[0]);
    const std::string second = put(format + ".part2.rar", volumes[1]);
    auto reader = open(second);
    ASSERT_TRUE(reader);
    auto entries = (*reader)->entries({});
    ASSERT_TRUE(entries) << entries.error().message;
    // big.bin has a file header in both volumes but must appear as one entry, with its full size
    // and not that of a part.
    EXPECT_EQ(describe(*entries), (V{"a.txt 8", "big.bin 1500"}));
    // big.bin is cut between the two volumes.
    EXPECT_EQ(read_member(**reader, 1).value_or("?"), std::string(1500, 'y'));
  }
}

TEST_F(RarRead, ASetWhoseVolumeEndsBetweenFilesNeedsTheTool) {
  // libarchive stops at such a volume's end; the headers show that files were left out.
  tw::testing::ScopedEnv path("PATH", dir.path().c_str());
  // The stored path is shared by the whole process, so one left by other code would still be tried
  // here, whatever PATH says.
  set_rar_tool_path(std::nullopt);
  // a.txt fills the 8-byte volume exactly: 8 > 8 is false, so the writer does not cut it, and with
  // no room left b.txt starts the second volume. No file crosses the boundary.
  const std::vector<RarMember> members{{"a.txt", "12345678"}, {"b.txt", "b"}};
  for (const auto& [format, volumes] :
       std::map<std::string, V>{{"four", rar4_volumes(members, {.volume_data = 8})},
                                {"five", rar5_volumes(members, {.volume_data = 8})}}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(volumes.size(), 2u);
    const std::string first = put(format + ".part1.rar", volumes[0]);
    put(format + ".part2.rar", volumes[1]);
    auto entries = (*open(first))->entries({});
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message, kRarSetToolNeededText);
  }
}

TEST_F(RarRead, ASetOnAServerIsReadThroughItsBackendAndEncryptedDataIsRefusedThere) {
  tw::testing::ScopedEnv path("PATH", dir.path().c_str());
  set_rar_tool_path(std::nullopt);
  std::vector<RarMember> members{{"a.txt", "hello a\n"}, {"big.bin", std::string(1500, 'y')},
                                 {"locked.txt", "secret", false, true}};
  // The first volume takes 8 + 992 bytes; the second takes the other 508 bytes of big.bin and the
  // 6 of locked.txt.
  const auto volumes = rar5_volumes(members, {.volume_data = 1000});
  ASSERT_EQ(volumes.size(), 2u);
  put("s.part1.rar", volumes[0]);
  put("s.part2.rar", volumes[1]);
  auto server = std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(),
                                                                      dir.path());
  // The server's root is the temp folder, so "/s.part2.rar" is the file put there.
  fs::ArchiveSource source{server, "/s.part2.rar", "sftp://h/s.part2.rar"};
  // A password is given so that the refusal below cannot be the one for a missing password.
  auto reader = open_archive(source, {.password = "pw"}, {});
  ASSERT_TRUE(reader);
  auto entries = (*reader)->entries({});
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(describe(*entries), (V{"a.txt 8", "big.bin 1500", "locked.txt 6 enc"}));
  EXPECT_EQ(read_member(**reader, 1).value_or("?"), std::string(1500, 'y'));
  // The user's tool needs a local file.
  auto locked = read_member(**reader, 2);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, kRarLocalOnlyText);
}

TEST_F(RarRead, AMissingVolumeIsNamed) {
  // 2500 bytes at 1000 a volume make parts of 1000, 1000 and 500.
  const auto volumes = rar5_volumes({{"big.bin", std::string(2500, 'z')}}, {.volume_data = 1000});
  ASSERT_EQ(volumes.size(), 3u);
  put("set.part1.rar", volumes[0]);
  // Volume 2 is left out. With 1 and 3 present the gap shows in the numbers, and the listing has
  // to fail instead of giving a shortened big.bin.
  const std::string third = put("set.part3.rar", volumes[2]);
  auto reader = open(third);
  ASSERT_TRUE(reader);
  auto entries = (*reader)->entries({});
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message, "缺少分卷:set.part2.rar。請把所有分卷放在同一個資料夾");
}

TEST_F(RarRead, EncryptedMembersAskForAPasswordAndThenForTheTool) {
  // No tool anywhere this test looks.
  tw::testing::ScopedEnv path("PATH", dir.path().c_str());
  set_rar_tool_path(std::nullopt);
  auto members = sample();
  // Only the header marks the member as encrypted; the writer leaves its data plain. The refusal
  // therefore has to come from the flag, not from unreadable data.
  members[1].encrypted = true;
  for (const auto& [name, bytes] : std::map<std::string, std::string>{
           {"four.rar", rar4_volumes(members)[0]}, {"five.rar", rar5_volumes(members)[0]}}) {
    SCOPED_TRACE(name);
    const std::string path = put(name, bytes);
    auto reader = open(path);
    ASSERT_TRUE(reader);
    auto entries = (*reader)->entries({});
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(describe(*entries)[1], "docs/a.txt 8 enc");
    // Plain members still read without a password.
    EXPECT_EQ(read_member(**reader, 2).value_or("?").size(), 3000u);
    auto data = (*reader)->open_member(1, {});
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message, "需要密碼:這個壓縮檔有密碼保護");

    // The same file with a password gets past the password text and fails for want of a tool. Only
    // the start of that text is checked.
    auto with_password = open(path, {.password = "pw"});
    ASSERT_TRUE(with_password);
    data = (*with_password)->open_member(1, {});
    ASSERT_FALSE(data);
    EXPECT_TRUE(data.error().message.starts_with("需要 WinRAR")) << data.error().message;
  }
}

TEST_F(RarRead, EncryptedHeadersAskForAPasswordBeforeAnything) {
  tw::testing::ScopedEnv path("PATH", dir.path().c_str());
  set_rar_tool_path(std::nullopt);
  // The writer stops after the block that marks the headers as encrypted, so there is no member to
  // list and entries() itself has to give the error.
  for (const auto& [name, bytes] :
       std::map<std::string, std::string>{
           {"four.rar", rar4_volumes(sample(), {.encrypted_headers = true})[0]},
           {"five.rar", rar5_volumes(sample(), {.encrypted_headers = true})[0]}}) {
    SCOPED_TRACE(name);
    const std::string file = put(name, bytes);
    auto entries = (*open(file))->entries({});
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message, "需要密碼:這個壓縮檔有密碼保護");
    entries = (*open(file, {.password = "pw"}))->entries({});
    ASSERT_FALSE(entries);
    EXPECT_TRUE(entries.error().message.starts_with("需要 WinRAR")) << entries.error().message;
  }
}

TEST_F(RarRead, DamagedArchivesAnswerRarErrors) {
  const std::string whole = rar5_volumes(sample())[0];
  struct Case {
    std::string name, bytes;
    bool at_listing;  // else only when the member is read
  };
  std::string bad_crc = whole;
  // The empty last member's header and the end block take 39 bytes, so the byte 100 from the end
  // lies in the run of 'x'. The XOR is sure to change it, while sizes and headers stay intact.
  bad_crc[bad_crc.size() - 100] ^= 0x55;  // inside the 3000-byte member's data
  // "cut.rar" ends inside the 3000-byte member, which the listing has to pass to reach the last
  // header. "crc.rar" still lists, as only the member's data no longer matches its stored CRC-32.
  const Case cases[] = {
      {"garbage.rar", std::string(200, 'q'), true},
      {"cut.rar", whole.substr(0, 2000), true},
      {"crc.rar", bad_crc, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = open(put(c.name, c.bytes));
    ASSERT_TRUE(reader);
    auto entries = (*reader)->entries({});
    if (c.at_listing) {
      ASSERT_FALSE(entries);
      EXPECT_TRUE(entries.error().message.starts_with("RAR 錯誤:")) << entries.error().message;
      continue;
    }
    ASSERT_TRUE(entries) << entries.error().message;
    auto data = read_member(**reader, 2);
    ASSERT_FALSE(data);
    EXPECT_TRUE(data.error().message.starts_with("RAR 錯誤:")) << data.error().message;
  }
}

TEST(RarTexts, ErrorTextsAndSignatures) {
  EXPECT_EQ(rar_error_text("Header CRC error", false), "RAR 錯誤:Header CRC error");
  EXPECT_EQ(rar_error_text("Password for encrypted archive not specified", false),
            "需要密碼:這個壓縮檔有密碼保護");
  EXPECT_EQ(rar_error_text("Wrong password was specified", true), "密碼錯誤:請重新輸入正確的密碼");

  EXPECT_FALSE(read_rar_signature("PK\x03\x04").rar);
  // The RAR 5 encryption header directly follows the 8-byte signature, so the start of the archive
  // is enough to tell that its headers are encrypted.
  const auto five = read_rar_signature(rar5_volumes(sample(), {.encrypted_headers = true})[0]);
  EXPECT_TRUE(five.rar5 && five.headers_encrypted);
  const auto four = read_rar_signature(rar4_volumes(sample())[0]);
  EXPECT_TRUE(four.rar && !four.rar5 && !four.headers_encrypted);
}

}  // namespace
}  // namespace tw::archive
