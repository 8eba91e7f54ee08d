#pragma once
// One WebDAV client per location: its base address and origin, its sign-in state, and the
// HTTP client whose connections and TLS sessions its requests share (kept alive between
// requests). Requests are made by the request engine (engine.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/dav/auth.h"
#include "core/dav/errors.h"
#include "core/dav/href.h"
#include "core/http/http.h"

namespace tw::dav {

struct DavClientConfig {
  bool https = false;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  unsigned connect_timeout_s = 15;
  unsigned read_timeout_s = 30;
  std::function<bool()> allow_plain;
  LoginMethods login_methods;
  // https only: the SHA-256 of the server certificate's whole DER that alone is accepted (any
  // text form `tlspin::normalize_cert_pin` takes); none: the standard certificate check.
  std::optional<std::string> cert_pin;
};

inline constexpr std::string_view kBadHostText = "WebDAV 主機名稱不正確";

class DavClient {
 public:
  // Fails with "WebDAV 主機名稱不正確" when scheme, host and port form no URL.
  static Result<std::shared_ptr<DavClient>> create(DavClientConfig config);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  const std::string& base() const { return base_; }  // "scheme://host:port", no slash
  const DavOrigin& origin() const { return origin_; }
  const DavPeer& peer() const { return peer_; }
  bool https() const { return config_.https; }
  // The pinned certificate's SHA-256 (32 bytes), when the client has a pin.
  const std::optional<std::string>& pin() const { return pin_; }
  DavAuth& auth() { return auth_; }
  // A reply came from the server since the last transport failure.
  bool reached() const { return reached_.load(std::memory_order_relaxed); }
  void set_reached(bool v) {
    reached_.store(v, std::memory_order_relaxed);
    lost_.store(!v, std::memory_order_relaxed);
  }
  // The last exchange failed below HTTP (false before the first one).
  bool lost() const { return lost_.load(std::memory_order_relaxed); }

  // Whether this server stores a PUT sent with chunked coding in full: learned by the first
  // upload through the client and kept for its life.
  static constexpr int kUploadSpooled = 0;
  static constexpr int kUploadChunked = 1;
  static constexpr int kUploadUnknown = 2;
  std::atomic<int> upload_mode{kUploadUnknown};

  // The HTTP client whose connections this client's requests share.
  http::Client& http() const { return *http_; }

 private:
  explicit DavClient(DavClientConfig config);

  DavClientConfig config_;
  DavPeer peer_;
  std::string base_;
  DavOrigin origin_;
  DavAuth auth_;
  std::optional<std::string> pin_;
  std::atomic<bool> reached_{false};
  std::atomic<bool> lost_{false};
  std::shared_ptr<http::Client> http_;
};

}  // namespace tw::dav
