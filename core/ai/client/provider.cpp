/*
 * Turns AiProvider and EnterpriseKind values into fixed texts and back. Naming indexes a table by
 * the enum's number and parsing searches the same table, so the two directions cannot drift apart.
 */
#include "core/ai/client/provider.h"

namespace tw::ai {

namespace {

struct ProviderNames {
  std::string_view id;
  std::string_view display;
};

// Rows follow the enum's numbers: DeepSeek is 3 and takes the fourth row. A provider without a row
// would index past the end.
constexpr ProviderNames kNames[] = {
    {"veldra", "Veldra"},
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic Claude"},
    {"deepseek", "DeepSeek"},
    {"enterprise", "企業 / 自訂端點"},
};

constexpr std::string_view kKindIds[] = {"openai-compat", "azure", "azure-v1"};

}  // namespace

std::string_view provider_id(AiProvider provider) {
  return kNames[static_cast<std::size_t>(provider)].id;
}

std::optional<AiProvider> parse_provider_id(std::string_view text) {
  for (AiProvider p : kAllProviders)
    if (provider_id(p) == text) return p;
  return std::nullopt;
}

std::string_view provider_display_name(AiProvider provider) {
  return kNames[static_cast<std::size_t>(provider)].display;
}

std::string_view enterprise_kind_id(EnterpriseKind kind) {
  return kKindIds[static_cast<std::size_t>(kind)];
}

std::optional<EnterpriseKind> parse_enterprise_kind(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKindIds); ++i)
    if (kKindIds[i] == text) return static_cast<EnterpriseKind>(i);
  return std::nullopt;
}

}  // namespace tw::ai
