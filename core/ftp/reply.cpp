/*
 * Reads and writes an FTP control connection as lines, replies and commands. Bytes from the stream
 * collect in the connection's buffer, ftp_read_line cuts lines from it, and read_reply_unmarked
 * groups them into one reply; a command is sent only when that buffer holds nothing unread, so
 * replies stay paired with commands. Failures while sending or reading pass through breaking(),
 * which marks the connection so that callers stop using it. The rest turns finished replies into
 * display text, error kinds and feature flags, and touches no connection.
 */
#include "core/ftp/reply.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/utf8.h"

namespace tw::ftp {
namespace {

// An incomplete line may hold at most this many bytes.
constexpr std::size_t kMaxLine = 8192;
constexpr std::size_t kReadChunk = 4096;
// A multi-line reply holds at most this many lines before its last, and this many bytes.
constexpr std::size_t kMaxReplyLines = 1000;
constexpr std::size_t kMaxReplyBytes = 524288;
// Counted in characters after decoding, not in bytes.
constexpr std::size_t kMaxTextChars = 160;

Error invalid_data(std::string text) {
  return Error(std::move(text), std::string(io_kind::kInvalidData));
}

// Every failure of this layer ends the connection; a time-out leaves it not counted as lost.
template <class T>
Result<T> breaking(FtpConnection& c, Result<T> r) {
  if (!r) {
    c.broken = true;
    // After a time-out the server may still be there, merely slow, so only the other failures
    // count as a lost connection.
    if (r.error().kind != kTimedOut) c.lost = true;
  }
  return r;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

Result<FtpReply> read_reply_unmarked(FtpConnection& c, Clock::time_point deadline) {
  c.stream.set_deadline(deadline);
  FtpReply reply;
  std::string first = TW_TRY(ftp_read_line(c));
  // A bare three-digit line such as "220" is accepted; "220x" is not, because a fourth byte has to
  // be '-' or a space.
  bool valid = first.size() >= 3 && is_digit(first[0]) && is_digit(first[1]) &&
               is_digit(first[2]) && (first.size() == 3 || first[3] == '-' || first[3] == ' ');
  int code = valid ? (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0') : 0;
  if (!valid || code < 100 || code > 599) return fail(invalid_data("FTP 伺服器的回應格式不正確"));
  reply.code = static_cast<std::uint16_t>(code);
  bool multi = first.size() > 3 && first[3] == '-';
  std::size_t bytes = first.size();
  std::string digits = first.substr(0, 3);
  std::string end_marker = digits + " ";
  reply.lines.push_back(std::move(first));
  if (!multi) return reply;
  for (;;) {
    std::string line = TW_TRY(ftp_read_line(c));
    // Only the opening code followed by a space, or alone, ends the reply: within a 230 reply "220
    // B" is plain text. The end is tested before the bounds, so the last line does not count
    // towards them.
    if (line.starts_with(end_marker) || line == digits) {
      reply.lines.push_back(std::move(line));
      return reply;
    }
    bytes += line.size();
    reply.lines.push_back(std::move(line));
    if (reply.lines.size() > kMaxReplyLines || bytes > kMaxReplyBytes)
      return fail(invalid_data("FTP 伺服器的多行回應過長"));
  }
}

Result<void> send_unmarked(FtpConnection& c, std::string_view bytes) {
  // Bytes already waiting would be taken for the answer to the command about to be sent, and every
  // later reply would then be off by one.
  if (c.has_unread()) return fail(invalid_data("FTP 伺服器送出了未要求的回應,連線已中止"));
  c.stream.set_deadline(Clock::now() + c.io_timeout);
  return c.stream.write_all(bytes);
}

}  // namespace

Result<std::string> ftp_read_line(FtpConnection& c) {
  for (;;) {
    std::size_t at = c.buffer.find('\n', c.read_pos);
    if (at != std::string::npos) {
      std::string line = c.buffer.substr(c.read_pos, at - c.read_pos);
      // Removes one CR only; a second one stays in the line as data.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      c.read_pos = at + 1;
      return line;
    }
    // Checked only while no LF is waiting, and before the read. With exactly 8192 bytes held, one
    // more chunk is still read, so a line completed by it may be longer than the limit.
    if (c.buffer.size() - c.read_pos > kMaxLine)
      return fail(invalid_data("FTP 伺服器的回應行過長"));
    // Consumed bytes are dropped only once all of them are used, so a partial line and its
    // position stay valid.
    if (c.read_pos == c.buffer.size()) {
      c.buffer.clear();
      c.read_pos = 0;
    }
    char chunk[kReadChunk];
    std::size_t n = TW_TRY(c.stream.read(chunk, sizeof chunk));
    // Zero bytes is the end of the stream; a partial line still in the buffer is given up.
    if (n == 0)
      return fail(Error("FTP 伺服器關閉了連線", std::string(io_kind::kConnectionAborted)));
    c.buffer.append(chunk, n);
  }
}

Result<FtpReply> ftp_read_reply(FtpConnection& c, Clock::time_point deadline) {
  return breaking(c, read_reply_unmarked(c, deadline));
}

Result<void> ftp_send_command(FtpConnection& c, std::string_view name,
                              std::optional<std::string_view> argument) {
  std::string bytes(name);
  if (argument) {
    // The explicit length 3 keeps the NUL in the set. This return bypasses breaking(), since
    // nothing was sent and the connection is still in step.
    if (argument->find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
      return fail(Error(std::string(kInjectionText), std::string(io_kind::kInvalidInput)));
    bytes += ' ';
    bytes += *argument;
  }
  bytes += "\r\n";
  return breaking(c, send_unmarked(c, bytes));
}

Result<FtpReply> ftp_login_command(FtpConnection& c, std::string_view name,
                                   std::optional<std::string_view> argument) {
  TW_TRY(ftp_send_command(c, name, argument));
  // The wait for the reply gets a full io_timeout of its own, apart from the one used for sending.
  return ftp_read_reply(c, Clock::now() + c.io_timeout);
}

Result<FtpReply> ftp_command(FtpConnection& c, std::string_view name,
                             std::optional<std::string_view> argument) {
  FtpReply reply = TW_TRY(ftp_login_command(c, name, argument));
  if (reply.code == 421) {
    c.broken = true;
    c.lost = true;
    return fail(Error(fmt::format("FTP 伺服器結束了連線:{}", ftp_reply_text(reply)),
                      std::string(io_kind::kConnectionAborted)));
  }
  return reply;
}

Result<FtpReply> ftp_next_reply(FtpConnection& c) {
  return ftp_read_reply(c, Clock::now() + c.io_timeout);
}

bool ftp_noop_ok(FtpConnection& c) {
  auto reply = ftp_command(c, "NOOP");
  return reply && reply->code >= 200 && reply->code <= 299;
}

Result<void> ftp_finish_transfer(FtpConnection& c, std::optional<FtpReply> completion) {
  // A caller that has already read the completion passes it in; otherwise it is the next reply on
  // the connection.
  FtpReply reply = completion ? std::move(*completion) : TW_TRY(ftp_next_reply(c));
  if (reply.code >= 200 && reply.code <= 299) return {};
  return fail(
      Error(fmt::format("傳輸沒有完成:FTP 伺服器回應 {} {}", reply.code, ftp_reply_text(reply)),
            std::string(io_kind::kOther)));
}

std::string ftp_reply_text(const FtpReply& reply) {
  if (reply.lines.empty()) return {};
  std::string line = utf8_lossy(reply.lines.back());
  // The first four bytes are the code and its separator, so "550" and "550 " both give no text.
  if (line.size() <= 4) return {};
  // Byte 4 must begin a character.
  if ((static_cast<unsigned char>(line[4]) & 0xC0) == 0x80) return {};
  std::string_view rest = trim_white_space(std::string_view(line).substr(4));
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < rest.size() && chars < kMaxTextChars;) {
    char32_t cp = utf8_next(rest, pos);
    // Skipped control characters do not count towards the limit.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    utf8_append(out, cp);
    ++chars;
  }
  return out;
}

std::string ftp_reply_joined(const FtpReply& reply) {
  std::string out;
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    if (i) out += '\n';
    out += utf8_lossy(reply.lines[i]);
  }
  return out;
}

bool is_access_denied_text(std::string_view text) {
  std::string lower = ascii_lowered(text);
  for (std::string_view word : {"permission", "denied", "not allowed", "access is", "forbidden"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

Error ftp_reply_error(std::string_view operation, const FtpReply& reply) {
  std::string text = ftp_reply_text(reply);
  bool access = is_access_denied_text(text);
  std::string_view kind = io_kind::kOther;
  switch (reply.code) {
    case 530:
    case 532:
      kind = io_kind::kPermissionDenied;
      break;
    case 550:
      kind = access ? io_kind::kPermissionDenied : io_kind::kNotFound;
      break;
    case 553:
      kind = access ? io_kind::kPermissionDenied : io_kind::kOther;
      break;
    case 450:
      // The wording works the other way round from 550: a 450 counts as not found unless it speaks
      // of denied access.
      kind = access ? io_kind::kOther : io_kind::kNotFound;
      break;
    default:
      break;
  }
  return Error(fmt::format("FTP {} 失敗:{} {}", operation, reply.code, text), std::string(kind));
}

FtpFeatures ftp_parse_feat(const FtpReply& reply) {
  FtpFeatures f;
  // Set whatever the reply's code, so the caller has to check for a 2xx first.
  f.known = true;
  for (const std::string& raw : reply.lines) {
    std::string line = utf8_lossy(raw);
    std::string word(trim_white_space(line));
    // Only the first word counts, and it must match whole: "REST STREAM" sets rest, "EPSV2" sets
    // nothing. The opening and closing lines go through here too but match no feature.
    if (auto space = word.find(' '); space != std::string::npos) word.resize(space);
    for (char& ch : word)
      if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    if (word == "MLST" || word == "MLSD")
      f.mlst = true;
    else if (word == "UTF8")
      f.utf8 = true;
    else if (word == "SIZE")
      f.size = true;
    else if (word == "MDTM")
      f.mdtm = true;
    else if (word == "MFMT")
      f.mfmt = true;
    else if (word == "REST")
      f.rest = true;
    else if (word == "EPSV")
      f.epsv = true;
  }
  return f;
}

}  // namespace tw::ftp
