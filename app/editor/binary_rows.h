#pragma once
// The editor's rows of binary editing and of text and binary comparison. The editor's command
// table joins them in one place (editor_command_rows); they win over the main program's rows of
// the same names.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app::editor {

std::vector<CommandRow> editor_binary_rows();

}  // namespace tw::app::editor
