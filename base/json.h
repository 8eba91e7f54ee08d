#pragma once
// JSON helpers shared by every layer. nlohmann's `ordered_json` is used where key order shows.
//
// Every JSON text that comes from outside the process (request bodies, settings, language packs,
// any JSON file) is read through `parse_json` / `parse_ojson`: they never throw, refuse nesting
// deeper than kJsonMaxDepth and numbers beyond the range of a double, and turn every failure of
// the library into an error value.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tw {

// The deepest nesting of arrays and objects the reader accepts ("[]" is one level). The
// documents of the suite are a handful of levels deep; 256 leaves ample room for them while
// keeping every recursive step over a value that was read (copying, comparing, writing) within
// a few tens of kilobytes of stack on any thread, and an indented writer's output within a few
// hundred times its input (the indentation grows with the depth).
inline constexpr std::size_t kJsonMaxDepth = 256;

// Error kinds of the reader: text that is no JSON, and JSON beyond the reader's limits (too
// deep, a number out of range, or too large to hold).
inline constexpr std::string_view kJsonSyntaxKind = "json";
inline constexpr std::string_view kJsonLimitKind = "json-limit";

struct JsonReadOptions {
  // Refuse a key repeated within one object; otherwise the last one wins.
  bool refuse_duplicate_keys = false;
  // Called for every object key with the nesting depth of its object (1 for the keys of a
  // top-level object); an error text refuses the whole text (kind kJsonSyntaxKind).
  std::function<std::optional<std::string>(std::size_t depth, std::string_view key)> check_key;
};

// Writes JSON for the pages: invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string to_json_text(const json& value);
std::string to_json_text(const ojson& value);

// Parses JSON text within the reader's limits; the error names the position. Duplicate keys
// keep the last value unless the options refuse them. A leading byte-order mark is skipped.
Result<json> parse_json(std::string_view text, const JsonReadOptions& options = {});
Result<ojson> parse_ojson(std::string_view text, const JsonReadOptions& options = {});

// Parses JSON text and refuses duplicate object keys (for files where a repeated key must not
// silently win).
Result<json> parse_json_strict(std::string_view text);

// The nesting depth of a value (0 for a scalar, 1 for "[]" or "{}"), found without recursion.
std::size_t json_depth(const json& value);
std::size_t json_depth(const ojson& value);

// Appends `text` as a JSON string literal (with quotes), replacing invalid UTF-8 by U+FFFD.
// For writers that build large results directly instead of building a document first.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tw
