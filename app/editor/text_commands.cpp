#include "app/editor/text_commands.h"

namespace tw::app::editor {

std::vector<CommandRow> text_document_rows() { return {}; }

}  // namespace tw::app::editor
