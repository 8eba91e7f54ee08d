// Listings inside archives as a page asks for them: through the loopback page host to the main
// program's list_dir, the seam and its archive resolver: the program's own readers over archives
// the system's tools make, and a fake format (core/fs/archive_testing.h) for the frame itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/fs/archive_testing.h"
#include "tools/pagehost/testing/host_process.h"

namespace {

using tw::fs::testing::fake_archive_text;
using tw::testing::TempDir;
using Answer = tw::testing::HostProcess::Answer;

std::string quoted(const std::string& text) { return tw::to_json_text(tw::json(text)); }

TempDir& config() {
  static TempDir d;
  return d;
}

tw::testing::HostProcess& fake_host() {
  static tw::testing::HostProcess h(TW_PAGEHOST_ARCHIVES_BIN, {},
                                    {{"XDG_CONFIG_HOME", config().path()}});
  return h;
}

tw::testing::HostProcess& real_host() {
  static tw::testing::HostProcess h(TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config().path()}});
  return h;
}

class ArchiveThroughPageHost : public ::testing::Test {
 protected:
  virtual tw::testing::HostProcess& host() { return fake_host(); }
  void SetUp() override { ASSERT_TRUE(host().ready()) << host().line(); }
  Answer list(const std::string& path, const std::string& more = "") {
    return host().call("list_dir", R"({"path":)" + quoted(path) + more + "}");
  }
  // (name, isDir, size) of every entry, or the answer itself when it is no listing.
  std::vector<std::string> entries(const Answer& a) {
    auto parsed = tw::parse_json(a.body);
    if (a.status != 200 || !parsed || !(*parsed)["inArchive"].get<bool>())
      return {std::to_string(a.status) + " " + a.body};
    std::vector<std::string> out;
    for (const auto& e : (*parsed)["entries"])
      out.push_back(e["name"].get<std::string>() + (e["isDir"].get<bool>() ? "/" : "") + " " +
                    std::to_string(e["size"].get<std::uint64_t>()));
    return out;
  }
  TempDir dir_;
};

TEST_F(ArchiveThroughPageHost, ListDirShowsTheFoldersOfAnArchive) {
  const std::string zip = dir_ / "x.fake";
  tw::testing::write_text(
      zip, fake_archive_text(
               {{"top.txt", "abc"}, {"d/", ""}, {"d/in.txt", "12345"}, {"d/deep/z.bin", "z"}}));
  using V = std::vector<std::string>;
  EXPECT_EQ(entries(list(zip + ">")), (V{"d/ 0", "top.txt 3"}));
  EXPECT_EQ(entries(list(zip + ">/d", R"(,"sort":"size","desc":true)")),
            (V{"deep/ 0", "in.txt 5"}));

  // The archive written anew: the next listing shows its new members.
  tw::testing::write_text(zip, fake_archive_text({{"new.txt", "x"}}));
  EXPECT_EQ(entries(list(zip + ">/")), (V{"new.txt 1"}));

  // The archive's own file missing: the error of its backend, not a listing.
  const Answer missing = list(dir_ / "none.fake" + ">/");
  EXPECT_EQ(missing.status, 400) << missing.body;
}

// The program's own readers, over archives made at test time.
class RealArchives : public ArchiveThroughPageHost {
 protected:
  tw::testing::HostProcess& host() override { return real_host(); }
  void make(const std::string& script) {
    const auto run = tw::archive::testing::run_shell(dir_.path(), script);
    ASSERT_EQ(run.code, 0) << run.output;
  }
  // Bytes the page host has read from files so far.
  std::uint64_t bytes_read() {
    const std::string io = tw::testing::read_text("/proc/" + std::to_string(host().pid()) + "/io");
    return std::stoull(io.substr(io.find("rchar: ") + 7));
  }
};

TEST_F(RealArchives, EveryFormatListsThroughListDir) {
  make("mkdir -p s/d && printf hello > s/top.txt && printf 12345 > s/d/in.txt && cd s && "
       "zip -qr ../a.zip . && tar cf ../a.tar top.txt d && tar czf ../a.tgz top.txt d && "
       "bsdtar --format=pax -cf ../p.tar top.txt d && "
       "7zz a -bd -bso0 -tzip -mem=AES256 -psecret ../aes.zip top.txt d >/dev/null && "
       "gzip -c top.txt > ../top.txt.gz");
  using V = std::vector<std::string>;
  for (const std::string name : {"a.zip", "a.tar", "a.tgz", "p.tar", "aes.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries(list(dir_ / name + ">")), (V{"d/ 0", "top.txt 5"}));
    EXPECT_EQ(entries(list(dir_ / name + ">/d")), (V{"in.txt 5"}));
  }
  EXPECT_EQ(entries(list(dir_ / "top.txt.gz>")), (V{"top.txt 5"}));
  // The encrypted member says so.
  const auto aes = tw::parse_json(list(dir_ / "aes.zip>").body);
  EXPECT_TRUE((*aes)["entries"][1]["encrypted"].get<bool>());
  // A damaged archive answers the reader's text.
  tw::testing::write_text(dir_ / "bad.zip", "not a zip, but long enough to look for one");
  EXPECT_EQ(list(dir_ / "bad.zip>").body, "Not a zip archive");
}

TEST_F(RealArchives, LegacyNamesListDecodedByGuessOrByTheChosenEncoding) {
  // Names stored in GBK and in code page 437 bytes, without the UTF-8 flag.
  make("python3 -c \"\nimport zipfile\n"
       "def make(path, names, codec):\n"
       "  z = zipfile.ZipFile(path, 'w')\n"
       "  for i, n in enumerate(names): z.writestr('%08d.txt' % i, b'x')\n"
       "  z.close()\n"
       "  d = open(path, 'rb').read()\n"
       "  for i, n in enumerate(names): d = d.replace(b'%08d' % i, n.encode(codec))\n"
       "  open(path, 'wb').write(d)\n"
       "make('gbk.zip', ['\\u4f1a\\u8bae\\u8bb0\\u5f55', '\\u6d4b\\u8bd5\\u6587\\u4ef6', "
       "'\\u4e2d\\u6587\\u540d\\u79f0', '\\u9879\\u76ee\\u8ba1\\u5212', "
       "'\\u8d22\\u52a1\\u62a5\\u8868', '\\u7b80\\u4f53\\u5b57\\u7b26'], 'gbk')\n"
       "make('dos.zip', ['\u00dcbersich', '\u00c4nderung'], 'cp437')\"");
  using V = std::vector<std::string>;
  // Every name is 8 bytes, as its placeholder was.
  EXPECT_EQ(entries(list(dir_ / "gbk.zip>")),
            (V{"中文名称.txt 1", "会议记录.txt 1", "测试文件.txt 1", "简体字符.txt 1",
               "财务报表.txt 1", "项目计划.txt 1"}));
  // Code page 437 is chosen by the user; the listing follows at once.
  const std::string dos = dir_ / "dos.zip";
  ASSERT_EQ(host().call("archive_set_encoding",
                        R"({"archive":)" + quoted(dos) + R"(,"encoding":"cp437"})").status, 200);
  EXPECT_EQ(entries(list(dos + ">")), (V{"Änderung.txt 1", "Übersich.txt 1"}));
  EXPECT_EQ(host().call("archive_encoding", R"({"archive":)" + quoted(dos) + "}").body,
            R"("cp437")");
  const Answer refused =
      host().call("archive_set_encoding", R"({"archive":)" + quoted(dos) + R"(,"encoding":" UTF-16 "})");
  // The refusal names the label as it was sent.
  EXPECT_EQ(refused.body, "不支援的檔名編碼: UTF-16 ");
}

TEST_F(RealArchives, AMemberListIsReadOnceAcrossNavigations) {
  // A directory of about a megabyte: reading it again would show in the bytes read.
  make("python3 -c \"\nimport zipfile\nz = zipfile.ZipFile('big.zip', 'w')\n"
       "for n in range(12000): z.writestr('d/sub%d/' % (n % 3) + 'x' * 60 + '%d' % n, b'')\n"
       "z.close()\"");
  const std::string zip = dir_ / "big.zip";
  const std::uint64_t start = bytes_read();
  ASSERT_EQ(list(zip + ">/d").status, 200);
  const std::uint64_t first = bytes_read() - start;
  EXPECT_GT(first, 900'000u);
  ASSERT_EQ(list(zip + ">/d/sub1").status, 200);
  ASSERT_EQ(list(zip + ">/d/sub2").status, 200);
  EXPECT_LT(bytes_read() - start - first, 100'000u) << "a navigation read the archive again";
}

TEST_F(RealArchives, APasswordIsCheckedOnTheArchiveBeforeItIsRemembered) {
  make("mkdir s && printf hello > s/top.txt && cd s && "
       "7zz a -bd -bso0 -tzip -mem=AES256 -psecret ../aes.zip top.txt >/dev/null && "
       "zip -q ../plain.zip top.txt");
  auto set = [&](const std::string& name, const std::string& password) {
    return host().call("archive_set_password", R"({"archive":)" + quoted(dir_ / name) +
                                                   R"(,"password":)" + quoted(password) + "}");
  };
  EXPECT_EQ(set("aes.zip", "wrong").body, "密碼錯誤:請重新輸入正確的密碼");
  EXPECT_EQ(set("aes.zip", "secret").status, 200);
  // Nothing to check it on: any password is taken; an empty one forgets.
  EXPECT_EQ(set("plain.zip", "anything").status, 200);
  EXPECT_EQ(set("aes.zip", "").status, 200);
  EXPECT_EQ(host().call("archive_forget", R"({"archive":)" + quoted(dir_ / "aes.zip") + "}").status,
            200);
}

TEST_F(RealArchives, MembersBecomeLocalCopiesForOtherProgramsTheViewerAndTheEditor) {
  make("mkdir -p s/d && printf 12345 > s/d/in.txt && cd s && zip -qr ../a.zip .");
  const std::string zip = dir_ / "a.zip";
  auto call = [&](const std::string& command, const std::string& path) {
    return host().call(command, R"({"virtualPath":)" + quoted(path) + "}");
  };
  auto copy_of = [&](const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? tw::parse_json(a.body)->get<std::string>() : std::string();
  };
  auto writable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
  };

  const std::string plain = copy_of(call("temp_extract", zip + ">/d/in.txt"));
  EXPECT_EQ(tw::testing::read_text(plain), "12345");
  EXPECT_TRUE(writable(plain));

  const std::string viewed = copy_of(call("archive_view_fetch", zip + ">/d/in.txt"));
  EXPECT_EQ(tw::testing::read_text(viewed), "12345");
  EXPECT_FALSE(writable(viewed));
  EXPECT_EQ(call("archive_view_fetch", zip + ">/d").body, "這是資料夾,不是檔案");
  EXPECT_EQ(call("archive_view_fetch", zip + ">/none.txt").body, "壓縮檔內找不到這個檔案");
  // A member of an archive on a server is a place on the server: the gate refuses it first.
  EXPECT_EQ(call("temp_extract", "sftp://nas/a.zip>/d/in.txt").body,
            "此操作不支援所選的來源或目的地。");

  // Sixteen newer viewer copies push the first one out; the others stay.
  std::vector<std::string> later;
  for (int i = 0; i < 16; ++i) later.push_back(copy_of(call("archive_view_fetch", zip + ">/d/in.txt")));
  EXPECT_FALSE(std::filesystem::exists(viewed));
  for (const auto& copy : later) EXPECT_TRUE(std::filesystem::exists(copy)) << copy;
  EXPECT_TRUE(std::filesystem::exists(plain));

  // The editor the settings name gets the read-only copy.
  std::filesystem::create_directories(config().path() + "/tarnwright");
  tw::testing::write_text(config().path() + "/tarnwright/settings.json", R"({"editor":"true"})");
  const std::string edited = copy_of(call("archive_edit_open", zip + ">/d/in.txt"));
  EXPECT_EQ(tw::testing::read_text(edited), "12345");
  EXPECT_FALSE(writable(edited));
  std::filesystem::remove(config().path() + "/tarnwright/settings.json");
}

}  // namespace
