/*
 * Turns failures of the protocol layer into the smaller set of SFTP errors, and those into I/O
 * errors with a text for the user and a kind for callers. The first step decides what counts as a
 * lost connection. The second picks text and kind from what the first kept, so a detail dropped
 * there never reaches the user. The time limit of the operation matters only to the no-reply text.
 */
#include "core/sftp/error.h"

#include <fmt/format.h>

#include <limits>

#include "base/io_kind.h"
#include "base/utf8.h"

namespace tw::sftp {

std::optional<std::chrono::nanoseconds> TimeLimit::duration() const {
  using Rep = std::chrono::nanoseconds::rep;
  // One second is held back so that adding the nanoseconds cannot overflow: with a 64-bit count
  // 9,223,372,036 whole seconds fit, but only 854,775,807 ns remain above them, so the cap is
  // 9,223,372,035.
  constexpr auto kMaxSeconds = std::uint64_t(std::numeric_limits<Rep>::max() / 1'000'000'000) - 1;
  if (seconds > kMaxSeconds) return std::nullopt;
  return std::chrono::nanoseconds(Rep(seconds) * 1'000'000'000 + Rep(nanos));
}

SftpError sftp_error_from_client(ClientError error) {
  using K = ClientError::Kind;
  switch (error.kind) {
    case K::Status:
      if (error.code == kStatusNoConnection || error.code == kStatusConnectionLost)
        return SftpError::connection_lost();
      // Clamped to 255 instead of cut to eight bits: 258 would otherwise become 2 and be reported
      // as a missing file.
      return SftpError::status(std::move(error.message),
                               std::uint8_t(error.code > 255 ? 255 : error.code));
    case K::Io:
    case K::UnexpectedBehaviour:
      return SftpError::connection_lost();
    case K::Timeout:
      return SftpError::no_reply();
    case K::LimitExceeded:
      return SftpError::text(fmt::format("超過伺服器限制:{}", error.message));
    case K::UnexpectedReply:
      return SftpError::text("SFTP 通訊協定錯誤:伺服器的回應不符合請求");
  }
  return SftpError::connection_lost();
}

std::string time_limit_seconds_text(TimeLimit limit) {
  // Single precision, written as the shortest text that reads back as the same value.
  const float seconds = float(limit.seconds) + float(limit.nanos) / 1e9f;
  return fmt::format("{}", seconds);
}

namespace {

Error io_error(std::string text, std::string_view kind) {
  return Error(std::move(text), std::string(kind));
}

std::string failure_text(const std::string& server_message) {
  const std::string shown = utf8_lossy(server_message);
  const std::string_view trimmed = trim_white_space(shown);
  if (trimmed.empty() || ascii_iequal(server_message, "failure")) return "SFTP 操作失敗";
  return fmt::format("SFTP 操作失敗(伺服器訊息:{})", trimmed);
}

}  // namespace

Error sftp_error_to_io(const SftpError& error, TimeLimit timeout) {
  using K = SftpError::Kind;
  switch (error.kind) {
    case K::ConnectionLost:
      return io_error("SFTP 連線已中斷", io_kind::kConnectionAborted);
    case K::NoReply:
      return io_error(
          fmt::format("SFTP 伺服器沒有回應(逾時 {} 秒)", time_limit_seconds_text(timeout)),
          kTimedOutKind);
    case K::Cancelled:
      return cancelled_error();
    case K::Message:
      return io_error(error.message, io_kind::kOther);
    case K::Status:
      // The codes with a fixed text ignore the server's message; the rest, such as 0, 4 or the
      // clamped 255, reach the default, which may quote it.
      switch (error.code) {
        case kStatusEof:
          return io_error("已到檔案結尾", kUnexpectedEofKind);
        case kStatusNoSuchFile:
          return io_error("找不到檔案或資料夾", io_kind::kNotFound);
        case kStatusPermissionDenied:
          return io_error("權限不足", io_kind::kPermissionDenied);
        case kStatusBadMessage:
          return io_error("SFTP 通訊協定錯誤", io_kind::kInvalidData);
        case kStatusOpUnsupported:
          return io_error("伺服器不支援此操作", io_kind::kUnsupported);
        default:
          return io_error(failure_text(error.message), io_kind::kOther);
      }
  }
  return io_error("SFTP 連線已中斷", io_kind::kConnectionAborted);
}

}  // namespace tw::sftp
