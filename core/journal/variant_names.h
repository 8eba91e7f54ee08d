#pragma once
// Exact-name matchers for enumerated fields of records that other subsystems keep as JSON, built
// the same way as the journal's action kinds: a name is one of the field's names (letter case
// matters), and its index in the list is the value. Anything else is refused with an error that
// quotes the value and lists the accepted names.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace tw::journal {

// The index of `value` in `names`, or the error naming the value and every accepted name.
Result<std::size_t> match_variant(std::string_view value, std::span<const std::string_view> names);

inline constexpr std::array<std::string_view, 4> kServerKinds = {"ssh", "sftp", "vpn", "rdp"};
inline constexpr std::array<std::string_view, 26> kServerEventKinds = {"server_started",
                                                                       "server_stopped",
                                                                       "server_auto_stopped",
                                                                       "login_success",
                                                                       "login_failure",
                                                                       "ip_locked",
                                                                       "ip_unlocked",
                                                                       "session_start",
                                                                       "session_end",
                                                                       "permission_disconnect",
                                                                       "user_added",
                                                                       "user_removed",
                                                                       "user_changed",
                                                                       "ddns_update",
                                                                       "start_failed",
                                                                       "autostart_failed",
                                                                       "port_map",
                                                                       "dns_failed",
                                                                       "firewall",
                                                                       "local_allow",
                                                                       "local_deny",
                                                                       "ask_paused",
                                                                       "ask_resumed",
                                                                       "auto_deny",
                                                                       "rdp_note",
                                                                       "local_cut"};
inline constexpr std::array<std::string_view, 9> kConversionJobStatuses = {
    "pending", "running", "done", "applied", "failed", "skipped", "stalled", "nogain", "discarded"};
inline constexpr std::array<std::string_view, 6> kUserPermissions = {
    "ssh_terminal", "sftp", "vpn", "vpn_lan", "rdp_unattended", "rdp_control"};
inline constexpr std::array<std::string_view, 5> kMouseButtons = {"left", "right", "middle", "x1",
                                                                  "x2"};
inline constexpr std::array<std::string_view, 4> kAuthKinds = {"password", "key", "agent", "token"};

// A field read from a JSON value that must be a string holding one of `names`.
Result<std::size_t> variant_from_json(const json& value, std::span<const std::string_view> names);

// The mouse button from the raw bytes of a JSON string (not necessarily UTF-8): a value that is
// not UTF-8 is quoted in the error with the bad bytes replaced.
Result<std::size_t> mouse_button_from_bytes(std::string_view raw);

// The authentication kind of a saved remote profile: the name alone, or an object with exactly
// one key, the name, whose value is the kind's content (null for the bare name).
Result<std::pair<std::size_t, json>> auth_kind_from_json(const json& value);

}  // namespace tw::journal
