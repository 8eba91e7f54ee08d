#pragma once
// Checks of a pasted API key before it is stored for a provider (whose key it looks like, text
// around it, plausible characters), and the built-in model catalogue of each provider with the
// rule that turns a requested model into the one used.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ai/client/provider.h"

namespace tw::ai {

// What a key's beginning says; the numbers are what the pages are told.
enum class KeyPrefixClass : std::uint8_t {
  Veldra = 0,
  OpenAi = 1,
  Anthropic = 2,
  GenericSecret = 5,  // the prefix OpenAI and DeepSeek keys share
  Unknown = 6,
};

struct CatalogueModel {
  std::string_view id;
  std::string_view label;
};

bool key_chars_ok(std::string_view key);
bool key_has_extra_text(std::string_view key);
KeyPrefixClass classify_key_prefix(std::string_view key);
// The provider (0 to 3) the key seems to belong to instead of `chosen`, or none.
std::optional<AiProvider> guess_key_provider(AiProvider chosen, std::string_view key);

// The provider's catalogue, its default first; empty for the enterprise provider.
std::span<const CatalogueModel> model_catalogue(AiProvider provider);
// The requested id when it is one of the provider's, else its default; empty for the enterprise
// provider (the endpoint's own model applies).
std::string resolve_model(AiProvider provider, std::optional<std::string_view> requested);

}  // namespace tw::ai
