#pragma once
// The editor's text document commands: `ed_open` and `ed_save`.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app::editor {

std::vector<CommandRow> text_document_rows();

}  // namespace tw::app::editor
