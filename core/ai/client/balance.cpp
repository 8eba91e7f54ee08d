#include "core/ai/client/balance.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "core/ai/client/client.h"

namespace tw::ai {

namespace {

// A JSON number, or a text that is wholly a decimal floating-point number (an optional sign,
// no white space; "inf", "infinity" and "nan" in any case).
std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string_view text = v.get_ref<const std::string&>();
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A value beyond the range still reads (as infinity), as decimal readers do.
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size())
    return text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<double> member_number(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return number_of(*it);
}

// `marker` stands in `text` as a word of its own: no letter or digit touches it.
bool has_word(std::string_view text, std::string_view marker) {
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t after = at + marker.size();
    if ((at == 0 || !alnum(text[at - 1])) && (after == text.size() || !alnum(text[after])))
      return true;
  }
  return false;
}

}  // namespace

CreditInfo parse_balance_reply(const json& reply) {
  CreditInfo info;
  if (!reply.is_object()) return info;
  const json* from = &reply;
  if (const auto data = reply.find("data"); data != reply.end() && data->is_object()) from = &*data;
  for (const char* name : {"balance", "credits", "spendable", "spendable_credits", "available"}) {
    if (auto n = member_number(*from, name)) {
      info.credits = n;
      break;
    }
  }
  // A credit count that is no finite number counts as none: it would pass or fail every
  // comparison below by accident.
  if (info.credits && !std::isfinite(*info.credits)) info.credits.reset();
  if (info.credits) info.usd = *info.credits / 100;
  info.minimum_required = member_number(*from, "minimum_required");
  if (const auto status = from->find("status"); status != from->end() && status->is_string())
    info.status = status->get<std::string>();
  return info;
}

std::optional<std::int64_t> check_topup_reply(const CreditInfo& info) {
  if (!info.credits) return std::nullopt;
  if (info.status) {
    const std::string lower = ascii_lowered(*info.status);
    // Words, not pieces of words: "unlimited" is no limit.
    for (std::string_view marker : {"insufficient", "not_permitted", "limit"})
      if (has_word(lower, marker)) return std::nullopt;
  }
  double threshold = 1.0;
  if (info.minimum_required && !std::isnan(*info.minimum_required))
    threshold = std::max(*info.minimum_required, 1.0);
  const double credits = *info.credits;
  if (!(credits >= threshold)) return std::nullopt;
  const double whole = std::floor(credits);
  if (whole >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(whole);
}

AiResult<CreditInfo> fetch_credit_balance(const AiClient& client, const CancelToken& cancel) {
  if (client.provider != AiProvider::Veldra) return ai_fail(AiError::plain(AiErrorKind::NoBalance));
  auto value =
      send_json_request(client, apply_auth_headers(client, "GET", "/credits/balance"), cancel);
  if (!value) return std::unexpected(std::move(value.error()));
  return parse_balance_reply(*value);
}

}  // namespace tw::ai
