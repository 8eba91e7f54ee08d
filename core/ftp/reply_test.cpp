/*
 * Tests the reply layer over real loopback connections, with a scripted peer playing the server,
 * and its text functions on replies built by hand. Most connection tests have the same shape:
 * start a peer, connect, exchange, check the reply or error together with the broken and lost
 * flags, then close the stream. That close matters, because the peer's destructor joins its
 * thread, and most scripts end by waiting for the client to hang up. The expected messages are
 * compared whole, so rewording one in the code breaks a test here.
 */
#include "core/ftp/reply.h"

#include <gtest/gtest.h>

#include <future>

#include "base/io_kind.h"
#include "core/ftp/peer_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedPeer;

// A control connection to a scripted peer.
FtpConnection connection_to(const ScriptedPeer& peer) {
  FtpConnection c;
  auto stream = FtpStream::connect({"127.0.0.1", peer.port()}, Clock::now() + 5s);
  EXPECT_TRUE(stream) << stream.error().message;
  c.stream = std::move(*stream);
  // Shorter than the default of 30 seconds, so a peer that stays silent fails the test sooner.
  c.io_timeout = 5s;
  return c;
}

// Serves `bytes` then waits until the client hangs up.
ScriptedPeer::Script serving(std::string bytes) {
  // Copies the bytes: the script runs on the peer's thread after this function has returned.
  return [bytes](asio::ip::tcp::socket& s) {
    testing::send_text(s, bytes);
    testing::receive_line(s);
  };
}

std::string repeated(std::string_view line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST(FtpReplyReader, AssemblesRepliesAndRefusesMalformedOnes) {
  struct Case {
    std::string bytes;
    int code;  // 0: the read fails
    std::vector<std::string> lines;
    std::string error;
  };
  // 4 + 7996 makes 8000 bytes, below the 8192 limit for an unfinished line but more than one
  // 4096-byte read, so the line has to be joined from several.
  const std::string long_line = "200 " + std::string(7996, 'x');
  // Among the good cases, "220 B" must not end a 230 reply, a bare "230" must, and of two CRs only
  // one is cut. The 9000 bytes have no LF, so they run past the line limit.
  const std::vector<Case> cases = {
      {"220 Ready\r\n", 220, {"220 Ready"}, ""},
      {"220\r\n", 220, {"220"}, ""},
      {"220-Welcome\r\n220 Ready\r\n", 220, {"220-Welcome", "220 Ready"}, ""},
      {"230-Hello\r\n more\r\n230\r\n", 230, {"230-Hello", " more", "230"}, ""},
      {"230-A\r\n220 B\r\n230 C\r\n", 230, {"230-A", "220 B", "230 C"}, ""},
      {"220 two\r\r\n", 220, {"220 two\r"}, ""},
      {"220 bare lf\n", 220, {"220 bare lf"}, ""},
      {long_line + "\r\n", 200, {long_line}, ""},
      {"099 low\r\n", 0, {}, "FTP 伺服器的回應格式不正確"},
      {"600 high\r\n", 0, {}, "FTP 伺服器的回應格式不正確"},
      {"2a0 letter\r\n", 0, {}, "FTP 伺服器的回應格式不正確"},
      {"220x\r\n", 0, {}, "FTP 伺服器的回應格式不正確"},
      {"22\r\n", 0, {}, "FTP 伺服器的回應格式不正確"},
      {std::string(9000, 'x'), 0, {}, "FTP 伺服器的回應行過長"},
      {"", 0, {}, "FTP 伺服器關閉了連線"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    // Capturing the case by reference is fine, as the peer is joined at the end of each round.
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      testing::send_text(s, c.bytes);
      // Returning destroys the socket, which the client sees as the end of the stream.
      if (c.bytes.empty()) return;  // hang up at once
      testing::receive_line(s);
    });
    FtpConnection conn = connection_to(peer);
    auto reply = ftp_read_reply(conn, Clock::now() + 5s);
    if (c.code) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->code, c.code);
      EXPECT_EQ(reply->lines, c.lines);
      EXPECT_FALSE(conn.broken);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.error);
      EXPECT_TRUE(conn.broken);
      // None of the failures in the table is a time-out, so each also counts as lost.
      EXPECT_TRUE(conn.lost);
    }
    conn.stream.close();
  }
}

TEST(FtpReplyReader, MultiLineRepliesAreBounded) {
  struct Case {
    int inner;
    bool ok;
  };
  // The opening line and 999 inner ones make exactly 1000, which passes, and the end line brings
  // the reply to 1001. With 1000 inner lines the count reaches 1001 before the end line is seen,
  // and the read fails.
  for (Case c : {Case{999, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.inner);
    ScriptedPeer peer(serving("211-Features\r\n" + repeated(" X\r\n", c.inner) + "211 End\r\n"));
    FtpConnection conn = connection_to(peer);
    auto reply = ftp_read_reply(conn, Clock::now() + 5s);
    EXPECT_EQ(bool(reply), c.ok);
    if (reply) {
      EXPECT_EQ(reply->lines.size(), std::size_t(c.inner + 2));
    } else {
      EXPECT_EQ(reply.error().message, "FTP 伺服器的多行回應過長");
    }
    conn.stream.close();
  }
  // The byte bound holds with few lines too.
  ScriptedPeer peer(
      serving("211-x\r\n" + repeated(" " + std::string(8000, 'y') + "\r\n", 70) + "211 End\r\n"));
  FtpConnection conn = connection_to(peer);
  auto reply = ftp_read_reply(conn, Clock::now() + 5s);
  ASSERT_FALSE(reply);
  // Each inner line counts 8001 bytes without its line end. With the 5 of "211-x", 65 of them make
  // 520070, and the 66th brings 528071, over the limit of 524288.
  EXPECT_EQ(reply.error().message, "FTP 伺服器的多行回應過長");
  conn.stream.close();
}

TEST(FtpCommands, InjectionIsRefusedAndTheConnectionStaysUsable) {
  // Declared outside the block so that it is read only after the peer's destructor has joined the
  // thread that writes it.
  std::string received;
  {
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      received = testing::receive_line(s);
      testing::send_text(s, "250 ok\r\n");
      testing::receive_line(s);
    });
    FtpConnection conn = connection_to(peer);
    // The third argument needs its explicit length, or the view would stop at the NUL and hold
    // just "a".
    for (std::string_view bad :
         {std::string_view("a\r\nDELE b"), std::string_view("a\nb"), std::string_view("a\0b", 3)}) {
      auto refused = ftp_command(conn, "CWD", bad);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, kInjectionText);
      EXPECT_EQ(refused.error().kind, io_kind::kInvalidInput);
      EXPECT_FALSE(conn.broken);
    }
    auto ok = ftp_command(conn, "CWD", "/pub dir");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->code, 250);
    conn.stream.close();
  }
  // Only the good command reached the server.
  EXPECT_EQ(received, "CWD /pub dir\r\n");
}

TEST(FtpCommands, UnrequestedReplyBytesAbortTheConnection) {
  ScriptedPeer peer(serving("220 hi\r\n200 surprise\r\n"));
  FtpConnection conn = connection_to(peer);
  // Both lines arrive in one read; only the first is asked for.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(ftp_read_reply(conn, Clock::now() + 5s));
  // "200 surprise" is still unread in the buffer, so the send is refused before NOOP goes out.
  auto sent = ftp_send_command(conn, "NOOP");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "FTP 伺服器送出了未要求的回應,連線已中止");
  EXPECT_TRUE(conn.broken);
  conn.stream.close();
}

TEST(FtpCommands, A421EndsTheConnection) {
  ScriptedPeer peer([](asio::ip::tcp::socket& s) {
    testing::receive_line(s);
    testing::send_text(s, "421 Too many users\r\n");
    testing::receive_line(s);
  });
  FtpConnection conn = connection_to(peer);
  // ftp_noop_ok only says false; that it was a 421 shows in the flags, which ftp_command sets
  // because reading the reply itself succeeded.
  EXPECT_FALSE(ftp_noop_ok(conn));
  EXPECT_TRUE(conn.broken);
  EXPECT_TRUE(conn.lost);
  conn.stream.close();
}

TEST(FtpCommands, ATimeOutBreaksTheConnectionWithoutCountingItLost) {
  std::promise<void> finished;
  ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
    testing::receive_line(s);
    // Keeps the socket open past the client's time-out. If the script returned instead, the client
    // would see a hang-up and mark the connection lost.
    finished.get_future().wait();
  });
  FtpConnection conn = connection_to(peer);
  conn.io_timeout = 200ms;
  auto reply = ftp_command(conn, "NOOP");
  // Must come before the assertions: a failing ASSERT returns at once, and the peer's destructor
  // would then wait for a script that is still blocked on this promise.
  finished.set_value();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "FTP 伺服器沒有在時限內回應");
  EXPECT_TRUE(conn.broken);
  EXPECT_FALSE(conn.lost);
  conn.stream.close();
}

FtpReply reply_of(int code, std::vector<std::string> lines) {
  return FtpReply{static_cast<std::uint16_t>(code), std::move(lines)};
}

TEST(FtpReplyTexts, ErrorKindsFollowTheCodeAndItsWording) {
  struct Case {
    int code;
    std::string line;
    std::string_view kind;
  };
  const Case cases[] = {
      {550, "550 Permission denied", io_kind::kPermissionDenied},
      {550, "550 No such file or directory", io_kind::kNotFound},
      {553, "553 Not allowed to create", io_kind::kPermissionDenied},
      {553, "553 Bad name", io_kind::kOther},
      {450, "450 File busy", io_kind::kNotFound},
      {450, "450 Access is denied", io_kind::kOther},
      {451, "451 Local error in processing", io_kind::kOther},
      {530, "530 Login incorrect", io_kind::kPermissionDenied},
      {532, "532 Need account", io_kind::kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Error e = ftp_reply_error("DELE", reply_of(c.code, {c.line}));
    EXPECT_EQ(e.kind, c.kind);
    // The message repeats the code, a space and the cleaned text, which for these lines gives back
    // the line itself.
    EXPECT_EQ(e.message, "FTP DELE 失敗:" + c.line);
  }
}

TEST(FtpReplyTexts, DisplayTextIsCleanedAndCut) {
  EXPECT_EQ(ftp_reply_text(reply_of(550, {"550"})), "");
  EXPECT_EQ(ftp_reply_text(reply_of(550, {"550 "})), "");
  // Only the last line is used; its outer spaces are trimmed and the two control characters
  // dropped, leaving "b c".
  EXPECT_EQ(ftp_reply_text(reply_of(220, {"220-a", "220   b\x01\x7f c  "})), "b c");
  EXPECT_EQ(ftp_reply_text(reply_of(200, {"200 " + std::string(300, 'z')})), std::string(160, 'z'));
  // Byte 4 inside a character: no text.
  EXPECT_EQ(ftp_reply_text(reply_of(200, {"200\xe6\x96\x87"})), "");
  // Unlike the display text, the joined form keeps every line and its code; the invalid byte
  // becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(ftp_reply_joined(reply_of(229, {"229-a", "229 b\xff"})), "229-a\n229 b\xef\xbf\xbd");
}

TEST(FtpReplyTexts, FeatListSetsTheKnownFlags) {
  FtpFeatures f = ftp_parse_feat(reply_of(
      211, {"211-Features:", "  mlsd  ", " UTF8", " REST STREAM", " SIZE", " EPSV2", "211 End"}));
  // The flag is set whatever the code; the lower-case "mlsd" counts because words are upper-cased
  // before comparing.
  EXPECT_TRUE(f.known);
  EXPECT_TRUE(f.mlst);
  EXPECT_TRUE(f.utf8);
  EXPECT_TRUE(f.rest);
  EXPECT_TRUE(f.size);
  // "EPSV2" is a different word, so it must not switch the feature on.
  EXPECT_FALSE(f.epsv);
  EXPECT_FALSE(f.mdtm);
  EXPECT_FALSE(f.mfmt);
}

TEST(FtpCommands, FinishTransferNeedsA2xxCompletion) {
  // Never connected: the completion is handed in, so nothing is read from the stream.
  FtpConnection conn;
  EXPECT_TRUE(ftp_finish_transfer(conn, reply_of(226, {"226 Done"})));
  auto failed = ftp_finish_transfer(conn, reply_of(451, {"451 Aborted"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "傳輸沒有完成:FTP 伺服器回應 451 Aborted");
  // A refused transfer is an ordinary answer, and the control connection can go on.
  EXPECT_FALSE(conn.broken);
}

}  // namespace
}  // namespace tw::ftp
