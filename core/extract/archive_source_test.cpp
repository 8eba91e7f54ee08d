// Real archives, made at test time by the system's tools, extracted through the readers: names
// that would leave the destination and links are never written, and a cut tar or a bad gzip
// trailer fails with the reader's text and leaves no partial file.
#include "core/extract/archive_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/extract/staging.h"

namespace tw::extract {
namespace {

using archive::testing::run_shell;
using tw::testing::read_text;
using tw::testing::TempDir;

std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string() +
                  (e.is_directory() && !e.is_symlink() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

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

}  // namespace
}  // namespace tw::extract
