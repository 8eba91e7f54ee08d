#pragma once
// The errors of WebDAV exchanges: an HTTP status the operation does not accept, a refused login
// and a failure below HTTP, each turned into one error with a kind and the text the page shows.
// Callers branch on the kind and, in places, on the "HTTP 403" / "HTTP 409" inside the text.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io_kind.h"
#include "core/http/http.h"

namespace tw::dav {

inline constexpr std::string_view kTimedOutKind = io_kind::kTimedOut;
inline constexpr std::string_view kConnectionRefusedKind = io_kind::kConnectionRefused;

// What the errors name of the server and the limits they quote.
struct DavPeer {
  std::string user;  // empty when the location has none
  std::string host;
  std::uint16_t port = 0;
  unsigned connect_timeout_s = 15;
  unsigned read_timeout_s = 30;
};

// "host:port", an IPv6 host in brackets.
std::string dav_host_text(const DavPeer& peer);

Error io_error_from_text(std::string_view kind, std::string_view text);

// The error of a status that an operation does not accept.
Error dav_status_error(const DavPeer& peer, unsigned status);
// The account, password or token was refused.
Error dav_login_failed_error(const DavPeer& peer);

// The class of an exchange that failed below HTTP.
enum class DavFailure : std::uint8_t {
  certificate,   // a certificate the standard check refused
  pin_mismatch,  // a certificate other than the pinned one
  connect,
  connect_timeout,
  broken,
  no_answer,
  cancelled,
};

// A failure as the HTTP layer reports it.
using TransportFailure = http::TransportFailure;

DavFailure dav_failure_class(const TransportFailure& failure);
Error dav_failure_error(const DavPeer& peer, DavFailure failure);

// Whether `e` is the error of a certificate the standard check refused (not a changed pinned one).
bool is_dav_untrusted_certificate_error(const Error& e);

}  // namespace tw::dav
