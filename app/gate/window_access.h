#pragma once
// Which commands each window may call. The main window may call every command of its program;
// the other windows only the commands their pages need, so a page that shows outside content
// (a viewer, a question of the remote-desktop server) cannot reach the rest of the back end.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::app::gate {

enum class WindowClass { Main, Confirm, Viewer, RdpAsk, RdpBanner, Other };

// "main"; "confirm-", "viewer-" or "rdp-ask-" followed by one or more digits; "rdp-banner".
WindowClass window_class(std::string_view label);

bool window_may_call(std::string_view window, std::string_view command);

// Passes, or refuses with a text that names the command and the window.
Result<> check_window_access(std::string_view window, std::string_view command);

}  // namespace tw::app::gate
