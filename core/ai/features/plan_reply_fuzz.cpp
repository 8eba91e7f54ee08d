// Fuzz target: any text as the planner's answer; every step read has what its kind needs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ai/features/planner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto got = tw::ai::parse_plan_reply(answer);
  if (!got) {
    if (got.error().kind != tw::ai::AiErrorKind::Parse) __builtin_trap();
    return 0;
  }
  using tw::plans::PlanOpKind;
  for (const auto& op : got->ops) {
    switch (op.op) {
      case PlanOpKind::Mkdir:
        break;
      case PlanOpKind::Zip:
        if (op.ids.empty() || !op.name) __builtin_trap();
        break;
      case PlanOpKind::Rename:
        if (!op.name) __builtin_trap();
        break;
      case PlanOpKind::Delete:
        break;
      default:  // move, copy and unzip always name their panel
        if (op.to.empty()) __builtin_trap();
        break;
    }
  }
  return 0;
}
