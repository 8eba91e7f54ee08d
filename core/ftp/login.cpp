#include "core/ftp/login.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <future>
#include <thread>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/remote_common/remote_path.h"
#include "core/textlist/encoding.h"
#include "platform/this_process.h"

namespace tw::ftp {

using remote::is_local_host_name;

namespace {

constexpr const char* kAnonymousPassword = "guestuser@";

Error error_of(std::string_view kind, std::string text) {
  return Error(std::move(text), std::string(kind));
}

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

bool is_ip_text(std::string_view text) {
  asio::error_code ec;
  (void)asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// A DNS name a TLS client may send and check: letters, digits, '-' and '_' in non-empty labels.
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0 || name.back() == '.';
}

bool is_loopback_peer(std::string_view address) {
  asio::error_code ec;
  auto a = asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped())
    return (asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint() >> 24) == 127;
  return v6.is_loopback();
}

std::string label_of(const FtpTarget& t) { return fmt::format("{}:{}", t.host, t.port); }

// The addresses to try: the host itself when it is an address, else what the resolver on its
// own thread answers within the connect time-out.
Result<std::vector<std::string>> target_addresses(const FtpTarget& t) {
  std::string bare(strip_brackets(t.host));
  if (is_ip_text(bare)) return std::vector<std::string>{bare};
  struct Answer {
    std::promise<Result<std::vector<std::string>>> promise;
  };
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  std::thread resolver;
  try {
    resolver = std::thread([answer, bare, port = t.port] {
      asio::io_context io;
      asio::ip::tcp::resolver r(io);
      asio::error_code ec;
      auto found =
          r.resolve(bare, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
      std::vector<std::string> out;
      if (!ec)
        for (const auto& e : found) out.push_back(e.endpoint().address().to_string());
      if (ec)
        answer->promise.set_value(fail(Error(ec.message())));
      else
        answer->promise.set_value(std::move(out));
    });
  } catch (const std::system_error& e) {
    return fail(Error::os(e.code().value(), e.what()));
  }
  platform::set_thread_name(resolver, "tw-ftp-dns");
  // A resolver that answers late finishes alone; its answer is dropped.
  resolver.detach();
  if (future.wait_for(t.options.connect_timeout) != std::future_status::ready)
    return fail(
        error_of(kTimedOut, fmt::format("無法在時限內連線到 {}:{}(名稱解析逾時)", t.host, t.port)));
  auto found = future.get();
  if (!found || found->empty())
    return fail(
        error_of(io_kind::kNotFound, fmt::format("無法連線到 {}:{}(找不到主機)", t.host, t.port)));
  return found;
}

}  // namespace

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    wipe();
    text_ = other.text_;
  }
  return *this;
}

void SecretText::wipe() {
  // Over the whole allocation, the short-string buffer included.
  if (text_.capacity()) OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

bool is_anonymous_ftp_user(const std::optional<std::string>& user) {
  return !user || ascii_iequal(*user, "ftp") || ascii_iequal(*user, "anonymous");
}

std::string ftp_target_label(const FtpTarget& t) {
  return fmt::format("{}@{}:{}", t.user.value_or("anonymous"), t.host, t.port);
}

Result<SecretText> ftp_password(FtpTarget& t) {
  if (is_anonymous_ftp_user(t.user)) return SecretText(kAnonymousPassword);
  {
    std::lock_guard lock(t.password_mutex);
    if (t.cached_password) return *t.cached_password;
  }
  if (!t.options.login_methods)
    return fail(error_of(io_kind::kPermissionDenied,
                         "需要連線設定:FTP 只能用密碼登入(不支援私鑰 / ssh-agent / 權杖)"));
  // Asked outside the lock: two first connections may both ask; the later answer stays.
  auto methods = TW_TRY(t.options.login_methods(t.host, t.user.value_or("anonymous"), t.port));
  for (const FtpCredential& m : methods) {
    if (m.kind != FtpCredential::Kind::Password) continue;
    std::lock_guard lock(t.password_mutex);
    t.cached_password = m.secret;
    return m.secret;
  }
  return fail(error_of(io_kind::kPermissionDenied,
                       "需要連線設定:FTP 只能用密碼登入(不支援私鑰 / ssh-agent / 權杖)"));
}

Result<std::optional<std::string>> ftp_name_encoding(const FtpTarget& t) {
  std::optional<std::string> configured;
  if (t.options.name_encoding) configured = t.options.name_encoding();
  if (!configured) return std::optional<std::string>{};
  std::string trimmed(trim_white_space(*configured));
  if (trimmed.empty() || ascii_iequal(trimmed, "utf-8") || ascii_iequal(trimmed, "utf8"))
    return std::optional<std::string>{};
  if (!textlist::encoding_for_label(trimmed))
    return fail(error_of(io_kind::kInvalidInput, "不支援的檔名編碼:" + *configured));
  return std::optional<std::string>(trimmed);
}

Result<void> ftp_login_preflight(FtpTarget& t) {
  bool allow_plain = t.options.allow_plain && t.options.allow_plain();
  if (t.tls_mode == FtpTlsMode::Plain && !is_local_host_name(t.host) &&
      !is_anonymous_ftp_user(t.user) && !allow_plain)
    return fail(error_of(io_kind::kPermissionDenied,
                         fmt::format("FTP 不加密:{} 的密碼會以可被竊聽的方式傳送,已拒絕。請改用 "
                                     "FTPS,或在連線設定 / 登入對話框勾選「允許以明碼傳送密碼」",
                                     ftp_target_label(t))));
  {
    SecretText password = TW_TRY(ftp_password(t));
    password.wipe();
  }
  TW_TRY(ftp_name_encoding(t));
  return {};
}

namespace {
// The beginning of the text below for a certificate that is not trusted.
constexpr std::string_view kUntrustedTitle = "TLS 憑證驗證失敗:";
}  // namespace

bool is_untrusted_certificate_error(const Error& e) {
  return e.kind == io_kind::kInvalidData &&
         std::string_view(e.message).starts_with(kUntrustedTitle);
}

Result<void> ftp_tls_connect(FtpStream& stream, tlspin::TlsContext& context,
                             std::string_view server_name, std::string_view label,
                             SSL_SESSION* resume) {
  auto done = stream.start_tls(context.get(), server_name, resume);
  if (done) return {};
  const Error& e = done.error();
  if (e.kind == kCertificateRefused) {
    if (tlspin::is_pin_mismatch_error(e.message))
      return fail(error_of(io_kind::kInvalidData,
                           fmt::format("TLS 憑證已變更:{} "
                                       "送來的憑證和你之前信任的不同。可能是伺服器換了憑證,"
                                       "也可能是有人在途中冒充。請先向伺服器管理者確認;確定無誤後,"
                                       "到「連線管理員」移除舊的憑證信任,再重新檢查並信任新的憑證",
                                       label)));
    return fail(error_of(io_kind::kInvalidData,
                         fmt::format("TLS 憑證驗證失敗:{} "
                                     "的憑證不受信任、已過期或與主機名稱不符。如果這是你自己的伺服"
                                     "器(自簽憑證),可以在「連線管理員」用「檢查並信任憑證」記住它",
                                     label)));
  }
  if (e.kind == kTimedOut) return fail(ftp_timeout_error());
  // A session that could not be set up is reported as it is.
  if (e.kind == kTlsSettingsKind) return fail(error_of(io_kind::kOther, e.message));
  return fail(error_of(e.kind, fmt::format("無法連線到 {}:TLS 交握失敗({})", label, e.message)));
}

Result<FtpLogin> ftp_connect_login(FtpTarget& t) {
  // 1. What the login needs, before anything goes on the wire.
  TW_TRY(ftp_login_preflight(t));
  SecretText password = TW_TRY(ftp_password(t));
  std::string user = t.user.value_or("anonymous");
  std::optional<std::string> encoding = TW_TRY(ftp_name_encoding(t));
  bool allow_plain = t.options.allow_plain && t.options.allow_plain();
  // 2. A password in plain text to this computer only when the peer really is a loopback address.
  bool loopback_rule = t.tls_mode == FtpTlsMode::Plain && !is_anonymous_ftp_user(t.user) &&
                       !allow_plain && is_local_host_name(t.host);
  if (t.tls_mode != FtpTlsMode::Plain && !t.tls)
    return fail(error_of(io_kind::kOther, "FTPS 缺少 TLS 設定"));

  auto conn = std::make_unique<FtpConnection>();
  conn->label = label_of(t);
  conn->connect_timeout = t.options.connect_timeout;
  conn->io_timeout = t.options.io_timeout;
  conn->long_timeout = t.options.long_timeout;
  const std::string& label = conn->label;

  // 3-5. One deadline for resolution, TCP, TLS and the greeting.
  Clock::time_point deadline = Clock::now() + t.options.connect_timeout;
  std::vector<std::string> addresses = TW_TRY(target_addresses(t));
  std::optional<Error> last;
  bool attempted = false;
  for (const std::string& address : addresses) {
    if (Clock::now() >= deadline) break;
    attempted = true;
    auto stream = FtpStream::connect({address, t.port}, deadline);
    if (stream) {
      conn->stream = std::move(*stream);
      last.reset();
      break;
    }
    last = stream.error();
  }
  if (!conn->stream.is_open()) {
    if (!attempted || (last && last->kind == kTimedOut))
      return fail(error_of(kTimedOut, fmt::format("無法在時限內連線到 {}", label)));
    return fail(error_of(kConnectionRefused,
                         fmt::format("無法連線到 {}:{}", label, last ? last->message : "")));
  }
  conn->stream.set_deadline(deadline);
  // 6.
  conn->stream.set_no_delay();
  // 7.
  auto peer = conn->stream.peer();
  if (!peer) return fail(peer.error());
  conn->peer = peer->address;
  if (loopback_rule && !is_loopback_peer(conn->peer))
    return fail(error_of(
        io_kind::kPermissionDenied,
        fmt::format("FTP 不加密:{} 的名稱是本機,但實際連到 {},不是本機位址;密碼不會以明碼送出",
                    t.host, conn->peer)));
  // 8. The connection's own context, so data channels resume its sessions.
  if (t.tls) conn->tls_context = TW_TRY(tlspin::TlsContext::make(*t.tls));
  // 9.
  std::string server_name(strip_brackets(t.host));
  if (!is_ip_text(server_name) && !is_dns_name(server_name))
    return fail(error_of(io_kind::kInvalidInput, "FTP 主機名稱不正確"));
  conn->tls_server_name = server_name;
  // 10.
  if (t.tls_mode == FtpTlsMode::Implicit)
    TW_TRY(ftp_tls_connect(conn->stream, *conn->tls_context, server_name, label));
  // 11.
  auto greeting = ftp_read_reply(*conn, deadline);
  if (!greeting) {
    const Error& e = greeting.error();
    // The lead says whether the time ran out or the connection failed.
    std::string text =
        e.kind == kTimedOut
            ? fmt::format("無法在時限內連線到 {}:沒有收到 FTP 歡迎訊息({})", label, e.message)
            : fmt::format("無法連線到 {}:沒有收到 FTP 歡迎訊息({})", label, e.message);
    return fail(error_of(e.kind, std::move(text)));
  }
  if (greeting->code == 421) return FtpLogin{nullptr, true};
  if (greeting->code != 220)
    return fail(
        error_of(kConnectionRefused, fmt::format("無法連線到 {}:FTP 伺服器回應 {} {}", label,
                                                 greeting->code, ftp_reply_text(*greeting))));
  // 12.
  if (t.tls_mode == FtpTlsMode::Explicit) {
    FtpReply auth = TW_TRY(ftp_login_command(*conn, "AUTH", "TLS"));
    if (auth.code == 421) return FtpLogin{nullptr, true};
    if (auth.code != 234)
      return fail(error_of(
          io_kind::kPermissionDenied,
          fmt::format(
              "FTP 伺服器不接受 AUTH TLS(回應 {}),已停止連線;FTPS "
              "不會改以明碼登入(若伺服器只支援不加密的 FTP,請改用 ftp:// 並自行承擔明碼風險)",
              auth.code)));
    if (conn->has_unread())
      return fail(error_of(io_kind::kInvalidData,
                           "FTP 伺服器在 AUTH TLS 之後送出了多餘的明碼資料,已中止連線"));
    conn->stream.set_deadline(deadline);
    TW_TRY(ftp_tls_connect(conn->stream, *conn->tls_context, server_name, label));
  }
  // 13. A failed login forgets the cached password, so the next attempt asks again.
  auto judged = [&](const FtpReply& r) -> Result<void> {
    if (r.code == 202 || r.code == 230) return {};
    if (r.code == 332)
      return fail(error_of(io_kind::kUnsupported, "FTP 伺服器要求帳戶(ACCT)資料,目前不支援"));
    {
      std::lock_guard lock(t.password_mutex);
      t.cached_password.reset();
    }
    return fail(error_of(io_kind::kPermissionDenied,
                         fmt::format("FTP 登入失敗:{} 的帳號或密碼不正確", user + "@" + label)));
  };
  FtpReply user_reply = TW_TRY(ftp_login_command(*conn, "USER", user));
  if (user_reply.code == 421) return FtpLogin{nullptr, true};
  if (user_reply.code == 331) {
    FtpReply pass = TW_TRY(ftp_login_command(*conn, "PASS", password.text()));
    password.wipe();
    if (pass.code == 421) return FtpLogin{nullptr, true};
    TW_TRY(judged(pass));
  } else {
    TW_TRY(judged(user_reply));
  }
  password.wipe();
  // 14.
  if (conn->stream.is_tls()) {
    TW_TRY(ftp_command(*conn, "PBSZ", "0"));
    FtpReply prot = TW_TRY(ftp_command(*conn, "PROT", "P"));
    if (prot.code < 200 || prot.code > 299)
      return fail(error_of(
          io_kind::kPermissionDenied,
          fmt::format(
              "FTP 伺服器不接受加密的資料通道(PROT P,回應 {}),已停止;不會改用未加密的資料通道",
              prot.code)));
    conn->data_tls = conn->tls_context;
  }
  // 15.
  FtpReply feat = TW_TRY(ftp_command(*conn, "FEAT"));
  if (feat.code >= 200 && feat.code <= 299) conn->features = ftp_parse_feat(feat);
  // 16.
  if (encoding) {
    conn->name_encoding = encoding;
  } else {
    TW_TRY(ftp_command(*conn, "OPTS", "UTF8 ON"));
  }
  // 17.
  FtpReply type = TW_TRY(ftp_command(*conn, "TYPE", "I"));
  if (type.code < 200 || type.code > 299) return fail(ftp_reply_error("TYPE I", type));
  conn->last_used = Clock::now();
  return FtpLogin{std::move(conn), false};
}

}  // namespace tw::ftp
