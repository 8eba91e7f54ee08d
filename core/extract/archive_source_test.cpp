// Real archives, made at test time by the system's tools, extracted through the readers: names
// that would leave the destination and links are never written, and a cut tar or a bad gzip
// trailer fails with the reader's text and leaves no partial file.
#include "core/extract/archive_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/options.h"
#include "core/archive/rar_testing.h"
#include "core/archive/rar_tool.h"
#include "core/extract/fake_source_testing.h"
#include "core/extract/staging.h"
#include "platform/linux/test_dirs.h"

namespace tw::extract {
namespace {

using archive::testing::run_shell;
using testing::tree;
using tw::testing::read_text;
using tw::testing::TempDir;

class RealArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d.ok());
    std::filesystem::create_directories(dest);
    // Member names no archiving tool writes on its own, so Python's modules write them.
    auto made = run_shell(d.path(), R"(python3 - <<'PY'
import io, tarfile, zipfile, gzip, os
with zipfile.ZipFile("evil.zip", "w") as z:
    z.writestr("a.txt", "alpha")
    z.writestr("../evil.txt", "x")
    z.writestr("/abs.txt", "x")
    z.writestr("dir/b.txt", "bravo")
def add(t, name, data=b"", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data)
    info.linkname = link
    t.addfile(info, io.BytesIO(data))
with tarfile.open("links.tar.gz", "w:gz") as t:
    add(t, "x/y.txt", b"why")
    add(t, "ln", kind=tarfile.SYMTYPE, link="/etc/passwd")
    add(t, "x/up", kind=tarfile.SYMTYPE, link="../../..")
    add(t, "./", kind=tarfile.DIRTYPE)
    add(t, "../evil.txt", b"x")
    add(t, "/abs.txt", b"x")
    add(t, "x/hard", kind=tarfile.LNKTYPE, link="x/y.txt")
    add(t, "fifo", kind=tarfile.FIFOTYPE)
with tarfile.open("big.tar", "w") as t:
    add(t, "first.txt", b"1")
    add(t, "big.bin", os.urandom(200000))
data = open("big.tar", "rb").read()
open("cut.tar", "wb").write(data[: 512 * 3 + 100000])
gz = bytearray(gzip.compress(data))
gz[-8] ^= 0xFF  # the CRC of the trailer
open("badcrc.tar.gz", "wb").write(gz)
PY
mkdir g && printf hi > g/f && ln -s /etc/passwd g/out && ln -s ../.. g/up
tar cf gnu.tar -C g . && tar rPf gnu.tar "$PWD/g/f")");
    ASSERT_EQ(made.code, 0) << made.output;
  }

  Result<void> extract(const std::string& archive, ExtractOutcome& out,
                       std::vector<std::string> inner = {""}) {
    StagingHooks hooks;
    hooks.recycle = [](std::string_view) -> Result<void> { return fail("no recycle bin"); };
    return extract_via_staging(archive_reader_opener({}), d / archive, inner, dest, true, {}, hooks,
                               {}, out);
  }

  TempDir d;
  std::string dest = d / "out/dest";
};

TEST_F(RealArchives, TraversalNamesAndLinksStayOut) {
  ExtractOutcome zip;
  ASSERT_TRUE(extract("evil.zip", zip));
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"a.txt", "dir/", "dir/b.txt"}));
  EXPECT_EQ(zip.unsafe, 2u);
  EXPECT_FALSE(std::filesystem::exists(d / "out/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(d / "evil.txt"));

  ExtractOutcome tar;
  ASSERT_TRUE(extract("links.tar.gz", tar));
  EXPECT_EQ(read_text(dest + "/x/y.txt"), "why");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest + "/ln")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest + "/x/up")));
}

// The tar reader leaves links, devices and unsafe names out of its listing; the extraction still
// counts the ones the selection takes in, as it does for zip, and writes none of them. The "./"
// entry GNU tar writes for the top folder is no member anyone misses.
TEST_F(RealArchives, TarMembersLeftOutAreCountedWithinTheSelection) {
  struct Case {
    std::string archive;
    std::vector<std::string> inner;
    std::uint64_t unsafe;
    std::vector<std::string> tree;
  };
  const Case cases[] = {
      // ln, x/up, ../evil.txt, /abs.txt, the hard link x/hard and the fifo.
      {"links.tar.gz", {""}, 6, {"x/", "x/y.txt"}},
      {"links.tar.gz", {"x"}, 2, {"x/", "x/y.txt"}},
      {"links.tar.gz", {"x/y.txt"}, 0, {"y.txt"}},
      // Two links made by ln -s and the absolute name tar -P stores.
      {"gnu.tar", {""}, 3, {"f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.inner.front());
    std::filesystem::remove_all(dest);
    ExtractOutcome out;
    ASSERT_TRUE(extract(c.archive, out, c.inner));
    EXPECT_EQ(out.unsafe, c.unsafe);
    EXPECT_EQ(out.skipped, c.unsafe);
    EXPECT_EQ(tree(dest), c.tree);
    EXPECT_FALSE(std::filesystem::exists(d / "out/evil.txt"));
  }
}

TEST_F(RealArchives, ACutTarOrABadGzipTrailerLeavesNoPartialFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"cut.tar", "unexpected end of file"},
      {"badcrc.tar.gz", "incorrect data check"},
  };
  for (const auto& [name, text] : cases) {
    ExtractOutcome out;
    auto r = extract(name, out);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message.find(text), std::string::npos) << r.error().message;
    EXPECT_TRUE(tree(dest).empty()) << name << ": " << r.error().message;
    EXPECT_TRUE(out.created.empty());
    // Nothing is left beside the destination either: no staging folder, no temporary file.
    EXPECT_EQ(tree(d / "out"), std::vector<std::string>{"dest/"}) << name;
  }
  ExtractOutcome whole;
  ASSERT_TRUE(extract("big.tar", whole));
  EXPECT_EQ(std::filesystem::file_size(dest + "/big.bin"), 200000u);
}

// A gzip whose trailer states more than the disk holds is refused before anything is written. One
// whose size is unknown (several members, the last one tiny) is stopped by the disk alone: a
// small tmpfs fills up, and the failure says so (the system's disk-full error, which the page
// words in its language) rather than blaming the archive.
TEST_F(RealArchives, AGzipTooLargeForTheDiskIsRefusedOrStoppedWhenTheDiskIsFull) {
  const std::string mnt = d / "small";
  std::filesystem::create_directories(mnt);
  if (auto reason = tw::testing::mount_tmpfs(mnt)) GTEST_SKIP() << *reason;
  tw::testing::Unmount unmount{mnt};
  ASSERT_EQ(run_shell(d.path(),
                      "head -c 6291456 /dev/zero | gzip > zeros.gz && cp zeros.gz more.gz && "
                      "printf x | gzip >> more.gz")
                .code,
            0);
  const std::vector<std::string> all{""};
  {
    ExtractOutcome out;
    auto r = extract_via_staging(archive_reader_opener({}), d / "zeros.gz", all, mnt + "/dest",
                                 true, {}, StagingHooks{}, {}, out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("目的地磁碟空間不足:需要 6291456 位元組,只剩 "))
        << r.error().message;
    EXPECT_TRUE(out.created.empty());
    EXPECT_TRUE(tree(mnt).empty());
  }
  ExtractOutcome out;
  auto r = extract_via_staging(archive_reader_opener({}), d / "more.gz", all, mnt + "/dest", true,
                               {}, StagingHooks{}, {}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, 112) << r.error().message;
  EXPECT_EQ(r.error().message, "more: No space left on device (os error 112)");
  EXPECT_TRUE(out.created.empty());
  EXPECT_TRUE(tree(mnt).empty());  // no partial file, no staging folder
}

TEST_F(RealArchives, RarArchivesExtractThroughTheReaderOrTheUsersTool) {
  using archive::testing::RarMember;
  const std::vector<RarMember> plain{{"docs/", "", true}, {"docs/a.txt", std::string(1500, 'a')},
                                     {"../evil.txt", "x"}, {"top.txt", "top"}};
  // Two volumes, docs/a.txt cut between them.
  const auto set = archive::testing::rar5_volumes(plain, {.volume_data = 1000});
  ASSERT_EQ(set.size(), 2u);
  for (std::size_t i = 0; i < set.size(); ++i)
    tw::testing::write_text(d / ("set.part" + std::to_string(i + 1) + ".rar"), set[i]);
  ExtractOutcome out;
  auto whole = extract("set.part2.rar", out);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"docs/", "docs/a.txt", "top.txt"}));
  EXPECT_EQ(read_text(dest + "/docs/a.txt"), std::string(1500, 'a'));
  EXPECT_EQ(out.unsafe, 1u);

  // Encrypted members go to the tool, which writes into a folder of its own in the staging
  // folder; only the regular files and folders come out of it.
  auto locked = plain;
  locked[1].encrypted = true;
  const std::string archive = d / "locked.rar";
  tw::testing::write_text(archive, archive::testing::rar4_volumes(locked)[0]);
  TempDir tools;
  tw::testing::write_text(tools / "unrar", archive::testing::kStubRarTool);
  std::filesystem::permissions(tools / "unrar", std::filesystem::perms(0755));
  tw::testing::ScopedEnv path("PATH", tools.path().c_str());
  archive::set_rar_tool_path(std::nullopt);
  std::filesystem::remove_all(dest);
  std::filesystem::create_directories(dest);

  ExtractOutcome no_password;
  auto refused = extract("locked.rar", no_password);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "需要密碼:這個壓縮檔有密碼保護");

  archive::archive_remember_password(archive, "pw");
  StagingHooks hooks;
  hooks.recycle = [](std::string_view) -> Result<void> { return fail("no recycle bin"); };
  ExtractOutcome with_password;
  ASSERT_TRUE(extract_via_staging(archive_reader_opener(archive::archive_session_options), archive,
                                  std::vector<std::string>{""}, dest, true, {}, hooks, {},
                                  with_password));
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"docs/", "docs/a.txt", "top.txt"}));
  EXPECT_EQ(read_text(tools / "stdin.txt"), "pw\n");
  EXPECT_EQ(tree(d / "out"), (std::vector<std::string>{"dest/", "dest/docs/", "dest/docs/a.txt",
                                                       "dest/top.txt"}));
  archive::archive_remember_password(archive, std::nullopt);
}

TEST_F(RealArchives, SevenZipExtractsWholeAndAWrongPasswordWritesNothing) {
  auto made = run_shell(d.path(),
                        "mkdir -p src/sub/empty && printf alpha > src/a.txt && : > src/sub/zero && "
                        "head -c 300000 /dev/urandom > src/sub/big.bin && ln -s /etc/passwd src/ln && "
                        "(cd src && 7zz a -bd -bso0 -snl -psecret ../enc.7z . >/dev/null && "
                        "7zz a -bd -bso0 -snl -mhe=on -psecret ../hidden.7z . >/dev/null)");
  ASSERT_EQ(made.code, 0) << made.output;
  auto extract_with = [&](const std::string& archive, std::optional<std::string> password,
                          ExtractOutcome& out) {
    StagingHooks hooks;
    hooks.recycle = [](std::string_view) -> Result<void> { return fail("no recycle bin"); };
    auto opener = archive_reader_opener([password](std::string_view) {
      return archive::ArchiveOptions{.password = password, .encoding = {}};
    });
    return extract_via_staging(opener, d / archive, std::vector<std::string>{""}, dest, true, {},
                               hooks, {}, out);
  };
  for (const std::string name : {"enc.7z", "hidden.7z"}) {
    SCOPED_TRACE(name);
    const std::pair<std::optional<std::string>, std::string> refused[] = {
        {std::nullopt, "需要密碼:這個壓縮檔有密碼保護"},
        {"wrong", "密碼錯誤:請重新輸入正確的密碼"},
    };
    for (const auto& [password, text] : refused) {
      ExtractOutcome out;
      auto r = extract_with(name, password, out);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, text);
      EXPECT_EQ(tree(d / "out"), std::vector<std::string>{"dest/"});
    }
    ExtractOutcome out;
    auto r = extract_with(name, "secret", out);
    ASSERT_TRUE(r) << r.error().message;
    // The link stays out; the empty file and the empty folder are there.
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"a.txt", "sub/", "sub/big.bin", "sub/empty/",
                                                    "sub/zero"}));
    EXPECT_EQ(read_text(dest + "/sub/big.bin"), read_text(d / "src/sub/big.bin"));
    EXPECT_EQ(read_text(dest + "/a.txt"), "alpha");
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
  }
}

}  // namespace
}  // namespace tw::extract
