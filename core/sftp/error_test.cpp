/*
 * Checks both steps an SFTP failure passes through: from the protocol layer to an `SftpError`, and
 * from there to the I/O error the user sees. Tables of cases pin the exact texts, kinds and codes,
 * so a changed wording or mapping has to be changed here too. Further tests cover the cancelled
 * marker, the way the time limit is written, and which kinds drop a session or allow a retry.
 */
#include "core/sftp/error.h"

#include <gtest/gtest.h>

#include "base/io_kind.h"

namespace tw::sftp {
namespace {

using K = ClientError::Kind;

TEST(SftpErrorFromClient, EachLibraryFailureBecomesItsKind) {
  struct Case {
    ClientError in;
    SftpError::Kind kind;
    std::string message;
    std::uint8_t code;
  };
  // Status 6 and 7 come in as status replies yet expect an empty message and code 0, because they
  // turn into a plain lost connection; 2 and 4 keep both. The layer's description survives only
  // for an exceeded limit, appended to the fixed text.
  const Case cases[] = {
      {ClientError::status(6, "gone"), SftpError::Kind::ConnectionLost, "", 0},
      {ClientError::status(7, "lost", "en"), SftpError::Kind::ConnectionLost, "", 0},
      {ClientError::status(2, "No such file", "en"), SftpError::Kind::Status, "No such file", 2},
      {ClientError::status(4, "Failure"), SftpError::Kind::Status, "Failure", 4},
      {ClientError::io("pipe closed"), SftpError::Kind::ConnectionLost, "", 0},
      {ClientError{K::Timeout, 0, "late", {}}, SftpError::Kind::NoReply, "", 0},
      {ClientError{K::LimitExceeded, 0, "packet too long", {}}, SftpError::Kind::Message,
       "超過伺服器限制:packet too long", 0},
      {ClientError::unexpected_reply(), SftpError::Kind::Message,
       "SFTP 通訊協定錯誤:伺服器的回應不符合請求", 0},
      {ClientError::behaviour("bad length"), SftpError::Kind::ConnectionLost, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.message);
    const SftpError out = sftp_error_from_client(c.in);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.code, c.code);
  }
}

TEST(SftpErrorToIo, EveryKindHasItsTextAndIoKind) {
  struct Case {
    SftpError in;
    std::string text;
    std::string_view kind;
  };
  // One limit serves the whole table, but it shows up only in the no-reply row, as "30".
  const TimeLimit thirty = TimeLimit::of_seconds(30);
  // The message "server words" must not appear in any expected text of codes 1, 2, 3, 5 and 8: it
  // proves that their fixed texts win over what the server wrote.
  const Case cases[] = {
      {SftpError::connection_lost(), "SFTP 連線已中斷", io_kind::kConnectionAborted},
      {SftpError::no_reply(), "SFTP 伺服器沒有回應(逾時 30 秒)", kTimedOutKind},
      {SftpError::text("整句話"), "整句話", io_kind::kOther},
      {SftpError::status("server words", 1), "已到檔案結尾", kUnexpectedEofKind},
      {SftpError::status("server words", 2), "找不到檔案或資料夾", io_kind::kNotFound},
      {SftpError::status("server words", 3), "權限不足", io_kind::kPermissionDenied},
      {SftpError::status("server words", 5), "SFTP 通訊協定錯誤", io_kind::kInvalidData},
      {SftpError::status("server words", 8), "伺服器不支援此操作", io_kind::kUnsupported},
      // The codes without a fixed text show the server's own message, trimmed.
      {SftpError::status("Failure", 4), "SFTP 操作失敗", io_kind::kOther},
      {SftpError::status("fAiLuRe", 0), "SFTP 操作失敗", io_kind::kOther},
      {SftpError::status(" \t\u3000 ", 4), "SFTP 操作失敗", io_kind::kOther},
      {SftpError::status("", 9), "SFTP 操作失敗", io_kind::kOther},
      {SftpError::status("  disk  full \n", 4), "SFTP 操作失敗(伺服器訊息:disk  full)",
       io_kind::kOther},
      // Only the untrimmed word counts as the bare failure word.
      {SftpError::status(" Failure ", 4), "SFTP 操作失敗(伺服器訊息:Failure)", io_kind::kOther},
      {SftpError::status("quota", 7), "SFTP 操作失敗(伺服器訊息:quota)", io_kind::kOther},
      // A server's bytes that are not UTF-8 reach the user replaced, not as they came.
      {SftpError::status("bad \xff byte", 4), "SFTP 操作失敗(伺服器訊息:bad \uFFFD byte)",
       io_kind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Error out = sftp_error_to_io(c.in, thirty);
    EXPECT_EQ(out.message, c.text);
    EXPECT_EQ(out.kind, c.kind);
  }
}

TEST(SftpErrorToIo, ACancelCarriesTheCancelledMarker) {
  const Error out = sftp_error_to_io(SftpError::cancelled(), TimeLimit::of_seconds(30));
  // Checked through `is_cancelled` as well as by text, since callers need to tell a cancel from a
  // real failure.
  EXPECT_TRUE(is_cancelled(out));
  EXPECT_EQ(out.message, "已取消");
}

TEST(SftpErrorToIo, TheNoReplyTextWritesTheLimitsSecondsShortest) {
  // 1 s and 500,000,000 ns add up to 1.5. The 0.1 row guards the single precision: the same float
  // widened to double would print a tail of further digits.
  const std::pair<TimeLimit, std::string> cases[] = {
      {TimeLimit::of_seconds(30), "30"},   {TimeLimit{1, 500'000'000}, "1.5"},
      {TimeLimit{0, 100'000'000}, "0.1"},  {TimeLimit{}, "0"},
      {TimeLimit::of_seconds(600), "600"},
  };
  for (const auto& [limit, seconds] : cases)
    EXPECT_EQ(sftp_error_to_io(SftpError::no_reply(), limit).message,
              "SFTP 伺服器沒有回應(逾時 " + seconds + " 秒)");
}

// No reply is the case that separates the two policies: its session is dropped, yet the operation
// is not tried again.
TEST(SftpError, OnlyBrokenOrStuckSessionsAreDroppedAndOnlyLostOnesRetried) {
  EXPECT_TRUE(SftpError::connection_lost().drops_session());
  EXPECT_TRUE(SftpError::no_reply().drops_session());
  EXPECT_TRUE(SftpError::cancelled().drops_session());
  EXPECT_FALSE(SftpError::status("x", 2).drops_session());
  EXPECT_FALSE(SftpError::text("x").drops_session());
  EXPECT_TRUE(SftpError::connection_lost().worth_retry());
  EXPECT_FALSE(SftpError::no_reply().worth_retry());
}

}  // namespace
}  // namespace tw::sftp
