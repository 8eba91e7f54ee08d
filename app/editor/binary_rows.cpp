#include "app/editor/binary_rows.h"

namespace tw::app::editor {

// None of its own yet: the table keeps the main program's rows of these names.
std::vector<CommandRow> editor_binary_rows() { return {}; }

}  // namespace tw::app::editor
