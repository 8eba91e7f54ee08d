#pragma once
// The JSON object of a model's answer. Features ask for exactly one object; models wrap it in a
// code fence, put sentences around it or answer with two. The object is taken when it can be
// found without doubt, else the answer is refused with a parse error saying what was wrong.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/ai/client/ai_error.h"

namespace tw::ai {

inline constexpr std::string_view kWrongShapeText = "回應的格式不對";
inline constexpr std::string_view kNoJsonText = "回應裡沒有 JSON";
inline constexpr std::string_view kIncompleteJsonText = "回應的 JSON 不完整";

// The whole answer when it is one object (any other JSON value is the wrong shape); else the one
// object of its "```json" fenced blocks; else the one brace span that reads as JSON. Two objects
// found by the same step are the wrong shape.
AiResult<json> extract_json_object(std::string_view answer);

// The JSON reader's message for the user: what went wrong, followed by " at line L column C"
// where the reader names the place.
std::string json_reader_detail(const Error& error);

}  // namespace tw::ai
