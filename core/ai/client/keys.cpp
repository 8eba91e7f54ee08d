#include "core/ai/client/keys.h"

#include <utility>

#include "base/utf8.h"
#include "core/ai/client/deployment.h"

namespace tw::ai {

namespace {

// The four prefixes searched, in this order, with the provider each names.
constexpr std::pair<std::string_view, AiProvider> kSearched[] = {
    {kAnthropicKeyPrefix, AiProvider::Anthropic},
    {kGatewayKeyPrefix, AiProvider::Veldra},
    {kOpenAiProjectKeyPrefix, AiProvider::OpenAi},
    {kOpenAiServiceKeyPrefix, AiProvider::OpenAi},
};

bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

constexpr CatalogueModel kVeldra[] = {
    {"anthropic/claude-haiku-5.5", "Claude Haiku 5.5 · 經濟(預設)"},
    {"anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5 · 均衡"},
    {"google/gemini-3.8-flash", "Gemini 3.8 Flash · 經濟"},
    {"deepseek/deepseek-v4.1-flash", "DeepSeek V4.1 Flash · 經濟"},
    {"openai/gpt-6-luna", "GPT-6 Luna · 經濟"},
};
constexpr CatalogueModel kOpenAi[] = {
    {"gpt-6-luna", "GPT-6 Luna · 經濟(預設)"},
    {"gpt-6.1-terra", "GPT-6.1 Terra · 均衡"},
};
constexpr CatalogueModel kAnthropic[] = {
    {"claude-haiku-5-5", "Claude Haiku 5.5 · 經濟(預設)"},
    {"claude-sonnet-5-5", "Claude Sonnet 5.5 · 均衡"},
};
constexpr CatalogueModel kDeepSeek[] = {
    {"deepseek-flash", "DeepSeek Flash · 經濟(預設)"},
    {"deepseek-v4-pro", "DeepSeek V4 Pro · 高品質"},
};

}  // namespace

bool key_chars_ok(std::string_view key) {
  const std::string_view k = trim_white_space(key);
  if (k.size() < 16 || k.size() > 512) return false;
  for (char c : k)
    if (!word_char(c)) return false;
  return true;
}

bool key_has_extra_text(std::string_view key) {
  const std::string_view k = trim_white_space(key);
  const std::string lower = ascii_lowered(k);
  for (const auto& [prefix, provider] : kSearched)
    if (lower.find(prefix) != std::string::npos && !k.starts_with(prefix)) return true;
  return false;
}

KeyPrefixClass classify_key_prefix(std::string_view key) {
  const std::string_view k = trim_white_space(key);
  const std::size_t n = k.size();
  if (n >= kGatewayKeyPrefix.size() && k.starts_with(kGatewayKeyPrefix)) {
    if (n < 14 || n > 206) return KeyPrefixClass::Unknown;
    for (char c : k.substr(kGatewayKeyPrefix.size()))
      if (!word_char(c)) return KeyPrefixClass::Unknown;
    return KeyPrefixClass::Veldra;
  }
  if (k.starts_with(kAnthropicKeyPrefix)) return KeyPrefixClass::Anthropic;
  if (k.starts_with(kOpenAiProjectKeyPrefix) || k.starts_with(kOpenAiServiceKeyPrefix))
    return KeyPrefixClass::OpenAi;
  if (n < 4) return KeyPrefixClass::Unknown;
  return k.starts_with(kSecretKeyPrefix) ? KeyPrefixClass::GenericSecret : KeyPrefixClass::Unknown;
}

std::optional<AiProvider> guess_key_provider(AiProvider chosen, std::string_view key) {
  const std::string lower = ascii_lowered(key);
  for (const auto& [prefix, provider] : kSearched)
    if (lower.find(prefix) != std::string::npos && provider != chosen) return provider;
  switch (classify_key_prefix(key)) {
    case KeyPrefixClass::Veldra:
      return chosen == AiProvider::Veldra ? std::nullopt : std::optional(AiProvider::Veldra);
    case KeyPrefixClass::OpenAi:
      return chosen == AiProvider::OpenAi ? std::nullopt : std::optional(AiProvider::OpenAi);
    case KeyPrefixClass::Anthropic:
      return chosen == AiProvider::Anthropic ? std::nullopt : std::optional(AiProvider::Anthropic);
    case KeyPrefixClass::GenericSecret:
      if (chosen == AiProvider::Veldra || chosen == AiProvider::Anthropic)
        return AiProvider::OpenAi;
      return std::nullopt;
    case KeyPrefixClass::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::span<const CatalogueModel> model_catalogue(AiProvider provider) {
  switch (provider) {
    case AiProvider::Veldra:
      return kVeldra;
    case AiProvider::OpenAi:
      return kOpenAi;
    case AiProvider::Anthropic:
      return kAnthropic;
    case AiProvider::DeepSeek:
      return kDeepSeek;
    case AiProvider::Enterprise:
      return {};
  }
  return {};
}

std::string resolve_model(AiProvider provider, std::optional<std::string_view> requested) {
  const auto catalogue = model_catalogue(provider);
  if (catalogue.empty()) return {};
  if (requested)
    for (const auto& m : catalogue)
      if (m.id == *requested) return std::string(m.id);
  return std::string(catalogue.front().id);
}

}  // namespace tw::ai
