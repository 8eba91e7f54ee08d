/*
 * Tests the replacing rename against a scripted server that keeps its files in a map, and once
 * against a real server process working on disk. The helper replace() runs one replacement over a
 * fresh connection and returns after the server thread has ended, so each test can then compare
 * the remaining items and the recorded commands without locking. The other cases pin the error
 * texts and the shape of backup names.
 */
#include "core/ftp/rename.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "base/io_kind.h"
#include "core/ftp/login.h"
#include "core/ftp/server_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;

// A scripted server over a small table of paths that refuses RNTO over an existing item, as
// most servers do. `refuse_from` makes every rename of that path fail.
struct RenameServer {
  std::map<std::string, bool> items;  // path -> is a folder
  std::string refuse_from;
  std::vector<std::string> commands;

  void run(asio::ip::tcp::socket& s) {
    std::string from;
    for (;;) {
      std::string line = testing::receive_line(s);
      // An empty line means the client hung up; returning here lets the peer's thread finish.
      if (line.empty()) return;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      commands.push_back(line);
      auto space = line.find(' ');
      std::string name = line.substr(0, space);
      std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
      std::string reply;
      // Looked up before the command is known; RNTO and DELE change the map themselves and do not
      // use it.
      auto it = items.find(arg);
      if (name == "RNFR") {
        from = arg;
        reply = it != items.end() ? "350 ready" : "550 No such file";
      } else if (name == "RNTO") {
        // Besides an occupied name, this refuses every RNTO whose preceding RNFR named
        // refuse_from, even onto a free name.
        if (items.contains(arg) || from == refuse_from) {
          reply = "553 Cannot rename";
        } else {
          // Carries the folder flag over to the new path before the old entry goes.
          items[arg] = items[from];
          items.erase(from);
          reply = "250 renamed";
        }
      } else if (name == "CWD") {
        reply = it != items.end() && it->second ? "250 ok" : "550 not a folder";
      } else if (name == "SIZE" || name == "MDTM") {
        reply = it != items.end() && !it->second ? (name == "SIZE" ? "213 5" : "213 20240102030405")
                                                 : "550 No such file";
      } else if (name == "DELE") {
        items.erase(arg);
        reply = "250 deleted";
      } else {
        // Commands outside this small set get 502, so the status of a target has to be worked out
        // from the ones above.
        reply = "502 no";
      }
      testing::send_text(s, reply + "\r\n");
    }
  }
};

Result<void> replace(RenameServer& server, std::vector<std::string> from,
                     std::vector<std::string> to) {
  // No greeting is sent and no login is expected: the script waits for the client's first command.
  testing::ScriptedPeer peer([&](asio::ip::tcp::socket& s) { server.run(s); });
  FtpConnection c;
  c.stream = *FtpStream::connect({"127.0.0.1", peer.port()}, Clock::now() + 5s);
  auto done = ftp_replace_by_rename(c, from, to);
  // Hanging up ends the server's loop; the peer's destructor joins that thread, so it would wait
  // forever on a connection left open.
  c.stream.close();
  return done;
}

TEST(FtpReplaceByRename, ReplacesThroughABackupAndPutsItBackOnRefusal) {
  std::string backup_prefix = "/.b.twold" + std::to_string(::getpid()) + "-";
  {
    RenameServer server{{{"/a", false}, {"/b", false}}};
    ASSERT_TRUE(replace(server, {"a"}, {"b"}));
    EXPECT_EQ(server.items, (std::map<std::string, bool>{{"/b", false}}));
    // Commands 0 and 1 are the refused RNFR and RNTO, 2 to 4 ask for the target's status, 5 and 6
    // move /b aside, 7 and 8 rename /a, and 9 deletes the backup.
    ASSERT_EQ(server.commands.size(), 10u);
    // Refused, status of the target, aside to the backup, the rename, the backup deleted.
    EXPECT_EQ(server.commands[1], "RNTO /b");
    EXPECT_TRUE(server.commands[6].starts_with("RNTO " + backup_prefix)) << server.commands[6];
    EXPECT_EQ(server.commands[8], "RNTO /b");
    EXPECT_TRUE(server.commands[9].starts_with("DELE " + backup_prefix));
  }
  {
    RenameServer server{{{"/b", false}}};
    // /a is not in the table, so RNFR gets the 550; /c does not exist either, so that first reply
    // becomes the error.
    auto missing = replace(server, {"a"}, {"c"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "FTP RNTO 失敗:550 No such file");
    EXPECT_EQ(missing.error().kind, io_kind::kNotFound);
  }
  {
    RenameServer server{{{"/a", false}, {"/d", true}}};
    auto folder = replace(server, {"a"}, {"d"});
    ASSERT_FALSE(folder);
    // A folder is refused before anything is moved, which is why both items are still there.
    EXPECT_EQ(folder.error().message, "目的地已有同名資料夾");
    EXPECT_EQ(server.items.size(), 2u);
  }
  {
    // The second rename is refused: the old file gets its name back.
    RenameServer server{{{"/a", false}, {"/b", false}}, "/a"};
    // Both attempts to rename /a get 553, while /b to the backup and back again go through.
    auto refused = replace(server, {"a"}, {"b"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "無法取代目的檔(FTP 回應 553 Cannot rename),原檔已還原");
    EXPECT_EQ(server.items, (std::map<std::string, bool>{{"/a", false}, {"/b", false}}));
  }
  EXPECT_EQ(ftp_root_replace_error().message, "不能取代根目錄");
}

TEST(FtpReplaceByRename, BackupNamesOfLongNamesUseAHash) {
  std::string at_limit(180, 'n'), over(181, 'n');
  EXPECT_TRUE(ftp_backup_name(at_limit).starts_with("." + at_limit + ".twold"));
  std::string hashed = ftp_backup_name(over);
  EXPECT_TRUE(hashed.starts_with(".tw-")) << hashed;
  // ".tw-" is 4 characters and the hash 16, so the suffix begins at 20.
  EXPECT_EQ(hashed.substr(20, 6), ".twold");
  // Two backups of one name never share a name.
  EXPECT_NE(ftp_backup_name("x"), ftp_backup_name("x"));
}

TEST(FtpReplaceByRename, AServerThatReplacesNeedsOneExchange) {
  testing::Pyftpd server;
  ASSERT_TRUE(server.ready);
  tw::testing::write_text(server.root + "/a", "new");
  tw::testing::write_text(server.root + "/b", "old");
  FtpTarget t;
  t.host = "127.0.0.1";
  t.port = server.port;
  t.user = testing::Pyftpd::kUser;
  // The login takes its credentials from this callback, which ignores its arguments and offers the
  // one password.
  t.options.login_methods = [](std::string_view, std::string_view,
                               std::uint16_t) -> Result<std::vector<FtpCredential>> {
    return std::vector<FtpCredential>{
        {FtpCredential::Kind::Password, SecretText(testing::Pyftpd::kPassword)}};
  };
  auto login = ftp_connect_login(t);
  ASSERT_TRUE(login && login->connection);
  ASSERT_TRUE(ftp_replace_by_rename(*login->connection, {"a"}, {"b"}));
  EXPECT_EQ(tw::testing::read_text(server.root + "/b"), "new");
  EXPECT_FALSE(std::filesystem::exists(server.root + "/a"));
}

}  // namespace
}  // namespace tw::ftp
