#include "app/editor/setup.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>

#include "app/confirm/confirm.h"
#include "app/main/seams.h"
#include "app/main/setup.h"
#include "app/state/app_state.h"
#include "core/settings/data_dir.h"

namespace tw::app::editor {

Result<void> editor_setup(shell::Host& host, ManagedStates& states) {
  // Questions open confirm windows from now on; in portable mode their web views keep the
  // editor window's profile.
  std::optional<std::string> webview;
  if (settings::portable_data_dir()) webview = "webview-twedit";
  confirm_service(states, host)->set_context(host, webview);

  const std::string data_dir = settings::app_data_dir();
  if (auto prepared = prepare_data_dir(data_dir); !prepared)
    spdlog::warn("the data folder {} is not private: {}", data_dir, prepared.error().message);
  if (auto state = states.get<AppState>()) {
    (*state)->data_dir = data_dir;
  } else {
    auto fresh = std::make_shared<AppState>();
    fresh->data_dir = data_dir;
    states.manage(std::move(fresh));
  }
  return start_operation_log(states, data_dir);
}

}  // namespace tw::app::editor
