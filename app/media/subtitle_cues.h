#pragma once
// A subtitle cue as the pages send and receive it: {"start", "end", "kind", then "text", or "png",
// "x", "y", "width", "height"}, the keys in this order, numbers in their shortest form and a value
// that is not finite written as null.

#include <string>
#include <vector>

#include "app/contract/contract_support.h"
#include "app/dispatch/args.h"
#include "core/media/subtitle/cue.h"

namespace tw::app {

// The JSON text of a list of cues ("[]" when empty).
std::string ser_subtitle_cues(const std::vector<media::SubtitleCue>& cues);

template <>
struct ResultText<std::vector<media::SubtitleCue>> {
  static std::string write(const std::vector<media::SubtitleCue>& cues) {
    return ser_subtitle_cues(cues);
  }
};

template <>
struct ArgValue<media::SubtitleCue> {
  static Result<media::SubtitleCue> read(const json& v);
};

}  // namespace tw::app
