#pragma once
// The OCR worker: a process of its own that reads one request as JSON from standard input and
// writes one reply as JSON to standard output. This build has no text recognition, so every
// request that can be read is answered with the error kind "unavailable".

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace tw::app {

// The most bytes read from standard input; the rest is never read.
inline constexpr std::size_t kOcrRequestLimit = 6'291'456;
// The deepest nesting of arrays and objects a request may have.
inline constexpr int kOcrNestingLimit = 128;

// The kinds of request.
inline constexpr std::string_view kOcrRequestKinds[] = {"Capabilities", "SubtitleTrack",
                                                        "SubtitleFile", "Page"};

// The reply of a build without text recognition.
inline constexpr std::string_view kOcrUnavailableReply = R"({"Err":"unavailable"})";

// Reads the bytes of a request as far as this build needs them: one JSON value, followed only
// by space, tab, line feed and carriage return, nested at most kOcrNestingLimit deep, naming
// one of the four kinds (the bare string "Capabilities", an object whose one key is
// "Capabilities" with null, or an object whose one key is another kind with an object or an
// array). Answers the kind, or why the bytes are no request.
Result<std::string_view> read_ocr_request_kind(std::string_view bytes);

}  // namespace tw::app
