#pragma once
// What both hosts (the GTK shell's command channel and the loopback page host) do alike with a
// request body: the one limit on its size, and the reading of window-operation arguments.
//
// A body over the limit is refused before it is read, with `kBodyTooLargeText`.
//
// 256 MiB: the editor opens documents of up to 64 MiB and saves them through a command as JSON
// text, where every line break, quote and backslash takes two bytes and a control character
// six, so the body of a large document can be several times its size; the image editor's
// layers travel as Base64 text of pictures it accepts up to 256 MiB. Anything larger is no
// request of the pages.

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tw::shell {

inline constexpr std::size_t kMaxRequestBody = std::size_t{256} << 20;

inline constexpr const char* kBodyTooLargeText =
    "the request body is too large: a request may carry at most 256 MiB";

// The arguments of the window operation `op` (kebab case): an empty body is no arguments, else
// the body must be a JSON object. Never throws, whatever the body holds.
Result<json> window_operation_arguments(std::string_view op, std::string_view body);

}  // namespace tw::shell
