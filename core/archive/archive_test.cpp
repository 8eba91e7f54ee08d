// Archive kinds, remembered options, folder levels, and archives made by the system's tools read
// through the archive backend the seam opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/backend.h"
#include "core/archive/options.h"
#include "core/archive/reader.h"
#include "core/archive/zip_data.h"
#include "core/fs/location.h"

namespace tw::archive {
namespace {

using testing::CountingBackend;
using testing::run_shell;
using tw::testing::TempDir;
using V = std::vector<std::string>;

// Letter case is ignored, and a name with no extension or an unknown one means zip, as does a bare
// .gz. Of a split 7z set the .001 volume gives the kind, while .002 falls back to zip. In a nested
// path the last name decides: /d/x.zip>/in.tar.gz is TarGz, not Zip.
TEST(ArchiveKind, ComesFromTheNameAlone) {
  const std::pair<std::string, ArchiveKind> cases[] = {
      {"photos.ZIP", ArchiveKind::Zip},     {"book.epub", ArchiveKind::Zip},
      {"data.bin", ArchiveKind::Zip},       {"noext", ArchiveKind::Zip},
      {".gz", ArchiveKind::Zip},            {"a.", ArchiveKind::Zip},
      {"a.CBR", ArchiveKind::Rar},          {"a.rar", ArchiveKind::Rar},
      {"a.tar.GZ", ArchiveKind::TarGz},     {"a.tgz", ArchiveKind::TarGz},
      {"a.gz", ArchiveKind::Gz},            {"x.7Z.001", ArchiveKind::SevenZip},
      {"a.7z", ArchiveKind::SevenZip},      {"a.7z.002", ArchiveKind::Zip},
      {"/d/a.tar", ArchiveKind::Tar},       {"/d/x.zip>/in.tar.gz", ArchiveKind::TarGz},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(archive_kind_by_name(name), kind) << name;
}

// The records live outside the tests and are keyed by path, so each test here keeps to paths of
// its own.
TEST(RememberedOptions, KeepPasswordAndEncodingApartAndLeaveNoEmptyRecord) {
  // A trailing separator makes no difference; letter case does.
  archive_remember_password("/t/A.zip/", "pw");
  EXPECT_EQ(archive_session_options("/t/A.zip").password, "pw");
  EXPECT_FALSE(archive_session_options("/t/a.zip").password);

  // An encoding set and the password forgotten: the encoding stays, exactly as given.
  ASSERT_TRUE(archive_remember_encoding("/t/A.zip", "Big5"));
  archive_remember_password("/t/A.zip", std::nullopt);
  EXPECT_EQ(archive_session_options("/t/A.zip").encoding, "Big5");
  EXPECT_FALSE(archive_session_options("/t/A.zip").password);
  // "auto" forgets it, and with it the record.
  ASSERT_TRUE(archive_remember_encoding("/t/A.zip", "auto"));
  EXPECT_FALSE(archive_session_options("/t/A.zip").encoding);

  // An empty password is no password.
  archive_remember_password("/t/B.zip", "");
  EXPECT_FALSE(archive_session_options("/t/B.zip").password);
}

TEST(RememberedOptions, TheThirtyThirdArchiveDropsTheFirstGivenOne) {
  // There is room for 32 archives. Records left by earlier tests do not change the outcome, since
  // they are older and go first: after 33 new ones, numbers 1 to 32 remain and number 0 is gone.
  for (int i = 0; i < 33; ++i) {
    archive_remember_password("/evict/" + std::to_string(i) + ".zip", "p");
    // Looking the first one up does not keep it.
    (void)archive_session_options("/evict/0.zip");
  }
  EXPECT_FALSE(archive_session_options("/evict/0.zip").password);
  EXPECT_EQ(archive_session_options("/evict/1.zip").password, "p");
  EXPECT_EQ(archive_session_options("/evict/32.zip").password, "p");
}

ArchiveEntry member(std::string name, std::uint64_t size = 0, bool dir = false,
                    std::optional<std::int64_t> time = std::nullopt) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.size = size;
  e.is_dir = dir;
  e.modified = time;
  return e;
}

// "name/ size time ext" of each child.
V children(const std::vector<ArchiveEntry>& members, std::string_view folder) {
  V out;
  for (const auto& e : archive_dir_children(members, folder))
    out.push_back(e.name + (e.is_dir ? "/" : "") + " " + std::to_string(e.size) + " " +
                  (e.modified ? std::to_string(*e.modified) : "-") + " " + e.ext);
  return out;
}

TEST(ArchiveFolderLevels, ImplyFoldersAndLetFoldersWin) {
  // The order of this list matters. No member states the folder a, so it takes its time, 1000,
  // from a/b/c.txt, the first one beneath it. x.txt is a file of 3 bytes, then a folder, which
  // wins and clears size and extension. dup.txt keeps the size of its first member, 1.
  const std::vector<ArchiveEntry> members = {
      member("a/b/c.txt", 5, false, 1000), member("a/d.TXT", 7, false, 2000),
      member("x.txt", 3),                  member("x.txt/", 0, true),
      member("dup.txt", 1),                member("dup.txt", 2),
      member("B.txt", 4),                  member("e/", 0, true, 3000),
      member("a//f.txt", 9),               member(".hidden", 1),
  };
  // Byte order: '.' before capitals before small letters.
  EXPECT_EQ(children(members, ""), (V{".hidden 1 - ", "B.txt 4 - txt", "a/ 0 1000 ",
                                      "dup.txt 1 - txt", "e/ 0 3000 ", "x.txt/ 0 - "}));
  EXPECT_EQ(children(members, "a"), (V{"b/ 0 1000 ", "d.TXT 7 2000 txt"}));
  // An explicit folder lists nothing inside itself; a doubled '/' is passed over.
  EXPECT_EQ(children(members, "e"), V{});
  EXPECT_EQ(children({member("x"), member("x/y")}, ""), V{"x/ 0 - "});
}

// A scratch folder with archives made by the system's tools.
class ArchivesOnDisk : public ::testing::Test {
 protected:
  void make(const std::string& script) {
    const auto run = run_shell(dir_.path(), script);
    ASSERT_EQ(run.code, 0) << run.output;
  }
  // The same path fills both fields after the backend. The resolver takes the kind and the
  // remembered options from the text field, so a test that remembers a password must use dir_ /
  // name as the key.
  fs::ArchiveSource source(const std::string& name) {
    return fs::ArchiveSource{outer_, dir_ / name, dir_ / name};
  }
  // Each call makes a new resolver and a new backend, so whatever the next call still knows, such
  // as a member list or a password, is kept outside both.
  Result<fs::FileBackendPtr> open(const std::string& name) {
    fs::OpContext ctx;
    return make_archive_resolver()->open(source(name), ctx);
  }
  // "name/ size" of the children of `folder`, or the error text.
  V list(const std::string& name, std::string_view folder) {
    auto backend = open(name);
    if (!backend) return {"error: " + backend.error().message};
    auto items = (*backend)->read_dir(folder, {});
    if (!items) return {"error: " + items.error().message};
    V out;
    // next() gives nothing at the end, an error, or an item. An error replaces the items gathered
    // so far, so a broken listing cannot pass for a short one.
    while (auto step = (*items)->next()) {
      if (!*step) return {"error: " + step->error().message};
      out.push_back((*step)->name + ((*step)->meta.is_dir ? "/" : "") +
                    ((*step)->meta.encrypted ? " enc " : " ") + std::to_string((*step)->meta.size));
    }
    return out;
  }
  // The whole data of one member, or the error text.
  std::string read(const std::string& name, std::string_view inner, std::uint64_t offset = 0) {
    // The bar tells when a read failed: a plain "error: " comes from opening the archive or the
    // member, while "|error: " follows whatever bytes were read before the failure.
    auto backend = open(name);
    if (!backend) return "error: " + backend.error().message;
    auto opened = (*backend)->open_read(inner, offset, {});
    if (!opened) return "error: " + opened.error().message;
    std::string out;
    char buf[7];  // small on purpose: the readers are driven through many calls
    while (true) {
      auto n = opened->reader->read(buf, {});
      if (!n) return out + "|error: " + n.error().message;
      if (*n == 0) return out;
      out.append(buf, *n);
    }
  }

  TempDir dir_;
  std::shared_ptr<CountingBackend> outer_ = std::make_shared<CountingBackend>();
};

// The text ends in &&, so a command must follow it. printf adds no newline, hence the sizes 5, 5
// and 1 in the listings.
constexpr const char* kOnDiskTree =
    "mkdir -p src/d/deep && printf hello > src/top.txt && printf 12345 > src/d/in.txt && "
    "printf z > src/d/deep/z.bin && ";

TEST_F(ArchivesOnDisk, EveryFormatListsItsFoldersAndReadsItsMembers) {
  // gzip stores the name top.txt in its header, yet the member is expected as notes.txt: the name
  // comes from the archive's own, without .gz.
  make(std::string(kOnDiskTree) +
       "(cd src && zip -qr ../a.zip . && tar cf ../a.tar top.txt d && tar czf ../a.tgz top.txt d "
       "&& bsdtar --format=pax -cf ../p.tar top.txt d) && gzip -c src/top.txt > notes.txt.gz");
  for (const std::string name : {"a.zip", "a.tar", "a.tgz", "p.tar"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(list(name, "/"), (V{"d/ 0", "top.txt 5"}));
    EXPECT_EQ(list(name, "/d"), (V{"deep/ 0", "in.txt 5"}));
    EXPECT_EQ(list(name, "d/deep/"), (V{"z.bin 1"}));
    EXPECT_EQ(read(name, "/d/in.txt"), "12345");
    EXPECT_EQ(read(name, "/top.txt", 3), "lo");
    EXPECT_EQ(read(name, "/top.txt", 99), "");
    EXPECT_EQ(list(name, "/top.txt"), V{"error: 不是資料夾: top.txt"});
    EXPECT_EQ(list(name, "/none"), V{"error: 壓縮檔內找不到這個項目:none"});
  }
  // The gz member's size is the one its trailer states.
  EXPECT_EQ(list("notes.txt.gz", "/"), (V{"notes.txt 5"}));
  EXPECT_EQ(read("notes.txt.gz", "/notes.txt"), "hello");
}

TEST_F(ArchivesOnDisk, TarLeavesOutLinksDevicesSparseAndUnsafeNames) {
  // GNU tar writes the special and sparse members (old GNU 'S' and pax GNU.sparse keys); python
  // writes the names tar itself refuses to.
  make("mkdir t && printf data > t/f.txt && ln -s f.txt t/link && ln t/f.txt t/hard && "
       "mkfifo t/fifo && truncate -s 1M t/sparse && printf x | dd of=t/sparse bs=1 seek=500000 "
       "conv=notrunc status=none && tar cf l.tar t/f.txt t/hard t/link t/fifo && "
       "tar --format=gnu -S -cf g.tar t/sparse t/f.txt && "
       "tar --format=pax -S -cf s.tar t/sparse t/f.txt && "
       "python3 -c \"\nimport io, tarfile\nt = tarfile.open('n.tar', 'w', format=tarfile.GNU_FORMAT)\n"
       "for n in ['/etc/passwd', 'a/../b', 'C:x', './', 'sub/./f.txt', 'a\\\\\\\\b.txt', "
       "'ok/' + 'L' * 150 + '.txt']:\n  i = tarfile.TarInfo(n); i.size = 1\n"
       "  t.addfile(i, io.BytesIO(b'1'))\nt.close()\"");
  for (const std::string name : {"l.tar", "g.tar", "s.tar"}) EXPECT_EQ(list(name, "/t"), (V{"f.txt 4"})) << name;
  EXPECT_EQ(read("s.tar", "/t/f.txt"), "data");
  // /etc/passwd, a/../b, C:x and ./ leave nothing behind. The folder a comes from the name with a
  // backslash, and sub/./f.txt loses its dot segment.
  EXPECT_EQ(list("n.tar", "/"), (V{"a/ 0", "ok/ 0", "sub/ 0"}));
  // Eight backslashes in the source are four for the shell, two for Python and one in the stored
  // name, which the reader takes as a separator.
  EXPECT_EQ(list("n.tar", "/a"), (V{"b.txt 1"}));
  EXPECT_EQ(list("n.tar", "/sub"), (V{"f.txt 1"}));
  // At 157 bytes the name does not fit the 100-byte name field of a tar header, so the GNU format
  // stores it in a record ahead of the member.
  EXPECT_EQ(list("n.tar", "/ok"), (V{std::string(150, 'L') + ".txt 1"}));
}

TEST_F(ArchivesOnDisk, GzipMembersAreDecodedToTheEndAndTheirTrailersChecked) {
  // A gzip trailer is 8 bytes, four of checksum and four of length. Size minus 6 is thus the third
  // checksum byte: the data still decodes in full and just the check at the end fails.
  make("printf 'one ' | gzip > two.gz && printf two | gzip >> two.gz && "
       "printf hello | gzip > bad.gz && printf '\\001' | dd of=bad.gz bs=1 seek=$(( $(stat -c %s "
       "bad.gz) - 6 )) conv=notrunc status=none && printf 'not gzip' > no.gz");
  // Two gzip streams in a row make one member; stopping after the first would give just "one ".
  EXPECT_EQ(read("two.gz", "/two"), "one two");
  EXPECT_EQ(read("bad.gz", "/bad"), "hello|error: incorrect data check");
  EXPECT_EQ(read("no.gz", "/no"), "|error: not in gzip format");
}

TEST_F(ArchivesOnDisk, ACutTarFailsAtTheCut) {
  make("head -c 3000 /dev/urandom > big.bin && tar cf whole.tar big.bin && "
       "head -c 2000 whole.tar > cut.tar");
  // The listing fails; the member's own stream hands out what is there, then fails.
  EXPECT_EQ(list("cut.tar", "/"), (V{"error: unexpected end of file"}));
  // open_archive is called directly because the resolver reads the whole member list first and
  // would fail as the listing above does.
  auto reader = open_archive(source("cut.tar"), {}, {});
  ASSERT_TRUE(reader);
  auto data = (*reader)->open_member(0, {});
  ASSERT_TRUE(data) << data.error().message;
  char buf[4096];
  std::size_t total = 0;
  // n lives outside the loop so that its last value can be checked: 0 would be a normal end, and
  // here it must be an error.
  Result<std::size_t> n;
  while ((n = (*data)->read(buf, {})) && *n > 0) total += *n;
  // Of the 2000 bytes kept, 512 are the member's header, which leaves 1488 of its 3000 bytes of
  // data.
  EXPECT_EQ(total, 2000u - 512u);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "unexpected end of file");
}

TEST_F(ArchivesOnDisk, EncryptedZipsListWithoutAPasswordAndReadWithTheRightOne) {
  make(std::string(kOnDiskTree) +
       "(cd src && 7zz a -bd -bso0 -tzip -mem=AES256 -psecret ../aes.zip top.txt d >/dev/null && "
       "zip -q -P secret ../crypto.zip top.txt)");
  for (const std::string name : {"aes.zip", "crypto.zip"}) {
    SCOPED_TRACE(name);
    // back() fits both archives: d/ sorts before top.txt in the first, and the second holds
    // top.txt alone. The size is that of the plain text, shown without the password.
    EXPECT_EQ(list(name, "/").back(), "top.txt enc 5");
    EXPECT_EQ(read(name, "/top.txt"), "error: 需要密碼:這個壓縮檔有密碼保護");
    archive_remember_password(dir_ / name, "secret");
    EXPECT_EQ(read(name, "/top.txt"), "hello");
  }
  // (A wrong ZipCrypto password passes its one-byte check now and then, so only AES is tried.)
  archive_remember_password(dir_ / "aes.zip", "wrong");
  EXPECT_EQ(read("aes.zip", "/top.txt"), "error: 密碼錯誤:請重新輸入正確的密碼");
}

TEST_F(ArchivesOnDisk, AMemberListIsReadOnceWhileTheFileStaysTheSame) {
  make(std::string(kOnDiskTree) + "(cd src && zip -qr ../a.zip . && tar czf ../a.tgz top.txt d)");
  for (const std::string name : {"a.zip", "a.tgz"}) {
    SCOPED_TRACE(name);
    const int before = outer_->opens;
    EXPECT_EQ(list(name, "/d"), (V{"deep/ 0", "in.txt 5"}));
    const int first = outer_->opens - before;
    // The exact number of opens is left to the reader; at least one is needed, or the equal count
    // below would prove nothing.
    EXPECT_GE(first, 1);
    EXPECT_EQ(list(name, "/d/deep"), (V{"z.bin 1"}));
    EXPECT_EQ(outer_->opens - before, first) << "the second navigation read the archive again";
    // A new modification time is a new archive.
    make("touch -d '2001-01-01' " + name);
    // Size and content are the same as before, so the modification time alone must make the kept
    // list stale.
    EXPECT_EQ(list(name, "/"), (V{"d/ 0", "top.txt 5"}));
    EXPECT_GT(outer_->opens - before, first);
  }
}

TEST_F(ArchivesOnDisk, DamagedArchivesSayWhy) {
  make("printf 'no zip at all, just text that is long enough' > x.zip && printf '' > e.zip");
  EXPECT_EQ(list("x.zip", "/"), V{"error: Not a zip archive"});
  EXPECT_EQ(list("e.zip", "/"), V{"error: Not a zip archive"});
  // Neither none.zip nor a.rar was made. The wording of their errors is left open: just the first
  // 7 characters, "error: ", are compared.
  EXPECT_EQ(list("none.zip", "/").at(0).substr(0, 7), "error: ");
  EXPECT_EQ(list("a.rar", "/").at(0).substr(0, 7), "error: ");
}

TEST_F(ArchivesOnDisk, ArchivesInsideArchivesAreReadThroughTheOuterOne) {
  make(std::string(kOnDiskTree) +
       "(cd src && zip -qr ../inner.zip . && tar cf ../inner.tar top.txt d) && "
       "tar czf outer.tgz inner.zip && zip -q outer.zip inner.tar");
  // Each > in a path steps into an archive, which resolve() opens through the registry, so the
  // resolver must be registered before a path is looked up.
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_archive_resolver(make_archive_resolver());
  auto names = [&](const std::string& path) {
    fs::OpContext ctx;
    ctx.registry = registry;
    V out;
    auto at = fs::resolve(path, ctx);
    if (!at) return V{"error: " + at.error().message};
    auto items = at->backend->read_dir(at->path, {});
    if (!items) return V{"error: " + items.error().message};
    while (auto step = (*items)->next())
      if (*step) out.push_back((*step)->name);
    return out;
  };
  EXPECT_EQ(names(dir_ / "outer.tgz>/inner.zip>/"), (V{"d", "top.txt"}));
  EXPECT_EQ(names(dir_ / "outer.zip>/inner.tar>/d"), (V{"deep", "in.txt"}));
}

TEST_F(ArchivesOnDisk, AWalkHandsOutEveryMembersDataAndChecksTheGzipTrailerLast) {
  make(std::string(kOnDiskTree) +
       "(cd src && tar czf ../a.tgz top.txt d && zip -qr ../a.zip top.txt d) && cp a.tgz bad.tgz && "
       // One bit of the trailer's checksum flipped: setting a byte would leave it as it was
       // whenever the checksum already held that byte there.
       "python3 -c \"d = bytearray(open('bad.tgz', 'rb').read()); d[-6] ^= 1; "
       "open('bad.tgz', 'wb').write(d)\"");
  auto walk = [&](const std::string& name) {
    V seen;
    auto reader = open_archive(source(name), {}, {});
    if (!reader) return V{"error: " + reader.error().message};
    auto done = (*reader)->for_each(
        [&](std::size_t index, const ArchiveEntry& e, fs::ByteReader& data) -> Result<bool> {
          char buf[64];
          std::string bytes;
          while (const std::size_t n = TW_TRY(data.read(buf, {}))) bytes.append(buf, n);
          // (A folder's name may end in '/': zip keeps it, tar names are rebuilt without it.)
          std::string_view name = e.name;
          if (name.ends_with('/')) name.remove_suffix(1);
          seen.push_back(std::to_string(index) + " " + std::string(name) + (e.is_dir ? "/" : "") +
                         "=" + bytes);
          return true;
        },
        {});
    if (!done) seen.push_back("error: " + done.error().message);
    return seen;
  };
  const V members = {"0 top.txt=hello", "1 d/=",        "2 d/in.txt=12345",
                     "3 d/deep/=",      "4 d/deep/z.bin=z"};
  EXPECT_EQ(walk("a.tgz"), members);
  EXPECT_EQ(walk("a.zip"), members);
  // The trailer follows the packed data, so all five members come out whole before the checksum
  // proves wrong, and the walk has to read to the very end to notice.
  V bad = members;
  bad.push_back("error: incorrect data check");
  EXPECT_EQ(walk("bad.tgz"), bad);
}

TEST_F(ArchivesOnDisk, ZipMembersThatClimbOutAreNotListed) {
  // The resolver drops a member with a .. segment as a whole, before folders are worked out, so
  // a/../../b.txt does not even leave a folder a. 12:30 notes.txt stays, unlike C:x in the tar
  // test.
  make("python3 -c \"\nimport zipfile\nz = zipfile.ZipFile('up.zip', 'w')\n"
       "for n in ['../evil.txt', 'a/../../b.txt', 'ok/x.txt', '12:30 notes.txt']:\n"
       "  z.writestr(n, b'1')\nz.close()\"");
  EXPECT_EQ(list("up.zip", "/"), (V{"12:30 notes.txt 1", "ok/ 0"}));
}

TEST(ZipErrorText, PasswordTextsDependOnWhetherOneWasGiven) {
  // Code 26 means that no password was supplied, yet when the caller did give one the text calls
  // it wrong. Code 27 says so even with none given, and code 21, which has nothing to do with
  // passwords, keeps the library's own text.
  EXPECT_EQ(zip_error_text(26 /* ZIP_ER_NOPASSWD */, false), kNeedPasswordText);
  EXPECT_EQ(zip_error_text(26, true), kWrongPasswordText);
  EXPECT_EQ(zip_error_text(27 /* ZIP_ER_WRONGPASSWD */, false), kWrongPasswordText);
  EXPECT_EQ(zip_error_text(21 /* ZIP_ER_INCONS */, false), "Zip archive inconsistent");
}

}  // namespace
}  // namespace tw::archive
