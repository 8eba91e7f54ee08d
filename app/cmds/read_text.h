#pragma once
// `read_text`: the head of a file as text, with the encoding found and the binary test, for the
// quick view and the viewer's first look at a file. Remote locations are refused before
// anything is read; they are viewed through their own remote views.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// A view of a remote file named by its "twstream-" path that is no longer open.
inline constexpr std::string_view kRemoteViewClosedText = "這個遠端檢視已經關閉,請重新開啟";

std::vector<CommandRow> read_text_command_rows();

}  // namespace tw::app
