#include "core/sftp/ssh_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::sftp {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using tw::testing::write_text;

TEST(SshConfigParse, BlocksAndFirstValueWins) {
  auto c = ssh_config_parse(
      "# comment\r\n"
      "Host *\n"
      "  User alice\n"
      "  IdentityFile ~/.ssh/one\n"
      "Host myhost\n"
      "  User bob\n"
      "  HostName=real.example\n"
      "  PORT 70000\n"
      "  Port +2200\n"
      "  IdentityFile \"~/with space\" ignored\n"
      "Host other\n"
      "  ProxyJump bastion\n",
      "MyHost");
  EXPECT_EQ(c.user, "alice");
  EXPECT_EQ(c.host_name, "real.example");
  EXPECT_EQ(c.port, 2200);
  EXPECT_EQ(c.identity_files, (std::vector<std::string>{"~/.ssh/one", "~/with space"}));
  EXPECT_FALSE(c.proxy);
  EXPECT_FALSE(c.unsupported);
}

TEST(SshConfigParse, WhichBlocksApply) {
  struct Case {
    std::string_view text, host;
    bool user_set;
  } cases[] = {
      {"Host * !bastion\nUser u\n", "web", true}, {"Host * !bastion\nUser u\n", "bastion", false},
      {"Host web?\nUser u\n", "web1", true},      {"Host web?\nUser u\n", "web10", false},
      {"Host\nUser u\n", "web", false},   // a Host line without words applies to nothing
      {"User u\nHost x\n", "web", true},  // before the first Host line: every host
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh_config_parse(c.text, c.host).user.has_value(), c.user_set)
        << c.text << " for " << c.host;
}

TEST(SshConfigParse, RecordsWhatCannotBeHonoured) {
  struct Case {
    std::string_view text;
    std::optional<std::string> unsupported, proxy;
  } cases[] = {
      {"Host other\nMatch host x\n", "Match", std::nullopt},
      {"Host other\nInclude x\n", std::nullopt, std::nullopt},  // not applying: ignored
      {"Include x\nMatch all\n", "Include", std::nullopt},
      {"ProxyJump none\n", std::nullopt, std::nullopt},
      {"ProxyCommand NONE\nProxyJump j\n", std::nullopt, "j"},
      {"Host other\nProxyJump j\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ssh_config_parse(c.text, "web");
    EXPECT_EQ(got.unsupported, c.unsupported) << c.text;
    EXPECT_EQ(got.proxy, c.proxy) << c.text;
  }
}

class SshSettingsFor : public ::testing::Test {
 protected:
  std::string config(std::string_view text) {
    write_text(dir / "config", text);
    return dir / "config";
  }
  TempDir dir;
  ScopedEnv home{"HOME", "/home/me"};
  ScopedEnv profile{"USERPROFILE", nullptr};
  ScopedEnv username{"USERNAME", nullptr};
  ScopedEnv user{"USER", "local"};
};

TEST_F(SshSettingsFor, NoFileUsesTheTargetAndTheLocalUser) {
  auto s = ssh_settings_for({"[::1]", std::nullopt, 2022}, dir / "missing");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->host_name, "::1");
  EXPECT_EQ(s->user, "local");
  EXPECT_EQ(s->port, 2022);
  EXPECT_TRUE(s->identity_files.empty());
}

TEST_F(SshSettingsFor, ValuesExpandedAndPortOnlyOverTheDefault) {
  auto path = config(
      "Host db\n HostName %h.internal\n Port 2222\n User cfg\n"
      " IdentityFile ~/.ssh/id_db\n IdentityFile %d/%r@%h\n");
  auto s = ssh_settings_for({"db", std::nullopt, 22}, path);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->host_name, "db.internal");
  EXPECT_EQ(s->user, "cfg");
  EXPECT_EQ(s->port, 2222);
  EXPECT_EQ(s->identity_files,
            (std::vector<std::string>{"/home/me/.ssh/id_db", "/home/me/cfg@db"}));
  // A port the location names itself, and a user it names (even empty), win over the file.
  auto kept = ssh_settings_for({"db", "given", 2022}, path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->port, 2022);
  EXPECT_EQ(kept->user, "given");
}

TEST_F(SshSettingsFor, RefusalsWithTheirTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::string> user;
    std::string message, kind;
  } cases[] = {
      {"Match all\n", std::nullopt,
       "~/.ssh/config 含有尚未支援的 Match 設定,無法確定其中是否有影響 web 的設定(例如 "
       "ProxyJump),為避免繞過而直接連線,已停止連線。請移除該設定或改用其他設定檔。",
       "unsupported"},
      {"ProxyJump j\nInclude x\n", std::nullopt,
       "~/.ssh/config 含有尚未支援的 Include 設定,無法確定其中是否有影響 web 的設定(例如 "
       "ProxyJump),為避免繞過而直接連線,已停止連線。請移除該設定或改用其他設定檔。",
       "unsupported"},
      {"Host web\nProxyCommand nc %h %p\n", std::nullopt,
       "~/.ssh/config 為 web 設定了 ProxyJump / ProxyCommand,尚未支援跳板連線;"
       "為避免繞過跳板直接連線,已停止連線",
       "unsupported"},
      {"HostName a,b\n", std::nullopt,
       "~/.ssh/config 中 web 的 HostName 無效(含逗號、空白或其他不允許的字元)", "invalid-input"},
      {"", "", "缺少 SFTP 使用者名稱", "invalid-input"},
  };
  for (const auto& c : cases) {
    auto r = ssh_settings_for({"web", c.user, 22}, config(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

TEST_F(SshSettingsFor, UnreadableFileStopsTheConnection) {
  std::filesystem::create_directory(dir / "config");
  auto r = ssh_settings_for({"web", "u", 22}, dir / "config");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("無法讀取 SSH 設定檔 " + (dir / "config") + ":"))
      << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(";為避免略過其中的設定而直接連線,已停止連線"));
}

TEST(SshDefaultUser, UserNameThenUserThenEmpty) {
  {
    ScopedEnv a("USERNAME", "win"), b("USER", "posix");
    EXPECT_EQ(ssh_default_user_name(), "win");
  }
  {
    ScopedEnv a("USERNAME", "\xFF"), b("USER", "posix");  // not UTF-8: skipped
    EXPECT_EQ(ssh_default_user_name(), "posix");
  }
  {
    ScopedEnv a("USERNAME", nullptr), b("USER", nullptr);
    EXPECT_EQ(ssh_default_user_name(), "");
  }
}

}  // namespace
}  // namespace tw::sftp
