/*
 * Tests the letter and share checks with tables of forms, and connect and disconnect against a
 * fake mount service. The fixture writes a bash script that saves its arguments and then behaves
 * as the test asks, and pairs it with a given drive list, so no real share is needed. Tests read
 * the saved arguments back to see the exact command, or check that none were saved to show that a
 * refusal came before the service was started.
 */
#include "core/drives/netdrive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tw::drives {
namespace {

namespace fs = std::filesystem;

TEST(NetDrive, DriveLetterForms) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // The ideographic space U+3000 and the no-break space U+00A0 are trimmed like plain ones; U+00E9
  // is a letter, but not an ASCII one.
  const Case cases[] = {
      {"z", "Z:"},
      {"Z:", "Z:"},
      {" z:\\ ", "Z:"},
      {"Z:\\\\", "Z:"},
      {"Z::", "Z:"},
      {"\u3000z\u00a0", "Z:"},
      {"Z\\:", std::nullopt},
      {"ZZ", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"\u00e9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_drive_letter(c.text), c.want);
  }
}

TEST(NetDrive, ShareForms) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // The control character case is written as two literals because \x7f followed directly by "a"
  // would be read as one longer hex escape.
  const Case cases[] = {
      {"\\\\host\\share", true},
      {"\\\\host\\share\\folder with spaces\\x", true},
      {"\\\\host", false},           // only a host
      {"\\\\host\\share\\", false},  // trailing backslash
      {"\\\\host\\\\share", false},  // two backslashes inside
      {"\\\\\\host\\share", false},  // three leading backslashes
      {"//host/share", false},       // forward slashes
      {" \\\\host\\share", false},   // space before the backslashes
      {"\\\\host\\share ", false},   // space after the share
      {"\\\\host\\ share", false},   // space at a part's start
      {"\\\\host\\sh\"are", false},  // double quote
      {"\\\\host\\sh\x7f"
       "are",
       false},  // control character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_unc_share(c.text), c.ok);
  }
}

TEST(NetDrive, ErrorTexts) {
  EXPECT_EQ(network_drive_error_text(5), "拒絕存取(帳號或密碼不對,或沒有權限)");
  EXPECT_EQ(network_drive_error_text(1326), "帳號或密碼不對");
  EXPECT_EQ(network_drive_error_text(2401), "磁碟機上還有開啟中的檔案,請先關閉再中斷連線");
  // 1200 has no text of its own, so the number itself is shown.
  EXPECT_EQ(network_drive_error_text(1200), "Windows 錯誤碼 1200");
}

// The mount service replaced by a script that records its arguments.
class NetDriveSystemTest : public ::testing::Test {
 protected:
  NetDriveSystemTest() {
    std::string tmpl = (fs::temp_directory_path() / "tw-netdrive-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~NetDriveSystemTest() override { fs::remove_all(dir_); }

  NetDriveSystem system(std::string_view body, std::vector<Drive> drives = {}) {
    // Each call writes to the same path, so a new system() also changes what the earlier ones of
    // that test run.
    fs::path script = dir_ / "fake-gio";
    // printf puts each argument on its own line, and ">" replaces the file on each run, so args()
    // shows the last run only. The body comes afterwards and decides the output and the exit code.
    std::ofstream(script) << "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string()
                          << "'\n"
                          << body;
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    NetDriveSystem s;
    s.service.program = script.string();
    s.list_drives = [drives] { return drives; };
    return s;
  }
  std::string args() {
    std::ifstream in(dir_ / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The file appears only once the script has run. Each test has a fixture and directory of its
  // own, so no other test can leave one behind.
  bool service_ran() { return fs::exists(dir_ / "args"); }

  static Drive network(std::string path, std::string remote) {
    return Drive{.path = std::move(path), .kind = "network", .remote = std::move(remote)};
  }
  static Drive fixed(std::string path) { return Drive{.path = std::move(path), .kind = "fixed"}; }

  fs::path dir_;
};

TEST_F(NetDriveSystemTest, ConnectChecksComeBeforeTheServiceInOrder) {
  auto sys = system("exit 0\n");
  struct Case {
    std::string_view unc, letter, error;
  };
  const Case cases[] = {
      {"//host/share", "zz", "網路位置要寫成 \\\\主機\\共用名稱"},  // the share is checked first
      {"\\\\host\\share", "zz", "磁碟機代號要是 A 到 Z 的一個字母"},
      {"\\\\host\\share", "a", "不能使用 A、B、C 這幾個代號"},
      {"\\\\host\\share", "B:", "不能使用 A、B、C 這幾個代號"},
      {"\\\\host\\share", " c ", "不能使用 A、B、C 這幾個代號"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unc) + " " + std::string(c.letter));
    auto r = connect_network_drive(c.unc, c.letter, std::nullopt, std::string("pw"), sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_FALSE(service_ran());
}

TEST_F(NetDriveSystemTest, ConnectAnswersWhereTheShareAppears) {
  // The script prompts and reads one line before it succeeds, so the connect has to get past a
  // password prompt. The listed remote differs in case from the share asked for and must still
  // match.
  auto sys = system("printf 'Password: '; read -r pass; echo; exit 0\n",
                    {fixed("/"), network("/run/user/1/gvfs/smb-share:server=nas,share=public",
                                         "\\\\NAS\\Public")});
  auto r = connect_network_drive("\\\\nas\\public\\sub dir", "", std::string("DOM\\bob"),
                                 std::string("pw"), sys);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "/run/user/1/gvfs/smb-share:server=nas,share=public/sub dir");
  // The arguments hold the user name but not "pw". The "--" ends the options, so what follows is
  // taken as an address.
  EXPECT_EQ(args(), "mount\n--\nsmb://DOM;bob@nas/public/sub%20dir\n");

  // An empty user name is no user name; a share the list does not show answers its own text.
  auto unlisted = connect_network_drive("\\\\other\\x", "Z:", std::string(), std::nullopt, sys);
  ASSERT_TRUE(unlisted);
  EXPECT_EQ(*unlisted, "\\\\other\\x");
  EXPECT_EQ(args(), "mount\n--\nsmb://other/x\n");
}

TEST_F(NetDriveSystemTest, ServiceFailuresInTheUsersWords) {
  auto denied = system(
      "echo 'gio: smb://nas/x/: Failed to mount Windows share: Permission denied' >&2; exit 2\n");
  auto r = connect_network_drive("\\\\nas\\x", "", std::nullopt, std::nullopt, denied);
  ASSERT_FALSE(r);
  // The tool's "Permission denied" comes out as the text for number 5.
  EXPECT_EQ(r.error().message, "拒絕存取(帳號或密碼不對,或沒有權限)");

  auto odd = system("echo 'gio: smb://nas/x/: Something odd happened' >&2; exit 2\n");
  r = connect_network_drive("\\\\nas\\x", "", std::nullopt, std::nullopt, odd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Something odd happened");

  // Only the program name matters in this copy: a tool that cannot be started is reported with the
  // text for number 1222.
  NetDriveSystem absent = denied;
  absent.service.program = (dir_ / "no-such-tool").string();
  r = connect_network_drive("\\\\nas\\x", "", std::nullopt, std::nullopt, absent);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "沒有可用的網路");
}

TEST_F(NetDriveSystemTest, DisconnectTakesAListedNetworkDrive) {
  const std::string share = "/run/user/1/gvfs/smb-share:server=nas,share=public";
  auto sys = system("echo 'gio: file:///x: Device or resource busy' >&2; exit 2\n",
                    {fixed("/"), fixed("/data"), network(share, "\\\\nas\\public")});
  struct Case {
    std::string_view drive, error;
  };
  // "D:" passes the letter check but matches no drive, "/data" is listed but fixed, and "zz" is
  // neither a letter nor an absolute path.
  const Case refused[] = {
      {"D:", "D: 不是網路磁碟機,不會中斷它"},  // no drive of Linux has a letter
      {"/data", "/data 不是網路磁碟機,不會中斷它"},
      {"zz", "磁碟機代號要是 A 到 Z 的一個字母"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.drive);
    auto r = disconnect_network_drive(c.drive, sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_FALSE(service_ran());

  // The trailing slash is dropped before the lookup, so the saved arguments show the path as
  // listed. The tool's "busy" becomes the text for number 2401.
  auto busy = disconnect_network_drive(share + "/", sys);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "磁碟機上還有開啟中的檔案,請先關閉再中斷連線");
  EXPECT_EQ(args(), "mount\n-u\n--\n" + share + "\n");

  // This rewrites the script to succeed, so sys must not be used for the busy case after this
  // point.
  auto ok = system("exit 0\n", {network(share, "\\\\nas\\public")});
  EXPECT_TRUE(disconnect_network_drive(share, ok));
}

}  // namespace
}  // namespace tw::drives
