/*
 * Turns WebDAV failures into errors that pair a kind, which code can test, with a text for the
 * user. There are two routes: an HTTP status goes through a switch to its error, while a transport
 * failure is first reduced to a DavFailure class and then worded with the peer's host and
 * time-outs. The functions share no mutable state, but the certificate wording and the predicate
 * that recognizes it depend on the same opening text.
 */
#include "core/dav/errors.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/utf8.h"

namespace tw::dav {

// Brackets a host that contains a colon, so the port stays distinguishable: "::1" with port 443
// gives "[::1]:443". A host already starting with "[" is not bracketed twice.
std::string dav_host_text(const DavPeer& peer) {
  if (peer.host.find(':') != std::string::npos && !peer.host.starts_with('['))
    return fmt::format("[{}]:{}", peer.host, peer.port);
  return fmt::format("{}:{}", peer.host, peer.port);
}

// Takes the kind first, whereas Error takes the message first. Both views are copied, so a caller
// may pass a temporary string.
Error io_error_from_text(std::string_view kind, std::string_view text) {
  return Error(std::string(text), std::string(kind));
}

Error dav_login_failed_error(const DavPeer& peer) {
  return io_error_from_text(io_kind::kPermissionDenied,
                            fmt::format("WebDAV 登入失敗:{}@{}:{} 的帳號、密碼或權杖不正確",
                                        peer.user, peer.host, peer.port));
}

// Call this only once the status is known to be a failure for the request: even 200 gets an error,
// through the default case, and 207 is worded as partial completion.
Error dav_status_error(const DavPeer& peer, unsigned status) {
  switch (status) {
    case 207:
      return io_error_from_text(io_kind::kOther, "伺服器只完成了部分操作(HTTP 207 Multi-Status)");
    case 401:
      return dav_login_failed_error(peer);
    case 403:
      return io_error_from_text(io_kind::kPermissionDenied, "權限不足(HTTP 403)");
    case 404:
    case 410:
      return io_error_from_text(io_kind::kNotFound, "找不到檔案或資料夾");
    case 405:
      return io_error_from_text(io_kind::kUnsupported, "伺服器不允許此操作(HTTP 405)");
    case 409:
      return io_error_from_text(io_kind::kOther, "上層資料夾不存在或狀態衝突(HTTP 409)");
    case 412:
      return io_error_from_text(io_kind::kAlreadyExists, "目的地已有同名項目(HTTP 412)");
    case 423:
      return io_error_from_text(io_kind::kPermissionDenied, "項目已被鎖定(HTTP 423)");
    case 507:
      return io_error_from_text(io_kind::kOther, "伺服器空間不足(HTTP 507)");
    default:
      return io_error_from_text(io_kind::kOther, fmt::format("WebDAV 操作失敗(HTTP {})", status));
  }
}

// The order of the tests decides the class. Pin and certificate failures come before the phase
// test, otherwise one raised while connecting would be reported as an unreachable host or a
// time-out.
DavFailure dav_failure_class(const TransportFailure& failure) {
  // Lowered once, so the search words below must stay in lower case to match.
  const std::string text = ascii_lowered(failure.text);
  if (failure.pin_mismatch) return DavFailure::pin_mismatch;
  if (text.find("certificate") != std::string::npos ||
      text.find("unknownissuer") != std::string::npos ||
      text.find("notvalidforname") != std::string::npos)
    return DavFailure::certificate;
  if (failure.connect_phase)
    return failure.timed_out ? DavFailure::connect_timeout : DavFailure::connect;
  return failure.timed_out ? DavFailure::no_answer : DavFailure::broken;
}

namespace {
// The beginning of the text of a certificate the standard check refused.
constexpr std::string_view kUntrustedTitle = "TLS 憑證驗證失敗:";
}  // namespace

// The kind alone is not enough, since a 403 or a changed pin also gives kPermissionDenied; the
// opening text tells them apart.
bool is_dav_untrusted_certificate_error(const Error& e) {
  return e.kind == io_kind::kPermissionDenied &&
         std::string_view(e.message).starts_with(kUntrustedTitle);
}

Error dav_failure_error(const DavPeer& peer, DavFailure failure) {
  const std::string host = dav_host_text(peer);
  switch (failure) {
    case DavFailure::connect:
      return io_error_from_text(kConnectionRefusedKind,
                                fmt::format("無法連線到 WebDAV 主機 {}", host));
    case DavFailure::connect_timeout:
      return io_error_from_text(kTimedOutKind,
                                fmt::format("無法在時限內連線到 WebDAV 主機 {}(逾時 {} 秒)", host,
                                            peer.connect_timeout_s));
    case DavFailure::pin_mismatch:
      return io_error_from_text(
          io_kind::kPermissionDenied,
          fmt::format("TLS 憑證已變更:{} "
                      "送來的憑證和你之前信任的不同。可能是伺服器換了憑證,也可能是有人在途中冒充。"
                      "請先向伺服器管理者確認;確定無誤後,到「連線管理員」移除舊的憑證信任,"
                      "再重新檢查並信任新的憑證",
                      host));
    // This text must keep starting with kUntrustedTitle, or is_dav_untrusted_certificate_error no
    // longer recognizes the error.
    case DavFailure::certificate:
      return io_error_from_text(
          io_kind::kPermissionDenied,
          fmt::format("TLS 憑證驗證失敗:{} "
                      "的憑證不受信任、已過期或與主機名稱不符。如果這是你自己的伺服器(自簽憑證),"
                      "可以在「連線管理員」用「檢查並信任憑證」記住它",
                      host));
    case DavFailure::broken:
      return io_error_from_text(io_kind::kConnectionAborted, "WebDAV 連線已中斷");
    case DavFailure::no_answer:
      return io_error_from_text(
          kTimedOutKind, fmt::format("WebDAV 伺服器沒有回應(逾時 {} 秒)", peer.read_timeout_s));
    // dav_failure_class never returns this value; a caller has to pass it itself.
    case DavFailure::cancelled:
      return cancelled_error();
  }
  return io_error_from_text(io_kind::kOther, "WebDAV 連線已中斷");
}

}  // namespace tw::dav
