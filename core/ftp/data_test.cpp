/*
 * Tests the passive-mode data channel: parsing the EPSV and PASV replies, opening a channel with
 * ftp_open_data and reading it to its end. The parsers are checked with tables of reply lines.
 * Real listings over plain and TLS channels run against vsftpd, while fallbacks, refusals and a
 * stalled handshake run against a ScriptedPeer whose replies the test chooses. ScriptedTransfer
 * records the commands it receives, so those tests can check what was sent, and in which order, as
 * well as the result.
 */
#include "core/ftp/data.h"

#include <gtest/gtest.h>

#include <future>

#include "base/io_kind.h"
#include "core/ftp/login.h"
#include "core/ftp/server_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedPeer;

FtpReply reply_of(int code, std::string line) {
  return FtpReply{static_cast<std::uint16_t>(code), {std::move(line)}};
}

// A reply is accepted only if the delimiter splits the parenthesised text into five fields, all
// empty but the fourth, which holds a port from 1 to 65535.
TEST(FtpPassiveReplies, EpsvNamesOnlyAPort) {
  struct Case {
    std::string line;
    int port;  // 0: unparsable
  };
  const Case cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", 6446},
      {"229 ok (!!!6446!)", 6446},
      {"229 (|||65535|)", 65535},
      {"229 (|||0|)", 0},
      {"229 (|||65536|)", 0},
      {"229 (||6446|)", 0},
      {"229 (6446)", 0},
      {"229 ()", 0},
      {"229 (1||6446|)", 0},
      {"229 (|||64a6|)", 0},
      {"229 no parentheses |||6446|", 0},
      {"229 (|1|127.0.0.1|6446|)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto port = ftp_parse_epsv(reply_of(229, c.line));
    if (c.port) {
      ASSERT_TRUE(port) << port.error().message;
      EXPECT_EQ(*port, c.port);
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error().message, "FTP 伺服器的 EPSV 回應格式不正確");
    }
  }
}

// The parser looks for six runs of digits joined by single commas, so the parentheses are optional
// and loose numbers before the chain are skipped.
TEST(FtpPassiveReplies, PasvPortIsTheLastTwoOfSixNumbers) {
  struct Case {
    std::string line;
    int port;
  };
  // 19,137 is 19 * 256 + 137 = 5001. A double comma or a missing number breaks the chain; 256, the
  // four-digit 0005 and port 0 are refused after a chain was found.
  const Case cases[] = {
      {"227 Entering Passive Mode (10,0,0,5,19,137)", 5001},
      {"227 Entering Passive Mode =10,0,0,5,19,137", 5001},
      {"227 at 1 2 then (203,0,113,7,0,21).", 21},
      {"227 (10,0,0,256,19,137)", 0},
      {"227 (10,0,0,5,0,0)", 0},
      {"227 (10,0,0,5,19)", 0},
      {"227 (10,0,0,5,19,,137)", 0},
      {"227 (10,0,0,0005,19,137)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto port = ftp_parse_pasv(reply_of(227, c.line));
    if (c.port) {
      ASSERT_TRUE(port) << port.error().message;
      EXPECT_EQ(*port, c.port);
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error().message, "FTP 伺服器的 PASV 回應格式不正確");
    }
  }
}

// Returns what arrived up to the end or the first error; an error also fails the test. The 5 s
// limit applies to each read, not to the whole transfer.
std::string read_all(FtpDataConnection& data) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = ftp_data_read(data, buffer, sizeof buffer, 5s);
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

Result<std::unique_ptr<FtpConnection>> anonymous_login(unsigned short port, FtpTlsMode mode,
                                                       const testing::TestCertificate& cert) {
  FtpTarget target;
  target.host = "127.0.0.1";
  target.port = port;
  target.user = "anonymous";
  target.tls_mode = mode;
  target.options.connect_timeout = 5s;
  target.options.io_timeout = 5s;
  // The test certificate is accepted by its SHA-256 fingerprint; plain mode leaves the
  // configuration unset.
  if (mode != FtpTlsMode::Plain) target.tls = *tlspin::pinned_tls_config(cert.sha256);
  FtpLogin login = TW_TRY(ftp_connect_login(target));
  if (!login.connection) return fail(Error("server full"));
  return std::move(login.connection);
}

TEST(FtpDataVsftpd, ListingsOverPlainAndTlsDataChannelsWithSessionReuse) {
  testing::Vsftpd server;
  ASSERT_TRUE(server.ready) << server.server->output();
  tw::testing::write_text(server.root + "/hello.txt", "hi");
  for (FtpTlsMode mode : {FtpTlsMode::Plain, FtpTlsMode::Explicit}) {
    SCOPED_TRACE(int(mode));
    auto conn = anonymous_login(server.port, mode, server.cert);
    ASSERT_TRUE(conn) << conn.error().message;
    // Twice: every data channel resumes the control connection's session (the server refuses
    // one that does not).
    for (int round = 0; round < 2; ++round) {
      auto data = ftp_open_data(**conn, "LIST", std::nullopt);
      ASSERT_TRUE(data) << data.error().message;
      EXPECT_EQ(data->stream.is_tls(), mode != FtpTlsMode::Plain);
      if (mode != FtpTlsMode::Plain) {
        EXPECT_TRUE(data->stream.tls_resumed());
      }
      std::string listing = read_all(*data);
      EXPECT_NE(listing.find("hello.txt"), std::string::npos) << listing;
      EXPECT_TRUE(data->clean_end);
      data->stream.close();
      // An early 2xx reply is stored in completion and must be handed on here, since it has
      // already been read from the control connection.
      auto fin = ftp_finish_transfer(**conn, std::move(data->completion));
      EXPECT_TRUE(fin) << fin.error().message;
    }
    // A refused command leaves the control connection usable.
    auto missing = ftp_open_data(**conn, "RETR", "/no-such-file");
    // The refusal comes as the reply to RETR, after the data socket was connected. In the TLS
    // round it also aborts the handshake running on its own thread, and neither path marks the
    // control connection broken.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, io_kind::kNotFound);
    EXPECT_FALSE((*conn)->broken);
    EXPECT_TRUE(ftp_noop_ok(**conn));
  }
}

// A scripted server for one transfer: EPSV and PASV replies chosen by the test, a data port of
// its own, and the transfer command's reply.
struct ScriptedTransfer {
  std::string epsv = "229 (|||{}|)";  // {} becomes the data port
  std::string pasv = "227 Entering Passive Mode (10,0,0,5,{},{})";
  std::string transfer = "150 here it comes";
  std::string payload = "data bytes";
  std::vector<std::string> received;

  // Answers commands until an empty line is received, which ends the loop; closing the client's
  // control stream is how the tests get there.
  void run(asio::ip::tcp::socket& control) {
    asio::ip::tcp::acceptor data(control.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    unsigned short port = data.local_endpoint().port();
    // A single placeholder takes the whole port, a pair takes its high and low bytes: 50000
    // becomes "50000" for EPSV and "195,80" for PASV.
    auto fill = [&](std::string text) {
      auto at = text.find("{}");
      if (at == std::string::npos) return text;
      if (text.find("{}", at + 2) == std::string::npos)
        return text.replace(at, 2, std::to_string(port));
      text.replace(at, 2, std::to_string(port / 256));
      return text.replace(text.find("{}"), 2, std::to_string(port % 256));
    };
    for (;;) {
      std::string line = testing::receive_line(control);
      if (line.empty()) return;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      received.push_back(line);
      std::string name = line.substr(0, line.find(' '));
      if (name == "EPSV") {
        testing::send_text(control, fill(epsv) + "\r\n");
      } else if (name == "PASV") {
        testing::send_text(control, fill(pasv) + "\r\n");
      } else if (name == "REST") {
        testing::send_text(control, "350 restarting\r\n");
      } else {
        testing::send_text(control, transfer + "\r\n");
        // The client connects before it sends the transfer command, so its connection is already
        // waiting for accept. With a 2xx or 5xx reply no payload is sent.
        if (transfer.starts_with("1")) {
          asio::ip::tcp::socket s(control.get_executor());
          data.accept(s);
          testing::send_text(s, payload);
          // On a plain channel the close is what marks the end of the data, so read_all returns;
          // the 226 follows on the control connection.
          s.close();
          testing::send_text(control, "226 done\r\n");
        }
      }
    }
  }
};

// Skips the login and sets only the fields the data channel needs. The peer matters most:
// ftp_open_data connects to that address with the port the server names.
FtpConnection plain_connection(const ScriptedPeer& peer) {
  FtpConnection c;
  auto stream = FtpStream::connect({"127.0.0.1", peer.port()}, Clock::now() + 5s);
  EXPECT_TRUE(stream);
  c.stream = std::move(*stream);
  c.peer = "127.0.0.1";
  c.io_timeout = 5s;
  c.connect_timeout = 5s;
  return c;
}

TEST(FtpDataScripted, EpsvFallbackRestartAndEarlyCompletion) {
  struct Case {
    const char* name;
    std::string epsv;
    std::string transfer;
    std::optional<FtpRestart> restart;
    std::vector<std::string> commands;  // what the server saw
    std::string outcome;                // "data", "done" or the error
  };
  // Only a 5xx reply to EPSV leads to PASV, so 425 ends the attempt after one command. A restart
  // at offset 0 still sends REST, because the optional is set, and its null check accepts any
  // reply.
  const Case cases[] = {
      {"epsv", "229 (|||{}|)", "150 go", std::nullopt, {"EPSV", "RETR f"}, "data"},
      {"502 switches to pasv",
       "502 no",
       "150 go",
       std::nullopt,
       {"EPSV", "PASV", "RETR f"},
       "data"},
      {"425 fails", "425 cannot", "150 go", std::nullopt, {"EPSV"}, "FTP EPSV 失敗:425 cannot"},
      {"restart 0",
       "229 (|||{}|)",
       "150 go",
       FtpRestart{0, nullptr},
       {"EPSV", "REST 0", "RETR f"},
       "data"},
      {"226 at once", "229 (|||{}|)", "226 nothing", std::nullopt, {"EPSV", "RETR f"}, "done"},
      {"refused",
       "229 (|||{}|)",
       "550 No such file",
       std::nullopt,
       {"EPSV", "RETR f"},
       "FTP RETR 失敗:550 No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransfer script;
    script.epsv = c.epsv;
    script.transfer = c.transfer;
    // Copied out of the connection, which is gone by the time the flag is compared.
    bool epsv_after = true;
    {
      ScriptedPeer peer([&](asio::ip::tcp::socket& s) { script.run(s); });
      FtpConnection conn = plain_connection(peer);
      auto data = ftp_open_data(conn, "RETR", "f", c.restart);
      if (c.outcome == "data") {
        ASSERT_TRUE(data) << data.error().message;
        EXPECT_FALSE(data->completion);
        EXPECT_EQ(read_all(*data), "data bytes");
        EXPECT_TRUE(ftp_finish_transfer(conn, std::nullopt));
      } else if (c.outcome == "done") {
        ASSERT_TRUE(data) << data.error().message;
        ASSERT_TRUE(data->completion);
        EXPECT_EQ(data->completion->code, 226);
      } else {
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error().message, c.outcome);
        EXPECT_FALSE(conn.broken);
      }
      epsv_after = conn.epsv_allowed;
      conn.stream.close();
    }
    // Compared after the peer's scope has ended, because run appends to this list while it serves
    // the connection.
    EXPECT_EQ(script.received, c.commands);
    // A 5xx reply turns EPSV off for the rest of the connection, so later transfers go straight to
    // PASV.
    EXPECT_EQ(epsv_after, !c.epsv.starts_with("5"));
  }
}

TEST(FtpDataScripted, PasvOverIpv6AndInjectionAreRefusedBeforeSending) {
  ScriptedTransfer script;
  script.epsv = "500 what";
  {
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) { script.run(s); });
    FtpConnection conn = plain_connection(peer);
    auto bad = ftp_open_data(conn, "RETR", "a\r\nDELE b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, kInjectionText);
    // Only the recorded address changes; the control socket stays on 127.0.0.1. The IPv6 check
    // comes before PASV is sent, so no data connection is tried.
    conn.peer = "::1";
    auto v6 = ftp_open_data(conn, "RETR", "f");
    ASSERT_FALSE(v6);
    EXPECT_EQ(v6.error().message, "FTP 伺服器不支援 EPSV,無法在 IPv6 上建立資料連線");
    EXPECT_EQ(v6.error().kind, io_kind::kUnsupported);
    conn.stream.close();
  }
  // The single EPSV belongs to the second call: the argument with a line break was refused before
  // any command went out.
  EXPECT_EQ(script.received, std::vector<std::string>{"EPSV"});
}

TEST(FtpDataScripted, ADataHandshakeThatNeverCompletesTimesOut) {
  tw::testing::TempDir dir;
  auto cert = testing::make_test_certificate(dir, "localhost");
  // Keeps the peer's function, and with it the open but silent data socket, alive until the client
  // has given up.
  std::promise<void> finished;
  ScriptedPeer peer([&](asio::ip::tcp::socket& control) {
    asio::ip::tcp::acceptor data(control.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    testing::receive_line(control);  // EPSV
    testing::send_text(control,
                       "229 (|||" + std::to_string(data.local_endpoint().port()) + "|)\r\n");
    asio::ip::tcp::socket s(control.get_executor());
    data.accept(s);
    testing::receive_line(control);  // LIST
    testing::send_text(control, "150 go\r\n");
    finished.get_future().wait();  // the data socket never answers the handshake
  });
  FtpConnection conn = plain_connection(peer);
  conn.io_timeout = 300ms;
  auto config = tlspin::pinned_tls_config(cert.sha256);
  // Setting data_tls is enough to make the data channel use TLS, even though the control
  // connection here is plain.
  conn.data_tls = *tlspin::TlsContext::make(*config);
  conn.tls_server_name = "localhost";
  auto start = Clock::now();
  auto data = ftp_open_data(conn, "LIST", std::nullopt);
  auto took = Clock::now() - start;
  // Must come before the assertions: a failed ASSERT returns at once, and the peer would be left
  // waiting on the promise.
  finished.set_value();
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message, "FTP 伺服器沒有在時限內回應");
  EXPECT_TRUE(conn.broken);
  // A failed data handshake marks the connection broken but not lost.
  EXPECT_FALSE(conn.lost);
  // The wait for the handshake is io_timeout plus 2 s; one more second of slack makes the bound
  // 3.3 s.
  EXPECT_LT(took, 300ms + 2s + 1s);
  conn.stream.close();
}

}  // namespace
}  // namespace tw::ftp
