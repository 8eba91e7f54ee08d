#pragma once
// The one error of the AI client and the AI features: a kind the pages recognise, with a detail
// where the kind needs one, its user text and its JSON form; the mapping of a provider's error
// reply to a kind; and `redact_key`, which keeps the API key out of every text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "core/ai/client/provider.h"

namespace tw::ai {

enum class AiErrorKind : std::uint8_t {
  NoKey,
  NoBalance,
  Unauthorized,
  InsufficientCredits,
  RateLimited,
  Http,
  Network,
  Parse,
  Endpoint,
};

struct AiError {
  AiErrorKind kind = AiErrorKind::Parse;
  // noKey: the provider's display name; http: the body text; network, parse, endpoint: the
  // text; empty for the other kinds.
  std::string detail;
  // http only.
  std::uint16_t status = 0;

  static AiError no_key(AiProvider provider);
  static AiError plain(AiErrorKind kind) { return AiError{kind, {}, 0}; }
  static AiError http(std::uint16_t status, std::string body) {
    return AiError{AiErrorKind::Http, std::move(body), status};
  }
  static AiError network(std::string text) {
    return AiError{AiErrorKind::Network, std::move(text), 0};
  }
  static AiError parse(std::string text) { return AiError{AiErrorKind::Parse, std::move(text), 0}; }
  static AiError endpoint(std::string text) {
    return AiError{AiErrorKind::Endpoint, std::move(text), 0};
  }

  bool operator==(const AiError&) const = default;
};

template <class T = void>
using AiResult = std::expected<T, AiError>;

inline std::unexpected<AiError> ai_fail(AiError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<AiError> parse_fail(std::string text) {
  return std::unexpected(AiError::parse(std::move(text)));
}

// "noKey", "noBalance", "unauthorized", ... as the pages name the kinds.
std::string_view ai_error_kind_id(AiErrorKind kind);

// The user text with the detail filled in ("尚未設定 DeepSeek 金鑰", "伺服器回應 503: busy").
std::string ai_error_text(const AiError& error);

// What a failed command hands the page: {"kind"} for the kinds without detail, {"kind",
// "detail": text} for noKey, network, parse and endpoint, {"kind": "http", "detail": [status,
// body]}.
ojson ai_error_json(const AiError& error);

// The error of a reply whose status is not 200 to 299. `body` is valid UTF-8 already.
AiError classify_api_error(AiProvider provider, unsigned status, std::string_view body,
                           std::string_view key);

// `text` with the key (trimmed), its JSON-escaped form ("/" as "\/") and its percent-encoded
// forms ("+", "/", "=" in upper- and lower-case hex) each replaced by "***". A blank key changes
// nothing.
std::string redact_key(std::string_view text, std::string_view key);

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tw::ai
