#pragma once
// The frame the editor's office saves share: a repeated key in the edits refused, the output
// checked, a replaced file backed up first, the save logged as "office-save", a new file given
// its undo record, and the backup dropped again when the save failed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "contract/office_save.h"
#include "core/office/edit/save/save.h"
#include "core/output/placement.h"

namespace tw::app::editor {

inline constexpr std::string_view kOfficeSaveTag = "office-save";

// An edit record sent with a key given twice would quietly take one of its values: it is
// refused as the record's reader would refuse it.
Result<void> refuse_repeated_edit_key(const Call& call);

// Runs `save` (the kind's save into `out` under the page's consent) inside the frame above.
Result<OfficeSaveResult> save_office_output(
    Call& call, std::string_view out, std::optional<bool> backup,
    const std::optional<output::ReplaceArg>& replace,
    const std::function<Result<office::edit::SavedOfficeFile>(
        const std::string& out, const output::ReplaceArg& consent)>& save);

}  // namespace tw::app::editor
