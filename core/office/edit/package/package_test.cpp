/*
 * Loading is tested on archives put together byte by byte, which allows names, sizes and checksums
 * that a zip library would not write. Saving is tested by writing a temporary package and
 * comparing it with its source in three ways: the scanned directory, the raw stored bytes and the
 * output of zipinfo. The helpers at the top build and load archives, and those halfway down read
 * files and take archives apart for the write fixture. The last test covers extraction under a
 * cap.
 */
#include "core/office/edit/package/package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/archive/zip_dir.h"
#include "core/fs/positioned.h"
#include "core/package/zip_testing.h"

namespace tw::office::edit {
namespace {

// Low byte first, as zip stores its numbers: 0x0800 becomes the bytes 00 08.
void put16(std::string& b, std::uint32_t v) {
  b += char(v & 0xff);
  b += char((v >> 8) & 0xff);
}
// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, which reads "PK" and then 3 and
// 4.
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// An entry of a zip made byte by byte (stored), for what the zip library will not write: any
// name bytes and flags, a declared size that is not the data's, a wrong CRC.
struct RawEntry {
  std::string name;
  std::string data;
  std::uint16_t flags = 0;
  // Goes into the central directory only; the local header keeps the real size. When unset, both
  // agree.
  std::optional<std::uint32_t> declared;
  bool bad_crc = false;
};

// Fills the local entries and the central directory side by side, then joins them, so each central
// record can name the offset its entry was given. Sizes and offsets are 32 bits and the entry
// count 16, enough for small test archives.
std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    std::uint32_t crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    // Flipping one bit is sure to give a value that differs from the right one.
    if (e.bad_crc) crc ^= 1;
    const std::uint32_t size = e.declared.value_or(std::uint32_t(e.data.size()));
    // Taken before the local header is written, since the central record must point at the
    // header's first byte.
    const std::uint32_t offset = std::uint32_t(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, 0);  // stored
    put16(out, 0);
    // A packed date of 1980-01-01: year 0 after 1980, month 1 shifted left by 5 gives 32, and day
    // 1 makes 33, or 0x21.
    put16(out, 0x21);
    put32(out, crc);
    // Compressed and uncompressed size are the same number because the data is stored as it is.
    put32(out, std::uint32_t(e.data.size()));
    put32(out, std::uint32_t(e.data.size()));
    put16(out, std::uint32_t(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, std::uint32_t(e.data.size()));
    // The uncompressed size the loader goes by; a value here that is not the data's makes the
    // entry lie about its length.
    put32(central, size);
    put16(central, std::uint32_t(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // The closing record needs the place where the central directory starts, so it is noted before
  // that directory is appended.
  const std::uint32_t cd_at = std::uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::uint32_t(entries.size()));
  put16(out, std::uint32_t(entries.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, cd_at);
  // The length of the archive comment, which makes up the last two bytes of the result; the
  // archive comment test below overwrites them.
  put16(out, 0);
  return out;
}

// Keeps both results, because the problems matter even when there is no package.
struct Loaded {
  std::optional<EditPackage> package;
  ProblemList problems;
};

// The package owns its names and bytes, so it stays usable after the reader is gone.
Loaded load(const std::string& zip) {
  Loaded out;
  auto reader = fs::bytes_reader(zip);
  out.package = load_package_parts(*reader, out.problems);
  return out;
}

// The folder entry leaves no trace at all, while the "." segment loads as a separate part. Byte
// 0x82 is é in code page 437, and the last name is taken as UTF-8 only because its flag says so.
TEST(EditPackageLoad, ReportsEachDoubtfulEntryAndLoadsTheRest) {
  const Loaded got = load(raw_zip({
      {"word/", ""},
      {"word/document.xml", "<d/>"},
      {"Word/Document.xml", "other"},
      {"word/document.xml", "same name again"},
      {"word/./document.xml", "dot"},
      {"word/../x.xml", "x"},
      {"/word/a.xml", "x"},
      {"word//b.xml", "x"},
      {"word\\c.xml", "x"},
      {"", "x"},
      {"bad-crc.xml", "data", 0, std::nullopt, true},
      {"caf\x82.xml", "cp437"},
      {"\xE4\xB8\xAD.xml", "utf8", 0x0800},
  }));
  ASSERT_TRUE(got.package);
  const std::vector<std::string> names = {"word/document.xml", "word/./document.xml", "café.xml",
                                          "中.xml"};
  // Comparing whole lists also checks the order, which follows the archive for names and problems
  // alike.
  EXPECT_EQ(got.package->names, names);
  EXPECT_EQ(got.package->parts.size(), names.size());
  EXPECT_EQ(got.package->parts.at("word/document.xml"), "<d/>");
  EXPECT_EQ(got.package->parts.at("café.xml"), "cp437");
  const ProblemList problems = {
      "Word/Document.xml: duplicate part name",
      "word/document.xml: duplicate part name",
      "word/../x.xml: bad part name",
      "/word/a.xml: bad part name",
      "word//b.xml: bad part name",
      "word\\c.xml: bad part name",
      ": bad part name",
      "bad-crc.xml: cannot be read (CRC error)",
  };
  EXPECT_EQ(got.problems, problems);
}

TEST(EditPackageLoad, FoldersOnlyAndNotAZip) {
  const Loaded folders = load(raw_zip({{"a/", ""}, {"a/b/", ""}}));
  ASSERT_TRUE(folders.package);
  EXPECT_TRUE(folders.package->names.empty());
  EXPECT_TRUE(folders.problems.empty());

  // The first half of the expected text is the loader's wording and the second half the scanner's
  // own message.
  const Loaded junk = load("this is no zip archive at all");
  EXPECT_FALSE(junk.package);
  EXPECT_EQ(junk.problems, ProblemList{"not a zip archive: Not a zip archive"});
}

// The limits are checked by the declared sizes before anything is read, so entries that claim
// to be huge show them without a huge buffer.
TEST(EditPackageLoad, SizeLimitsByDeclaredSizes) {
  // One byte over the limit for a single part is refused without counting, and the next four use
  // up exactly 1 GiB.
  constexpr std::uint32_t k256 = 256u << 20;
  const Loaded got = load(raw_zip({
      {"over.xml", "x", 0, k256 + 1},
      {"a.xml", "x", 0, k256},
      {"b.xml", "x", 0, k256},
      {"c.xml", "x", 0, k256},
      {"d.xml", "x", 0, k256},
      {"one-more.xml", "y"},
      {"empty.xml", ""},
  }));
  ASSERT_TRUE(got.package);
  // A size of 0 is not more than the 0 bytes left, so the empty part is the one that loads.
  EXPECT_EQ(got.package->names, std::vector<std::string>{"empty.xml"});
  ASSERT_EQ(got.problems.size(), 6u);
  EXPECT_EQ(got.problems[0], "over.xml: too large to check");
  // Exactly 256 MiB is accepted: its read fails (it holds one byte) and still counts.
  const char* counted[] = {"a.xml", "b.xml", "c.xml", "d.xml"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(got.problems[i + 1].starts_with(std::string(counted[i]) + ": cannot be read ("))
        << got.problems[i + 1];
  EXPECT_EQ(got.problems[5], "one-more.xml: too large to check");
}

// The lookup folds case on both sides, so a query may differ from the stored spelling in either
// direction.
TEST(EditPackageLoad, PartLookupIgnoresLetterCaseFirstInArchiveOrder) {
  const Loaded got = load(raw_zip({{"[Content_Types].xml", "types"}, {"a/B.xml", "b"}}));
  ASSERT_TRUE(got.package);
  EXPECT_EQ(package_part(*got.package, "[content_types].XML"), "types");
  EXPECT_EQ(package_part(*got.package, "A/b.xml"), "b");
  EXPECT_EQ(package_part(*got.package, "a/c.xml"), std::nullopt);
}

// In "a.docx/.." and "a.docx/" the extension belongs to a folder, not to the last component, so
// neither has a kind. The \xFF case is an extension that is not valid UTF-8.
TEST(EditPackageKind, ByTheLastComponentsExtension) {
  const struct {
    std::string_view path;
    std::optional<PackageKind> want;
  } cases[] = {
      {"/home/a/Report.DOCX", PackageKind::Word},
      {"b.xlsx", PackageKind::Sheet},
      {"c.d/e.PpTx", PackageKind::Deck},
      {".docx", std::nullopt},
      {"/x/.docx", std::nullopt},
      {"report.doc", std::nullopt},
      {"report.", std::nullopt},
      {"report", std::nullopt},
      {"a.docx/..", std::nullopt},
      {"a.docx/", std::nullopt},
      {"a.\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_lower_opt(c.path), c.want) << c.path;
}

// --- Writing -------------------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `zipinfo -v` of every entry by its stored name, without the lines that hold its number and
// its offset (which move when an entry before it changes).
std::map<std::string, std::string> zipinfo_entries(const std::string& path,
                                                   bool keep_offsets = false) {
  tw::testing::Child child("/usr/bin/zipinfo", {"-v", path}, tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(60)).value_or(-1), 0);
  std::istringstream lines(child.output());
  std::map<std::string, std::string> out;
  std::string line, name, block;
  bool in_entry = false, skip_next = false;
  // Stores the entry gathered so far. It runs at each new heading and once more after the loop,
  // because no heading follows the last entry.
  auto close = [&] {
    if (in_entry) out[name] = block;
  };
  while (std::getline(lines, line)) {
    if (line.starts_with("Central directory entry #")) {
      close();
      in_entry = true;
      name.clear();
      block.clear();
      continue;
    }
    // Whatever comes before the first heading describes the archive as a whole and is passed over.
    if (!in_entry) continue;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    // The offset takes two lines in this output, so the line after this one is dropped as well.
    if (!keep_offsets && line.find("offset of local header") != std::string::npos) {
      skip_next = true;
      continue;
    }
    // The first line indented by two spaces that does not go on with a dash is taken as the stored
    // name; later ones belong to the description.
    if (name.empty() && line.starts_with("  ") && !line.starts_with("  -")) name = line.substr(2);
    block += line + "\n";
  }
  close();
  return out;
}

archive::ZipDirectory directory_of(const std::string& bytes) {
  auto dir = archive::scan_zip_directory(
      bytes.size(), [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
        // Gives fewer bytes at the end of the string instead of reading past it; `at` must not lie
        // beyond the end.
        const std::size_t n = std::min<std::size_t>(buf.size(), bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buf.data());
        return n;
      });
  EXPECT_TRUE(dir.has_value());
  // A failed scan is noted as a test failure and gives an empty directory, so that callers can go
  // on to compare counts.
  return dir.value_or(archive::ZipDirectory{});
}

// A member's local header, name, extra fields and compressed data as the file holds them.
std::string stored_form(const std::string& zip, const archive::ZipMember& m) {
  // A local header is 30 fixed bytes with the name length at 26 and the extra length at 28, low
  // byte first. The lengths come from the local header because its extra field may differ from the
  // central one. The casts keep a byte above 0x7f from turning negative where char is signed.
  const std::size_t at = m.local_offset;
  const std::size_t name_len = std::uint8_t(zip[at + 26]) | std::uint8_t(zip[at + 27]) << 8;
  const std::size_t extra_len = std::uint8_t(zip[at + 28]) | std::uint8_t(zip[at + 29]) << 8;
  return zip.substr(at, 30 + name_len + extra_len + m.compressed_size);
}

// Each test gets a fresh source holding one entry of every sort the writer must cope with: a long
// text, a folder, a name in code page 437, and a name the loader refuses but a save must still
// carry along.
class EditPackageWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    using package::testing::Member;
    write_file(source_, package::testing::make_zip({
                            Member{"[Content_Types].xml", std::string(2000, 't')},
                            Member{"word/", ""},
                            Member{"word/document.xml", "<w:document/>"},
                            Member{"caf\x82.xml", "old", false, true},
                            Member{"word/media/a.bin", "binary", true},
                            Member{"word//refused.xml", "kept"},
                        }));
  }

  // Opens the source anew for each save and uses the overload that takes an open file.
  Result<void> write(const PackageChanges& changes) {
    auto file = platform::File::open_read(source_);
    if (!file) return fail(file.error());
    return write_edited_package(*file, output_, changes);
  }

  // Must stay in front of the two paths, which are built from it: members are initialised in the
  // order they are declared.
  tw::testing::TempDir dir_;
  std::string source_ = dir_ / "source.docx";
  std::string output_ = dir_ / "out.docx";
};

// Offsets are compared too, because with nothing changed each entry must lie exactly where it did.
TEST_F(EditPackageWrite, WithoutChangesEveryEntryKeepsItsStoredForm) {
  ASSERT_TRUE(write({}).has_value());
  EXPECT_EQ(zipinfo_entries(output_, true), zipinfo_entries(source_, true));
  const std::string src = read_file(source_), out = read_file(output_);
  const auto a = directory_of(src), b = directory_of(out);
  // Equal counts are required first, since the loop indexes both lists by the same i.
  ASSERT_EQ(a.members.size(), b.members.size());
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    const auto &x = a.members[i], &y = b.members[i];
    EXPECT_EQ(x.raw_name, y.raw_name);
    EXPECT_EQ(x.crc32, y.crc32);
    EXPECT_EQ(x.dos_date, y.dos_date);
    EXPECT_EQ(x.dos_time, y.dos_time);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(stored_form(src, x), stored_form(out, y)) << x.raw_name;
  }
}

TEST_F(EditPackageWrite, ReplacedInPlaceAddedInNameOrderRemovedLeftOut) {
  PackageChanges changes;
  changes.replaced["word/document.xml"] = "<w:document>new</w:document>";
  changes.replaced["café.xml"] = "new in code page 437";
  changes.replaced["b.xml"] = "b";
  changes.replaced["a.xml"] = "\xE4\xB8\xAD";
  // This name is in both sets. It must neither stay in its place nor come back among the added
  // parts.
  changes.replaced["word/media/a.bin"] = "never written";
  changes.removed = {"word/media/a.bin"};
  ASSERT_TRUE(write(changes).has_value());

  const std::string src = read_file(source_), out = read_file(output_);
  const auto before = directory_of(src), after = directory_of(out);
  std::vector<std::string> names;
  for (const auto& m : after.members) names.push_back(m.raw_name);
  // The first five keep the source's order, and a.xml and b.xml follow in name order although
  // b.xml was put in first.
  EXPECT_EQ(names,
            (std::vector<std::string>{"[Content_Types].xml", "word/", "word/document.xml",
                                      "caf\x82.xml", "word//refused.xml", "a.xml", "b.xml"}));
  // The code page 437 name stays as stored, without the UTF-8 flag, and keeps its time.
  EXPECT_EQ(after.members[3].flags & 0x0800, 0);
  EXPECT_EQ(after.members[3].dos_date, before.members[3].dos_date);
  EXPECT_EQ(after.members[3].dos_time, before.members[3].dos_time);
  // Member 5 is the added a.xml, dated 1980-01-01 at midnight because it has no earlier entry to
  // take a time from.
  EXPECT_EQ(after.members[5].dos_date, 0x21);
  EXPECT_EQ(after.members[5].dos_time, 0);
  // Method 8 is deflate, used even for the single byte of b.xml.
  EXPECT_EQ(after.members[6].method, 8);

  // Untouched entries look the same to zipinfo but for where they lie.
  const auto info_before = zipinfo_entries(source_), info_after = zipinfo_entries(output_);
  for (const char* untouched : {"[Content_Types].xml", "word/", "word//refused.xml"})
    EXPECT_EQ(info_after.at(untouched), info_before.at(untouched)) << untouched;

  ProblemList problems;
  auto reader = fs::bytes_reader(out);
  const auto package = load_package_parts(*reader, problems);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->parts.at("word/document.xml"), "<w:document>new</w:document>");
  EXPECT_EQ(package->parts.at("café.xml"), "new in code page 437");
  EXPECT_EQ(package->parts.at("a.xml"), "\xE4\xB8\xAD");
  EXPECT_FALSE(package->parts.contains("word/media/a.bin"));
  // The writer copied the entry without judging its name, so the loader finds the same fault in
  // the new package.
  EXPECT_EQ(problems, ProblemList{"word//refused.xml: bad part name"});
}

// Covers three places where a save can fail: the source's directory, opening the source, and
// creating the output. The last two depend on the system's message, so only the beginning is
// compared.
TEST_F(EditPackageWrite, FailuresAreOneSaveText) {
  write_file(dir_ / "junk.docx", "no zip");
  auto junk = write_edited_package(dir_ / "junk.docx", output_, {});
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().message, "無法存檔:Not a zip archive");
  auto missing = write_edited_package(dir_ / "missing.docx", output_, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("無法存檔:")) << missing.error().message;
  auto no_folder = write_edited_package(source_, dir_ / "none/out.docx", {});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().message.starts_with("無法存檔:")) << no_folder.error().message;
}

TEST_F(EditPackageWrite, TheSourcesArchiveCommentIsNotCarriedOver) {
  std::string zip = raw_zip({{"a.xml", "<a/>"}});
  // Sets the low byte of the comment length to 7, the length of "comment", which is then appended.
  zip[zip.size() - 2] = 7;
  zip += "comment";
  write_file(source_, zip);
  // Makes sure the altered source really has a comment; without this the check on the output would
  // prove nothing.
  ASSERT_EQ(directory_of(zip).comment, "comment");
  ASSERT_TRUE(write({}).has_value());
  const auto out = directory_of(read_file(output_));
  EXPECT_EQ(out.comment, "");
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].raw_name, "a.xml");
}

TEST_F(EditPackageWrite, EntryCopiedIntoAFileWithACap) {
  const std::string zip = package::testing::make_zip({{"media/v.bin", "0123456789"}});
  auto archive = package::ZipPackage::open(fs::bytes_reader(zip), false);
  ASSERT_TRUE(archive);
  const struct {
    std::uint64_t limit;
    // A limit of 9 gives 10 bytes, which shows the entry is too long, while a limit of 10 gives
    // the same 10 and the entry just fits.
    std::uint64_t want;
  } cases[] = {{4, 5}, {9, 10}, {10, 10}, {100, 10}, {0, 1}};
  for (const auto& c : cases) {
    const std::string dest = dir_ / "v.bin";
    auto n = extract_entry_capped(*archive, "media/v.bin", dest, c.limit);
    ASSERT_TRUE(n.has_value()) << c.limit;
    EXPECT_EQ(*n, c.want);
    // All cases share one file, so the last one, with 1 byte after 10, also shows that old
    // contents are cut off.
    EXPECT_EQ(read_file(dest), std::string("0123456789").substr(0, c.want));
  }
  // Extraction compares names exactly, unlike the part lookup, so a capital V finds nothing.
  EXPECT_FALSE(extract_entry_capped(*archive, "media/V.bin", dir_ / "x", 10).has_value());
  EXPECT_FALSE(extract_entry_capped(*archive, "media/v.bin", dir_ / "none/x", 10).has_value());
  EXPECT_EQ(format_refused(), "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(format_refused(Error("Not a zip archive")), "OPEN_FORMAT_REFUSED");
}

}  // namespace
}  // namespace tw::office::edit
