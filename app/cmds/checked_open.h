#pragma once
// `checked_open`: the page asks which view fits a local file before it shows it (the F3 viewer,
// the editor window, a panel entering a file as a folder). The answer is the file's content kind
// when it passes the open gate, null when its name claims no kind (the file is not opened), or
// the reason it is refused.

#include <optional>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "core/kinds/kinds.h"

namespace tw::app {

std::vector<CommandRow> checked_open_command_rows();

// The editor's narrower answer: only the kinds (and within them the formats) the editor window
// has a view for; the file is checked as the viewer's would be.
Result<std::optional<kinds::ContentKind>> editor_kind_probe(std::string_view path);

}  // namespace tw::app
