#pragma once
// Sign-in for WebDAV: which Authorization value goes with a request, and how a 401 is answered.
// Bearer (the token goes with every request), Basic (chosen after a challenge) and Digest with
// MD5, SHA-256 and their -sess forms, qop "auth" or none. The secret never travels unencrypted to
// another computer unless the location allows it; a server that once accepted Digest cannot talk
// the client down to Basic; Digest variants the client cannot speak never silently become Basic.
// Secrets are wiped when they are dropped and never logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/dav/errors.h"

namespace tw::dav {

// A text that is overwritten with zeros before its memory is released.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(const Secret& other) : text_(other.text_) {}
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
    return *this;
  }
  ~Secret() { wipe(); }
  const std::string& view() const { return text_; }
  void wipe();

 private:
  std::string text_;
};

// One way of signing in that the connection settings offer, in their order.
struct LoginMethod {
  enum class Kind : std::uint8_t { password, token, other } kind = Kind::other;
  Secret secret;
};
// The connection settings' login methods for this location, asked again after a forget.
using LoginMethods = std::function<Result<std::vector<LoginMethod>>()>;

struct DavCredential {
  bool token = false;
  std::string user;  // of a password; empty for a token
  Secret secret;
};

struct DigestParams {
  std::string realm;
  std::string nonce;
  std::optional<std::string> opaque;
  std::uint32_t nc = 0;
  bool sha256 = false;
  bool sess = false;
  bool qop_auth = false;
};

struct AuthChallenge {
  std::string scheme;                                       // ASCII lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased, in order
};

// Every challenge of the WWW-Authenticate values of one reply, in order; a value that is not
// visible ASCII (tab allowed) is skipped.
std::vector<AuthChallenge> parse_www_authenticate(std::span<const std::string> values);
// The Digest parameters of a challenge; none when it names an algorithm or qop not spoken here.
std::optional<DigestParams> parse_digest_challenge(const AuthChallenge& challenge);
// A header value without control characters other than tab.
Result<Secret> dav_header_value(std::string_view text);
// localhost, 127.x.x.x or ::1, brackets removed; a name that resolves there does not count.
bool dav_is_local_host(std::string_view host);

inline constexpr std::string_view kBadHeaderText = "登入資料含有無法放進 HTTP 標頭的字元";
inline constexpr std::string_view kNoPasswordText =
    "需要連線設定:WebDAV 只能用密碼或權杖登入(不支援私鑰 / ssh-agent)";

// What the authentication needs to know of its client.
struct DavAuthTarget {
  DavPeer peer;
  bool https = false;
  std::function<bool()> allow_plain;  // may a secret travel unencrypted to this location?
};

// The authentication state and credential cache of one client, shared by all its requests.
class DavAuth {
 public:
  DavAuth(DavAuthTarget target, LoginMethods login_methods);

  // "user@host:port", "@host:port" without a user.
  std::string label() const;
  // The Authorization value for a request (none for a first password request), under the
  // state lock, so Digest counters are unique and increasing.
  Result<std::optional<Secret>> header(std::string_view method, std::string_view url);
  // A 401 arrived: success means "repeat the request"; every failure forgets the credential.
  Result<void> challenged(std::span<const std::string> www_authenticate, bool carried_header,
                          bool repeated);
  // Any other reply arrived; records that Digest worked when it carried a header.
  void answered(bool carried_header);
  void forget();
  Result<DavCredential> credential();
  bool digest_succeeded() const { return digest_succeeded_.load(std::memory_order_relaxed); }

 private:
  struct Fixed {
    Secret value;
  };
  using State = std::variant<std::monostate, Fixed, DigestParams>;

  bool plain_allowed() const;
  Error plain_refusal(std::string_view kind) const;
  Error failed(Error e);

  DavAuthTarget target_;
  LoginMethods login_methods_;
  std::mutex state_lock_;
  State state_;
  std::mutex credential_lock_;
  std::optional<DavCredential> cached_;
  std::atomic<bool> digest_succeeded_{false};
};

// The Digest Authorization value for one request, `cnonce` given (tests) or drawn fresh.
Result<Secret> digest_value(DigestParams& d, const DavCredential& c, std::string_view method,
                            std::string_view url, std::optional<std::string> cnonce = {});

}  // namespace tw::dav
