/*
 * Pins the kinds and Chinese texts of the WebDAV errors, since callers branch on the kind and
 * sometimes on the text itself. One table goes straight from status to error; the other runs a
 * transport failure through classification first and words the class that comes out.
 */
#include "core/dav/errors.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/io_kind.h"

namespace tw::dav {
namespace {

TEST(DavErrors, StatusTable) {
  const DavPeer peer{"amy", "files.example", 8443};
  struct Case {
    unsigned status;
    std::string_view message;
    std::string_view kind;
  };
  // 207 and 200 are success codes in HTTP, yet both give an error here, 200 through the same
  // general wording as 500. 404 and 410 share one text and carry no number.
  const std::vector<Case> cases = {
      {207, "伺服器只完成了部分操作(HTTP 207 Multi-Status)", io_kind::kOther},
      {401, "WebDAV 登入失敗:amy@files.example:8443 的帳號、密碼或權杖不正確",
       io_kind::kPermissionDenied},
      {403, "權限不足(HTTP 403)", io_kind::kPermissionDenied},
      {404, "找不到檔案或資料夾", io_kind::kNotFound},
      {410, "找不到檔案或資料夾", io_kind::kNotFound},
      {405, "伺服器不允許此操作(HTTP 405)", io_kind::kUnsupported},
      {409, "上層資料夾不存在或狀態衝突(HTTP 409)", io_kind::kOther},
      {412, "目的地已有同名項目(HTTP 412)", io_kind::kAlreadyExists},
      {423, "項目已被鎖定(HTTP 423)", io_kind::kPermissionDenied},
      {507, "伺服器空間不足(HTTP 507)", io_kind::kOther},
      {500, "WebDAV 操作失敗(HTTP 500)", io_kind::kOther},
      {200, "WebDAV 操作失敗(HTTP 200)", io_kind::kOther},
  };
  for (const auto& c : cases) {
    const Error e = dav_status_error(peer, c.status);
    EXPECT_EQ(e.message, c.message) << c.status;
    EXPECT_EQ(e.kind, c.kind) << c.status;
  }
  // An empty user still leaves the "@" in front of the host.
  EXPECT_EQ(dav_login_failed_error({"", "h", 80}).message,
            "WebDAV 登入失敗:@h:80 的帳號、密碼或權杖不正確");
}

TEST(DavErrors, TransportFailuresAreClassedAndWorded) {
  // The bare IPv6 host must come out as [::1]:8080. Both timeouts keep their defaults, which the
  // rows below quote as 15 and 30 seconds.
  const DavPeer peer{"", "::1", 8080};
  struct Case {
    TransportFailure failure;
    DavFailure expected;
    std::string_view kind;
    std::string_view starts;
  };
  // The flags alone do not settle the class: "UnknownIssuer" and "Connection reset by peer" both
  // have all three false, and only the text tells them apart. Among the two timeouts, the first
  // flag makes the difference between connect_timeout and no_answer.
  const std::vector<Case> cases = {
      {{"SSL peer certificate or SSH remote key was not OK", true, false, false},
       DavFailure::certificate,
       io_kind::kPermissionDenied,
       "TLS 憑證驗證失敗:[::1]:8080 的憑證"},
      {{"tls | UnknownIssuer", false, false, false},
       DavFailure::certificate,
       io_kind::kPermissionDenied,
       "TLS 憑證驗證失敗:"},
      {{"handshake failed", true, false, true},
       DavFailure::pin_mismatch,
       io_kind::kPermissionDenied,
       "TLS 憑證已變更:[::1]:8080 送來的憑證"},
      {{"Connection refused", true, false, false},
       DavFailure::connect,
       kConnectionRefusedKind,
       "無法連線到 WebDAV 主機 [::1]:8080"},
      {{"Connection timed out", true, true, false},
       DavFailure::connect_timeout,
       kTimedOutKind,
       "無法在時限內連線到 WebDAV 主機 [::1]:8080(逾時 15 秒)"},
      {{"Connection reset by peer", false, false, false},
       DavFailure::broken,
       io_kind::kConnectionAborted,
       "WebDAV 連線已中斷"},
      {{"Operation timed out", false, true, false},
       DavFailure::no_answer,
       kTimedOutKind,
       "WebDAV 伺服器沒有回應(逾時 30 秒)"},
  };
  for (const auto& c : cases) {
    const DavFailure got = dav_failure_class(c.failure);
    EXPECT_EQ(got, c.expected) << c.failure.text;
    const Error e = dav_failure_error(peer, got);
    EXPECT_EQ(e.kind, c.kind) << c.failure.text;
    // Only the start is compared, so a message may go on with further detail.
    EXPECT_TRUE(e.message.starts_with(c.starts)) << e.message;
  }
  EXPECT_TRUE(is_cancelled(dav_failure_error(peer, DavFailure::cancelled)));
}

}  // namespace
}  // namespace tw::dav
