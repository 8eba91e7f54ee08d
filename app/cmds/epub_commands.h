#pragma once
// `epub_open` and `epub_chapter`: the viewer's book view. Nothing is kept between calls; each
// opens the book at a local path, reads what it needs and closes it.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> epub_command_rows();

}  // namespace tw::app
