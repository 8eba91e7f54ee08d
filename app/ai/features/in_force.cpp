/*
 * Connects the AI feature commands to the configuration in force and gathers their rows into one
 * list. The three sources read the configuration when they are called, not when the rows are
 * built, so a later change reaches the next request. Each of the four groups of rows gets its own
 * AiSources.
 */
#include "app/ai/features/feature_commands.h"
#include "core/ai/config/config.h"

namespace tw::app {

namespace ai_features {

AiSources sources_in_force() {
  AiSources s;
  s.feature_config = [](const std::optional<std::string>& model) -> ai::AiResult<FeatureAiConfig> {
    const ai::AiConfig config = ai::ai_config_in_force();
    // The enterprise endpoint sends its own model whatever the page asks for.
    std::string chosen;
    if (config.provider == ai::AiProvider::Enterprise) {
      if (config.enterprise.endpoint) chosen = config.enterprise.endpoint->model;
    } else {
      chosen = ai::model_in_force(config.provider, model, config.settings);
    }
    auto client = TW_TRY(ai::ai_client_for(config.provider, config.enterprise));
    return FeatureAiConfig{std::move(client), std::move(chosen)};
  };
  s.document_target = [](const std::optional<std::string>& model) {
    const ai::AiConfig config = ai::ai_config_in_force();
    std::optional<std::string> chosen;
    if (config.provider != ai::AiProvider::Enterprise)
      chosen = ai::model_in_force(config.provider, model, config.settings);
    return ai::build_ai_target(config.provider, config.enterprise.endpoint, chosen);
  };
  s.target_in_force = [](const std::string& confirmed_model) {
    // Shared with the client callback, which can run after this lambda has returned. Both use this
    // one reading: a fresh one in the callback could build a client for other settings than those
    // the target was compared with.
    auto config = std::make_shared<const ai::AiConfig>(ai::ai_config_in_force());
    return TargetInForce{
        ai::build_ai_target(config->provider, config->enterprise.endpoint, confirmed_model),
        [config] { return ai::ai_client_for(config->provider, config->enterprise); }};
  };
  return s;
}

}  // namespace ai_features

std::vector<CommandRow> ai_feature_command_rows() {
  auto rows = ai_feature_command_rows(ai_features::sources_in_force());
  for (auto& row : ai_document_command_rows(ai_features::sources_in_force()))
    rows.push_back(std::move(row));
  for (auto& row : ai_subtitle_command_rows(ai_features::sources_in_force()))
    rows.push_back(std::move(row));
  for (auto& row : ai_judge_command_rows(ai_features::sources_in_force()))
    rows.push_back(std::move(row));
  return rows;
}

}  // namespace tw::app
