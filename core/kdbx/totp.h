#pragma once
// Verification codes of KeePass entries (time-based one-time passwords): the setting read from an
// "otp" field holding an otpauth URI or from the "TimeOtp-" fields, and the code for a moment.
// Whatever cannot be read as a usable setting counts as no setting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_text.h"
#include "core/kdbx/kdbx.h"

namespace tw::kdbx {

enum class TotpAlgorithm : std::uint8_t { Sha1 = 0, Sha256 = 1, Sha512 = 2 };

struct TotpSettings {
  SecretString secret;
  std::uint64_t period = 30;
  std::uint32_t digits = 6;
  TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
};

struct TotpCode {
  std::string code;
  std::uint64_t period = 0;
  std::uint64_t remaining = 0;
};

std::optional<TotpSettings> kdbx_totp_settings(const Entry& entry);
// `time` in whole seconds since 1970-01-01 00:00:00 UTC.
TotpCode totp_code(const TotpSettings& settings, std::uint64_t time);
std::optional<TotpSettings> otpauth_parse(std::string_view text);
std::optional<TotpAlgorithm> totp_algorithm_parse(std::string_view text);
std::optional<SecretString> base32_decode(std::string_view text);
// The field's text without white space at both ends; none when missing or nothing is left.
std::optional<std::string_view> kdbx_field_trimmed(const Entry& entry, std::string_view name);

}  // namespace tw::kdbx
