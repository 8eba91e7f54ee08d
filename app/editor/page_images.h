#pragma once
// The names of a PDF's page-image export: the document stem made safe as a file name, and the
// fresh folder the page images go to ("<stem> pages", then "<stem> pages (2)", ...).

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::app::editor {

// At most 80 characters; control characters, '"' and * / : < > ? \ | become '_'; trailing
// spaces and dots and leading white space go; empty gives "PDF"; a reserved device name of
// Windows gets '_' before it, so the name also travels to such file systems.
std::string sanitize_export_stem(std::string_view text);

// Creates the folder "<stem> <suffix>" in `parent` (which must exist), or the first free one of
// "<stem> <suffix> (2)" to "(999)"; answers its path. Other failures are answered at once.
Result<std::string> create_page_image_folder(std::string_view parent, std::string_view stem,
                                             std::string_view suffix);

}  // namespace tw::app::editor
