#pragma once
// A company's own AI endpoint: its settings record and their validation, the administrator file
// (machine-wide, wins over everything, may allow private addresses and fix the provider) and the
// user's setting (public hosts only, usable once the user confirmed the host), how both resolve
// into one state, when the endpoint is ready, how a new user setting is prepared, and the chat
// path of each endpoint kind.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/provider.h"
#include "core/settings/admin_file.h"

namespace tw::ai {

inline constexpr std::string_view kDefaultAzureApiVersion = "2024-10-21";

// The settings as the pages, settings.json and the administrator file give them.
struct EnterpriseConfig {
  EnterpriseKind kind = EnterpriseKind::OpenAiCompat;
  std::string base_url;
  std::string deployment;
  std::string api_version;
  std::string model;
  bool operator==(const EnterpriseConfig&) const = default;
};

// A validated configuration.
struct EnterpriseEndpoint {
  std::string base_url;  // normalised, no trailing "/"
  std::string host_port;
  std::string deployment;
  std::string api_version;
  std::string model;
  bool idn = false;
  bool allow_private = false;  // only an administrator file that asks for it
  bool from_admin = false;
  EnterpriseKind kind = EnterpriseKind::OpenAiCompat;
  bool operator==(const EnterpriseEndpoint&) const = default;
};

// The user's setting: the value of `aiEnterprise` in settings.json.
struct SavedEnterprise {
  EnterpriseConfig config;
  std::optional<std::string> confirmed_base;
  bool operator==(const SavedEnterprise&) const = default;
};

enum class EnterpriseSource : std::uint8_t { User = 0, Admin = 1, None = 2 };

struct EnterpriseState {
  EnterpriseConfig settings;  // as the winning source gave them, for the pages to edit
  std::optional<EnterpriseEndpoint> endpoint;
  std::optional<std::string> message;  // why there is no usable endpoint
  std::optional<std::string> warning;  // about the administrator file
  bool lock_provider = false;
  bool confirmed = false;  // keys and file names may go to the endpoint
  EnterpriseSource source = EnterpriseSource::None;
};

// The effective allowPrivate is `from_admin && allow_private`.
Result<EnterpriseEndpoint> validate_enterprise_settings(const EnterpriseConfig& config,
                                                        bool from_admin, bool allow_private);

// With the administrator file's bytes the administrator branch, else the user's setting (the
// stored `aiEnterprise` value, none or null for no setting).
EnterpriseState parse_admin_file(const std::optional<std::string>& admin_bytes,
                                 const std::optional<json>& stored);

EnterpriseState resolve_enterprise_config(const settings::AdminFileRead& admin,
                                          const std::optional<json>& stored);

// The endpoint, or the endpoint error saying why it cannot be used.
AiResult<EnterpriseEndpoint> enterprise_ready(const EnterpriseState& state);

// The user's setting as stored.
ojson saved_enterprise_json(const SavedEnterprise& saved);
// The stored value read as a setting, or the reader's fault.
Result<SavedEnterprise> read_saved_enterprise(const json& value);

struct EnterpriseSetOutcome {
  SavedEnterprise saved;
  bool key_for_other_host = false;  // the stored key belongs to another base URL: delete it
};

// Asks the user about a host not confirmed before; answers yes or no.
using ConfirmEndpoint = std::function<bool(const EnterpriseEndpoint&)>;

// The new setting, none when the user said no, or the refusal.
Result<std::optional<EnterpriseSetOutcome>> enterprise_set(
    const EnterpriseState& state, const std::optional<SavedEnterprise>& stored,
    const EnterpriseConfig& proposed, const std::optional<std::string>& stored_key_text,
    const ConfirmEndpoint& confirm);

// The stored key text: "twent2|<base URL>|<key>", binding the key to the base URL it was given
// for.
std::string format_enterprise_key(std::string_view base_url, std::string_view key);
// The key of a stored text made for exactly `base_url`; none otherwise.
std::optional<std::string_view> unpack_enterprise_key(std::string_view stored,
                                                      std::string_view base_url);
// Run before a key is saved for the enterprise provider: passes, or the refusal.
Result<void> check_enterprise_key(std::string_view key);

// The path the client appends to the endpoint's base URL for chat.
std::string enterprise_chat_path(const EnterpriseEndpoint& endpoint);

}  // namespace tw::ai
