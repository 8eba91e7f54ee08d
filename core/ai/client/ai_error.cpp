/*
 * Turns failed provider replies into one error value and renders such values as user text or JSON.
 * classify_api_error tests the specific statuses first and, for what is left, passes the body
 * through redact_key and then first_chars before storing it. The two rendering functions do not
 * redact, so a detail must be free of the key when the error is made. The functions share only
 * constant tables.
 */
#include "core/ai/client/ai_error.h"

#include <fmt/format.h>

#include <array>

#include "base/json.h"
#include "base/utf8.h"

namespace tw::ai {

namespace {

// Indexed by the value of AiErrorKind, so the order must match the enum and a new kind needs an
// entry here, or ai_error_kind_id picks a wrong id or reads past the end.
constexpr std::string_view kKindIds[] = {
    "noKey",   "noBalance", "unauthorized", "insufficientCredits", "rateLimited", "http",
    "network", "parse",     "endpoint",
};

constexpr std::string_view kContentFilterText = "內容被服務端的內容篩選器擋下(content_filter)";

// What a 429 from OpenAI says when the account is out of money rather than asking too often.
constexpr std::string_view kQuotaMarkers[] = {"insufficient_quota", "credit_balance_exhausted",
                                              "spend_limit", "usage_limit", "billing_hard_limit"};

void replace_all(std::string& text, std::string_view form, std::string_view by) {
  // find matches an empty form at once without advancing, so the loop below would not end.
  if (form.empty()) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, from)) {
    out.append(text, from, at - from);
    out += by;
    from = at + form.size();
  }
  // A match sets from to at least form.size(), so zero means no match and text stays untouched.
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

// Encodes only these three characters and leaves the rest: a+b/c= becomes a%2Bb%2Fc%3D, or
// a%2bb%2fc%3d when upper is false.
std::string percent_form(std::string_view key, bool upper) {
  std::string out;
  for (char c : key) {
    switch (c) {
      case '+':
        out += upper ? "%2B" : "%2b";
        break;
      case '/':
        out += upper ? "%2F" : "%2f";
        break;
      case '=':
        out += upper ? "%3D" : "%3d";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

AiError AiError::no_key(AiProvider provider) {
  return AiError{AiErrorKind::NoKey, std::string(provider_display_name(provider)), 0};
}

std::string_view ai_error_kind_id(AiErrorKind kind) {
  return kKindIds[static_cast<std::size_t>(kind)];
}

std::string ai_error_text(const AiError& error) {
  switch (error.kind) {
    case AiErrorKind::NoKey:
      return fmt::format("尚未設定 {} 金鑰", error.detail);
    case AiErrorKind::NoBalance:
      return "此 AI 供應商不提供餘額查詢";
    case AiErrorKind::Unauthorized:
      return "金鑰無效或已被撤銷";
    case AiErrorKind::InsufficientCredits:
      return "點數不足,請先儲值";
    case AiErrorKind::RateLimited:
      return "請求太頻繁,請稍後再試";
    case AiErrorKind::Http:
      return fmt::format("伺服器回應 {}: {}", error.status, error.detail);
    case AiErrorKind::Network:
      return fmt::format("連線失敗: {}", error.detail);
    case AiErrorKind::Parse:
      return fmt::format("無法解析 AI 回應: {}", error.detail);
    case AiErrorKind::Endpoint:
      return fmt::format("企業端點無法使用:{}", error.detail);
  }
  return {};
}

ojson ai_error_json(const AiError& error) {
  ojson out = ojson::object();
  out["kind"] = ai_error_kind_id(error.kind);
  switch (error.kind) {
    case AiErrorKind::NoKey:
    case AiErrorKind::Network:
    case AiErrorKind::Parse:
    case AiErrorKind::Endpoint:
      out["detail"] = error.detail;
      break;
    case AiErrorKind::Http:
      out["detail"] = ojson::array({error.status, error.detail});
      break;
    default:
      break;
  }
  return out;
}

AiError classify_api_error(AiProvider provider, unsigned status, std::string_view body,
                           std::string_view key) {
  const auto code = static_cast<std::uint16_t>(status);
  // Checked before the general path at the end, which would store the body in place of the fixed
  // text.
  if (status == 400 && provider == AiProvider::Enterprise &&
      body.find("content_filter") != std::string_view::npos)
    return AiError::http(400, std::string(kContentFilterText));
  if (status == 401 || status == 403) return AiError::plain(AiErrorKind::Unauthorized);
  if (status == 402) return AiError::plain(AiErrorKind::InsufficientCredits);
  if (status == 429) {
    if (provider == AiProvider::OpenAi) {
      // The markers are lower case, so the body is lowered to match them in any case; without a
      // marker a 429 stays RateLimited.
      const std::string lower = ascii_lowered(body);
      for (std::string_view marker : kQuotaMarkers)
        if (lower.find(marker) != std::string::npos)
          return AiError::plain(AiErrorKind::InsufficientCredits);
    }
    return AiError::plain(AiErrorKind::RateLimited);
  }
  if (status == 529 && provider == AiProvider::Anthropic)
    return AiError::plain(AiErrorKind::RateLimited);
  // Redacting comes before cutting: a key that straddled the 300th character would be cut to a
  // part that no form matches, and that part would stay in the text.
  const std::string redacted = redact_key(body, key);
  return AiError::http(code, std::string(first_chars(redacted, 300)));
}

std::string redact_key(std::string_view text, std::string_view key) {
  const std::string_view k = trim_white_space(key);
  std::string out(text);
  if (k.empty()) return out;
  std::string escaped;
  for (char c : k) {
    if (c == '/') escaped += '\\';
    escaped.push_back(c);
  }
  const std::array<std::string, 4> forms = {std::string(k), escaped, percent_form(k, true),
                                            percent_form(k, false)};
  for (const auto& form : forms) replace_all(out, form, "***");
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // utf8_next moves pos past one character, so the cut falls between characters; 300 three-byte
  // characters give 900 bytes. The result is a view into text and is valid only as long as text
  // is.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) utf8_next(text, pos);
  return text.substr(0, pos);
}

}  // namespace tw::ai
