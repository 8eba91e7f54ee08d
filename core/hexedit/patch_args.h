#pragma once
// The page's patch records: {"offset": n, "bytes": [b, ...]} or [n, [b, ...]], the offset an
// unsigned 64-bit integer and every byte an integer 0-255. Whatever else the page sends is
// refused with a description of what was wrong (no half-read patch is ever used).

#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/hexedit/patch.h"

namespace tw::hexedit {

Result<Patch> patch_from_json(const json& value);
// A JSON array of patch records.
Result<std::vector<Patch>> patches_from_json(const json& value);

}  // namespace tw::hexedit
