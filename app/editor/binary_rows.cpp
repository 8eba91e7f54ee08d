#include "app/editor/binary_rows.h"

#include "app/cmds/hex_commands.h"

namespace tw::app::editor {

// The hex editor's commands; the searches and the compares are the main program's rows of the
// same names, which the table takes as they are.
std::vector<CommandRow> editor_binary_rows() { return hex_command_rows(); }

}  // namespace tw::app::editor
