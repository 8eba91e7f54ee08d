#pragma once
// The deployment values of the AI client, in one table: the API roots of the four built-in
// providers, the vendors' key prefixes, Anthropic's API version and the time limits. A build for
// tests (TW_AI_TEST_SEAM, its own library) may put other roots, a CA file of its own and shorter
// limits in their place; the shipped library has no way to change them, nor does the
// environment.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/client/provider.h"

namespace tw::ai {

struct AiDeployment {
  // Veldra, OpenAI, Anthropic, DeepSeek, in the providers' order.
  std::array<std::string, 4> api_roots;
  // The trust anchors in place of the system's bundle (tests only).
  std::optional<std::string> ca_file;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{120000};
  // For requests whose token limit is kLongTokenLimit or more.
  std::chrono::milliseconds long_total_timeout{360000};
};

inline constexpr std::uint32_t kLongTokenLimit = 8192;
inline constexpr std::string_view kAnthropicVersion = "2026-10-21";

// The vendors' key prefixes (lengths 7, 6, 8, 11 and 3).
inline constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";
inline constexpr std::string_view kGatewayKeyPrefix = "vdr-u-";
inline constexpr std::string_view kOpenAiProjectKeyPrefix = "sk-proj-";
inline constexpr std::string_view kOpenAiServiceKeyPrefix = "sk-svcacct-";
inline constexpr std::string_view kSecretKeyPrefix = "sk-";

// What the shipped program uses.
const AiDeployment& shipped_deployment();
// What this build uses: the shipped values, or in a test build what the test set.
const AiDeployment& ai_deployment();
// The built-in API root of providers 0 to 3; empty for the enterprise provider.
std::string_view provider_api_root(AiProvider provider);

#ifdef TW_AI_TEST_SEAM
// Test builds only: the values every later client is built with.
void set_ai_deployment_for_tests(AiDeployment deployment);
#endif

}  // namespace tw::ai
