#pragma once
// The file picker commands of the pages' path fields: `pick_file`, `pick_files`, `pick_folder`,
// `pick_save`.
// Each shows the desktop's chooser, owned by the calling window, and answers the chosen path or
// null when the user cancelled (or no chooser could be shown); `pick_files` answers every chosen
// path, none when the user cancelled.

#include <vector>

#include "app/dispatch/call.h"
#include "shell/core/host.h"

namespace tw::app {

// One element of "filters": a pair of a display name and its extensions.
template <>
struct ArgValue<shell::PickerRequest::Filter> {
  static Result<shell::PickerRequest::Filter> read(const json& v) {
    if (!v.is_array() || v.size() != 2) return fail(invalid_type(v, "a tuple of size 2"));
    return shell::PickerRequest::Filter{TW_TRY(ArgValue<std::string>::read(v[0])),
                                        TW_TRY(ArgValue<std::vector<std::string>>::read(v[1]))};
  }
};

std::vector<CommandRow> picker_command_rows();

}  // namespace tw::app
