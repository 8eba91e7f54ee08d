#pragma once
// File plans: an ordered list of steps over the two panels (make a folder, rename, move, copy,
// delete to the recycle bin, zip, unzip). Items are named by the ids of the planner's listing
// and destinations by a panel side and a folder below that panel's root, so a plan never names
// an absolute path of its own. This header holds the plan's values, the compare keys that all
// path equality of a plan goes through, the display form of a path, and the current-plan slot.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "base/utf8.h"

namespace tw::plans {

// The kinds of a step, in the order of their numeric index.
enum class PlanOpKind : std::uint8_t { Mkdir, Rename, Move, Copy, Delete, Zip, Unzip };
inline constexpr std::array<std::string_view, 7> kPlanOpNames = {"mkdir",  "rename", "move", "copy",
                                                                 "delete", "zip",    "unzip"};
std::string_view plan_op_name(PlanOpKind kind);
std::optional<PlanOpKind> plan_op_kind(std::string_view name);

// One requested step. Which fields a kind uses: mkdir (to, dir); rename (id, name); move and
// copy (id, to, dir, optional name); delete (id); zip (ids, to, dir, name); unzip (id, to, dir).
struct PlanOp {
  PlanOpKind op = PlanOpKind::Mkdir;
  std::string id;
  std::vector<std::string> ids;
  std::string to;
  std::string dir;
  std::optional<std::string> name;
};

// The step as the pages and the plan commands read it: "op" first, then the kind's fields in a
// fixed order; a move or copy without a new name writes "name":null.
void to_json(ojson& out, const PlanOp& op);

struct PlanItem {
  std::string path;        // absolute
  std::uint64_t size = 0;  // 0 for folders
  bool is_dir = false;
};

// The plan made last: both panel roots and what each listing id stands for.
struct PlanContext {
  std::string left_root;
  std::string right_root;
  std::unordered_map<std::string, PlanItem> items;
  // Set by the slot: the number of the plan, so that a page holding the ids of an earlier plan
  // is refused instead of having them point at the items of a newer one.
  std::uint64_t id = 0;
};

enum class PlanStepStatus : std::uint8_t { Ok, Noop, Exists, Missing, Invalid };
std::string_view plan_status_name(PlanStepStatus status);

// One resolved step.
struct PlanStep {
  std::size_t index = 0;
  PlanOpKind op = PlanOpKind::Mkdir;
  PlanStepStatus status = PlanStepStatus::Ok;
  std::string message;
  std::optional<std::string> from;  // display forms
  std::optional<std::string> to;
  std::optional<std::string> source;  // real paths, for the executor
  std::optional<std::string> destination;
  std::vector<std::string> sources;  // zip: the items to pack
  bool is_dir = false;
  std::uint64_t bytes = 0;
};

// The step as the preview shows it: index, op, from, to, status, message, isDir, bytes. The
// real paths stay in the back end; the texts are written as valid UTF-8 whatever they hold.
inline auto record_fields(const PlanStep*) {
  using S = PlanStep;
  const auto lossy = [](const std::optional<std::string>& t) {
    return t ? std::optional<std::string>(utf8_lossy(*t)) : std::nullopt;
  };
  return record<S>("PlanStep", field("index", &S::index),
                   computed<S>("op", [](const S& s) { return plan_op_name(s.op); }),
                   computed<S>("from", [=](const S& s) { return lossy(s.from); }),
                   computed<S>("to", [=](const S& s) { return lossy(s.to); }),
                   computed<S>("status", [](const S& s) { return plan_status_name(s.status); }),
                   computed<S>("message", [](const S& s) { return utf8_lossy(s.message); }),
                   field("isDir", &S::is_dir), field("bytes", &S::bytes));
}

ojson plan_step_to_json(const PlanStep& step);

// The root path a side text names: trimmed and upper-cased, "L"/"LEFT" or "R"/"RIGHT".
std::optional<std::string> plan_side_path(const PlanContext& context, std::string_view side);

// --- compare keys --------------------------------------------------------------------------
// Paths of a plan are compared by key: the text (invalid UTF-8 replaced), lower-cased by the
// full Unicode rules when the file systems of the plan fold letter case, trailing '/' removed.

std::string path_compare_key(std::string_view path, bool fold_case);
// True when `path` is `base` or lies below it, by compare keys.
bool plan_path_within(std::string_view base, std::string_view path, bool fold_case);
// The names of `path` after those of `base`, joined by '/', for a path within `base`. Cut by
// names, not by the key's byte length, so a character whose lower case is longer or shorter
// cannot shift the cut.
std::string plan_path_rest(std::string_view base, std::string_view path);
// "[左] rest" or "[右] rest" for a path within a root ("[左] /" for the root itself), the left
// root tried first; any other path as it is.
std::string plan_display_path(std::string_view left_root, std::string_view right_root,
                              std::string_view path, bool fold_case);

// Whether the panels' file systems take names that differ only in letter case as one name.
bool plan_folds_case(const PlanContext& context);

// --- the current plan ----------------------------------------------------------------------

// The plan made last, guarded by one mutex: the planner replaces it, the preview and the apply
// command read it.
class PlanSlot {
 public:
  // Makes `context` the current plan under a new number, which it answers.
  std::uint64_t replace(PlanContext context);
  // A copy of the current plan, or none when no plan was made yet.
  std::optional<PlanContext> snapshot() const;
  // Runs `fn` on the current plan while holding the lock; none when no plan was made yet.
  template <class F>
  auto with_current(F&& fn) const
      -> std::optional<decltype(fn(std::declval<const PlanContext&>()))> {
    std::lock_guard lock(mu_);
    if (!current_) return std::nullopt;
    return fn(*current_);
  }

 private:
  mutable std::mutex mu_;
  std::optional<PlanContext> current_;
  std::uint64_t last_id_ = 0;
};

inline constexpr std::string_view kNoPlanText = "沒有進行中的計畫";
inline constexpr std::string_view kPlanReplacedText = "這個計畫已被新的計畫取代,請重新規劃";

}  // namespace tw::plans
