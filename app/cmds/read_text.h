#pragma once
// `read_text`: the head of a file as text, with the encoding found and the binary test, for the
// quick view and the viewer's first look at a file. Remote locations are refused before
// anything is read; they are viewed through their own remote views.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> read_text_command_rows();

}  // namespace tw::app
