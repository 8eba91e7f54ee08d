// The readers of the AI settings over any settings.json text: the provider in force, the
// enterprise setting (`aiEnterprise`) and the model choice (`aiModelDefaults`, `aiModel`). They
// never fail and always answer a model of the provider's catalogue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "core/ai/client/keys.h"
#include "core/ai/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tw::parse_json(text);
  std::optional<tw::json> settings;
  if (parsed) settings = std::move(*parsed);
  const tw::ai::AiConfig config =
      tw::ai::ai_config_from(settings, tw::settings::admin_read::Missing{});
  (void)config;
  for (tw::ai::AiProvider p : {tw::ai::AiProvider::Veldra, tw::ai::AiProvider::OpenAi,
                               tw::ai::AiProvider::Anthropic, tw::ai::AiProvider::DeepSeek}) {
    const std::string model = tw::ai::model_in_force(p, std::nullopt, settings);
    bool known = false;
    for (const auto& m : tw::ai::model_catalogue(p)) known = known || m.id == model;
    if (!known) std::abort();
  }
  // The same text as an administrator file.
  (void)tw::ai::ai_config_from(std::nullopt,
                               tw::settings::admin_read::Trusted{std::string(text)});
  return 0;
}
