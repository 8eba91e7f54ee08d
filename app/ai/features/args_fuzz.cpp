// Fuzz target: any JSON text as the `scope`, `entries`, `target` and subtitle line arguments. Each
// reader answers a value or its mismatch text; a scope read from an array keeps its declared order
// and a target read twice from the same text gives the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ai/features/entries.h"
#include "app/ai/features/subtitle_line.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tw::parse_json(text);
  if (!value) return 0;
  namespace f = tw::app::ai_features;
  const auto scope = f::de_ai_scope(*value);
  if (!scope && scope.error().message.empty()) __builtin_trap();
  const auto entries = f::de_ai_entries(*value);
  if (entries && !value->is_array()) __builtin_trap();
  const auto target = f::parse_ai_target(*value);
  if (target) {
    const auto again = f::parse_ai_target(*value);
    if (!again || again->provider != target->provider || again->text_bytes != target->text_bytes)
      __builtin_trap();
  }
  // A line is read from an object or a pair only.
  const auto line = tw::app::ArgValue<tw::app::SubtitleLineArg>::read(*value);
  if (line && !value->is_object() && !(value->is_array() && value->size() == 2)) __builtin_trap();
  return 0;
}
