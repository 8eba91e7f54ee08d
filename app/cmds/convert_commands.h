#pragma once
// The batch-conversion commands of the main window: preview, start, state, resume, retry, keep,
// apply, clear, stop and skip, over the data folder's one conversion batch and this process's
// runner slot, and the "convert-update" events of the runner.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/json.h"
#include "core/media/convert/records.h"

namespace tw::app {

// The settings argument: an object of the five keys (any missing) or an array of up to five
// values in their order; a wrong value is refused with the dispatcher's invalid-argument text.
Result<media::ConvertSettings> convert_settings_arg(std::string_view command, const json& value);

// The picked paths trimmed and normalised; a remote path anywhere refuses all of them.
Result<std::vector<std::string>> prepare_convert_paths(const std::vector<std::string>& paths);

std::vector<CommandRow> convert_command_rows();

}  // namespace tw::app
