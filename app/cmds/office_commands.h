#pragma once
// The viewer's built-in Office preview: each command refuses remote locations, normalises the
// path and runs its reader on the blocking pool; the readers' refusals reach the page as the
// fixed texts it recognises.

#include <string>
#include <string_view>
#include <vector>

#include "app/contract/contract_support.h"
#include "app/dispatch/call.h"
#include "base/error.h"
#include "core/office/slide/slide.h"

namespace tw::app {

std::vector<CommandRow> office_command_rows();

// A slide's answer: its SVG escaped straight into the text, the other fields as declared.
template <>
struct ResultText<office::SlideSvg> {
  static std::string write(const office::SlideSvg& slide);
};

}  // namespace tw::app
