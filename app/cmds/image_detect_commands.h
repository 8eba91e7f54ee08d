#pragma once
// `img_detect` and `img_document_detect`: the areas the image editor proposes to hide in the
// edited picture, and the proposed corners of a photographed sheet. Neither writes anything.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> image_detect_command_rows();

}  // namespace tw::app
