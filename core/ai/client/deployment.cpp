#include "core/ai/client/deployment.h"

#include <mutex>

namespace tw::ai {

const AiDeployment& shipped_deployment() {
  static const AiDeployment values{
      .api_roots = {"https://api.veldra.ai/v1", "https://api.openai.com/v1",
                    "https://api.anthropic.com/v1", "https://api.deepseek.com"},
  };
  return values;
}

#ifdef TW_AI_TEST_SEAM
namespace {
std::mutex seam_mu;
AiDeployment& seam_values() {
  static AiDeployment values = shipped_deployment();
  return values;
}
}  // namespace

void set_ai_deployment_for_tests(AiDeployment deployment) {
  std::lock_guard lock(seam_mu);
  seam_values() = std::move(deployment);
}

// Tests set the values before they build a client and never while one is being built.
const AiDeployment& ai_deployment() {
  std::lock_guard lock(seam_mu);
  return seam_values();
}
#else
const AiDeployment& ai_deployment() { return shipped_deployment(); }
#endif

std::string_view provider_api_root(AiProvider provider) {
  if (provider == AiProvider::Enterprise) return {};
  return ai_deployment().api_roots[static_cast<std::size_t>(provider)];
}

}  // namespace tw::ai
