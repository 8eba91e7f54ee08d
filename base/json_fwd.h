#pragma once
// The names of the JSON types without the library itself: for headers that only pass JSON values
// along (a `const json&` parameter, a `Result<json>` answer). Code that builds, reads or copies
// JSON includes "base/json.h".

#include <nlohmann/json_fwd.hpp>

namespace tw {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

}  // namespace tw
