#pragma once
// The AI providers the program talks to, in their fixed order (the rest of the client compares
// the order), with the ids the settings and commands use and the names the user reads.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::ai {

enum class AiProvider : std::uint8_t {
  Veldra = 0,  // the credit gateway
  OpenAi = 1,
  Anthropic = 2,
  DeepSeek = 3,
  Enterprise = 4,  // a company's own endpoint, set by the user or an administrator file
};

inline constexpr AiProvider kAllProviders[] = {AiProvider::Veldra, AiProvider::OpenAi,
                                               AiProvider::Anthropic, AiProvider::DeepSeek,
                                               AiProvider::Enterprise};

// The forms an enterprise endpoint speaks: the OpenAI-compatible chat API, Azure with the
// deployment in the path, and Azure's v1 API with the model in the body.
enum class EnterpriseKind : std::uint8_t { OpenAiCompat = 0, Azure = 1, AzureV1 = 2 };

// "veldra", "openai", "anthropic", "deepseek", "enterprise".
std::string_view provider_id(AiProvider provider);
// The exact, case-sensitive id of the table; anything else is none.
std::optional<AiProvider> parse_provider_id(std::string_view text);
// What the user reads ("尚未設定 DeepSeek 金鑰").
std::string_view provider_display_name(AiProvider provider);

// "openai-compat", "azure", "azure-v1".
std::string_view enterprise_kind_id(EnterpriseKind kind);
std::optional<EnterpriseKind> parse_enterprise_kind(std::string_view text);

}  // namespace tw::ai
