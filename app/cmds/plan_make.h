#pragma once
// The planner command `plan_make`: the active panel is listed, the AI is asked for a plan over
// it, and the steps come back for review. It changes no file; it makes the listing's ids the
// current plan, which `plan_resolve` and `plan_apply` turn back into paths.

#include <string>
#include <vector>

#include "app/dispatch/call.h"
#include "core/ai/listing/folder_summary.h"
#include "core/plans/listing.h"

namespace tw::app {

// The context text the model reads: the active panel's items and left-out folders, the other
// panel's folder only; keys in ascending order.
std::string plan_context_text(bool right_active, std::string_view left_root,
                              std::string_view right_root, const plans::PlanListing& listing);

inline constexpr std::string_view kPlanRemoteText = "AI 計畫尚不支援遠端位置,請先切到本機資料夾";
inline constexpr std::string_view kPlanArchiveText = "有一側正在壓縮檔裡面,請先離開壓縮檔再規劃";

std::vector<CommandRow> plan_make_rows();

}  // namespace tw::app
