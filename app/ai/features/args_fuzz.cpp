// Fuzz target: any JSON text as the `scope`, `entries`, `target` and subtitle line arguments,
// and as the judge preview's arguments. Each reader answers a value or its mismatch text; a scope
// read from an array keeps its declared order and a target read twice from the same text gives
// the same record; the files a judge preview reads (without content: nothing is read from disk)
// make rows within the limits and a snapshot of 64 hex digits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ai/features/entries.h"
#include "app/ai/features/judge_files.h"
#include "app/ai/features/subtitle_line.h"
#include "app/dispatch/args.h"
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
  const auto judge = tw::app::cmd::AiJudgePreview::read(tw::app::ArgReader("fuzz", &*value));
  if (judge) {
    auto files = f::de_judge_files(judge->files);
    for (auto& file : files) {
      file.snippets.clear();
      file.head.reset();
    }
    const auto items = tw::ai::build_judge_items(files);
    if (items.items.size() > tw::ai::kMaxJudgeItems || items.bytes > tw::ai::kMaxJudgeBytes ||
        items.items.size() + items.skipped != files.size())
      __builtin_trap();
    const std::string snapshot = tw::ai::judge_snapshot_digest(items);
    if (snapshot.size() != 64 || snapshot.find_first_not_of("0123456789abcdef") != snapshot.npos)
      __builtin_trap();
  }
  return 0;
}
