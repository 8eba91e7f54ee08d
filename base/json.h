#pragma once
// JSON helpers shared by every layer. nlohmann's `ordered_json` is used where key order shows.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tw {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Writes JSON for the pages: invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string to_json_text(const json& value);
std::string to_json_text(const ojson& value);

// Parses JSON text; the error names the position. Duplicate keys keep the last value.
Result<json> parse_json(std::string_view text);

// Parses JSON text and refuses duplicate object keys (for files where a repeated key must not
// silently win).
Result<json> parse_json_strict(std::string_view text);

// Appends `text` as a JSON string literal (with quotes), replacing invalid UTF-8 by U+FFFD.
// For writers that build large results directly instead of building a document first.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tw
