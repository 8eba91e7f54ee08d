#pragma once
// One numbered subtitle line as the translation dialog sends it: an object with "id" and "text"
// (other keys ignored) or the pair [id, text].
#include "app/dispatch/args.h"
#include "core/ai/features/subtitle.h"

namespace tw::app {

struct SubtitleLineArg {
  ai::SubtitleLine line;
};

template <>
struct ArgValue<SubtitleLineArg> {
  static Result<SubtitleLineArg> read(const json& value);
};

}  // namespace tw::app
