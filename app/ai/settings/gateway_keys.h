#pragma once
// The credit gateway's keys as they are written: the user key in use with the one it replaced,
// "topup_at.txt" (when a gateway key was last saved by hand or by a checkout), and the partner
// credential that the top-up page hands to the gateway's checkout script.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::app {

inline constexpr std::string_view kTopupAtFile = "topup_at.txt";
// What `store_gateway_key` answers when an automatic save would replace a different key.
inline constexpr std::string_view kKeepExisting = "keep-existing";
// The settings.json member holding the gateway's partner credential (publishable: the checkout
// script receives it in the page).
inline constexpr std::string_view kPartnerKeySetting = "aiTopupPartnerKey";
// The gateway's partner-key prefix (six characters).
inline constexpr std::string_view kPartnerKeyPrefix = "vdr-p-";

// 14 to 206 characters: the gateway's user-key prefix, then ASCII letters, digits, '-', '_'.
bool gateway_key_form_ok(std::string_view key);
// The same form with the partner-key prefix.
bool partner_key_form_ok(std::string_view key);

// Stores `key` as the gateway user key; a different key in use moves to the previous entry
// first. With `automatic` a different stored key is kept: fails with kKeepExisting. A save that
// is not automatic records the time in topup_at.txt.
Result<void> store_gateway_key(std::string_view key, bool automatic);

// The seconds of topup_at.txt: trimmed of white space, one leading '+' allowed, then decimal
// digits only, no overflow; none for anything else.
std::optional<std::uint64_t> parse_topup_at(std::string_view text);
std::optional<std::uint64_t> read_topup_at();
void write_topup_at_now();

// The partner credential from the settings, or none when it is not set (or not text).
std::optional<std::string> partner_credential();

}  // namespace tw::app
