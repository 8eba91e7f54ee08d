#pragma once
// The 7z branch of the archive rewrite: writes `in.temp` from the 7z archive `in.archive` with
// the plan applied, fills `written` as every format writer does (see core/archive/rewrite.h),
// and is checked afterwards by the common frame (name check and a full test of the new file).

#include <string_view>

#include "base/error.h"
#include "core/archive/rewrite.h"
#include "core/archive/sources.h"
#include "platform/fs.h"

namespace tw::archive {

Result<void> rewrite_7z(const RewriteInput& in, WriteMeter& meter, WrittenNames& written);

// The work of `rewrite_7z` into `out`, a new and empty file the caller made.
Result<void> rewrite_7z_into(const RewriteInput& in, platform::File& out, WriteMeter& meter,
                             WrittenNames& written);

}  // namespace tw::archive
