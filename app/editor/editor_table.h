#pragma once
// The command table of the editor program: the commands its window calls and nothing else (no
// panel, job, archive, remote, server or update command). A command shared with the main
// program keeps the main program's row; the editor's own areas (window arguments, text
// documents, binary editing) take precedence; a listed command whose area is not built answers
// that it is not built yet. Every path or output argument passes the editor's path guard first.

#include <span>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/dispatch/dispatcher.h"

namespace tw::app::editor {

// The names the editor window may call.
std::span<const std::string_view> editor_command_names();

std::vector<CommandRow> editor_command_rows();

// The frozen table (a repeated or missing name is a programming error and aborts).
CommandTable editor_command_table();

}  // namespace tw::app::editor
