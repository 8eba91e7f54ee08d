#include "core/ai/client/keys.h"

#include <gtest/gtest.h>

#include "core/ai/client/deployment.h"

namespace tw::ai {
namespace {

using P = AiProvider;
using O = std::optional<P>;

const std::string kGateway = std::string(kGatewayKeyPrefix) + "abcdefghijklmnop";
const std::string kAnthropic = std::string(kAnthropicKeyPrefix) + "api03-abcdefghijklmnop";
const std::string kGeneric = std::string(kSecretKeyPrefix) + "abcdefghijklmnop0123";

TEST(KeyChecks, GuessWhoseKeyItIs) {
  struct Case {
    P chosen;
    std::string key;
    O guess;
    bool extra;
  } cases[] = {
      {P::OpenAi, kGateway, P::Veldra, false},
      {P::Anthropic, kAnthropic, O(), false},
      {P::Anthropic, "\"" + kAnthropic + "\"", O(), true},
      {P::DeepSeek, "KEY=" + kAnthropic, P::Anthropic, true},
      {P::Veldra, "  " + kGateway + "  ", O(), false},
      {P::Veldra, "SK-ANT-upper", P::Anthropic, true},
      {P::DeepSeek, kGeneric, O(), false},
      {P::OpenAi, kGeneric, O(), false},
      {P::Anthropic, kGeneric, P::OpenAi, false},
      {P::Veldra, kGeneric, P::OpenAi, false},
      {P::Enterprise, kGeneric, O(), false},
      {P::DeepSeek, std::string(kOpenAiServiceKeyPrefix) + "x", P::OpenAi, false},
      {P::OpenAi, "plainkeywithoutprefix", O(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess_key_provider(c.chosen, c.key), c.guess) << c.key;
    EXPECT_EQ(key_has_extra_text(c.key), c.extra) << c.key;
  }
}

TEST(KeyChecks, ClassifiesTheBeginning) {
  using C = KeyPrefixClass;
  struct Case {
    std::string key;
    C want;
  } cases[] = {
      {kGateway, C::Veldra},
      {std::string(kGatewayKeyPrefix) + "1234567", C::Unknown},  // 13 characters
      {std::string(kGatewayKeyPrefix) + "abc.defghijkl", C::Unknown},
      {std::string(kGatewayKeyPrefix) + std::string(200, 'a'), C::Veldra},
      {std::string(kGatewayKeyPrefix) + std::string(201, 'a'), C::Unknown},
      {kAnthropic, C::Anthropic},
      {std::string(kOpenAiProjectKeyPrefix), C::OpenAi},
      {std::string(kOpenAiServiceKeyPrefix) + "abc", C::OpenAi},
      {kGeneric, C::GenericSecret},
      {"sk-", C::Unknown},
      {"abcdefgh", C::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_key_prefix(c.key), c.want) << c.key;
}

TEST(KeyChecks, CharactersAndLength) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {std::string(15, 'a'), false},   {std::string(16, 'a'), true},
      {std::string(512, 'a'), true},   {std::string(513, 'a'), false},
      {"abcdefghij.klmnopqrs", false}, {"  abcdefghij_klmno-pq \n", true},
      {"abcdefghij klmnopqrs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(key_chars_ok(c.key), c.ok) << c.key;
}

TEST(ModelCatalogues, RequestedModelsResolveWithinTheirProvider) {
  struct Case {
    P provider;
    std::optional<std::string_view> requested;
    std::string want;
  } cases[] = {
      {P::OpenAi, "gpt-6.1-terra", "gpt-6.1-terra"},
      {P::OpenAi, "gpt-4", "gpt-6-luna"},
      {P::OpenAi, std::nullopt, "gpt-6-luna"},
      {P::Veldra, "gpt-6-luna", "anthropic/claude-haiku-5.5"},
      {P::Veldra, "openai/gpt-6-luna", "openai/gpt-6-luna"},
      {P::Anthropic, "claude-sonnet-5-5", "claude-sonnet-5-5"},
      {P::DeepSeek, "DEEPSEEK-V4-PRO", "deepseek-flash"},
      {P::Enterprise, "anything", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_model(c.provider, c.requested), c.want) << provider_id(c.provider);
}

}  // namespace
}  // namespace tw::ai
