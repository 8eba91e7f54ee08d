#include "app/editor/setup.h"

#include <optional>

#include "app/cmds/seams.h"
#include "app/confirm/confirm.h"
#include "app/main/setup.h"
#include "core/settings/data_dir.h"

namespace tw::app::editor {

Result<void> editor_setup(shell::Host& host, ManagedStates& states) {
  follow_window_ends(host, states);
  // Questions open confirm windows from now on; in portable mode their web views keep the
  // editor window's profile.
  std::optional<std::string> webview;
  if (settings::portable_data_dir()) webview = "webview-twedit";
  confirm_service(states, host)->set_context(host, webview);

  return start_operation_log(states, open_data_dir(states));
}

}  // namespace tw::app::editor
