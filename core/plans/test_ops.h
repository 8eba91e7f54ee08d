/*
 * Each builder fills a PlanOp by position, in the order kind, id, ids, to, dir, name, so a change
 * to that order must be repeated here. Fields that the kind does not use stay empty.
 */
#pragma once
// Short builders of plan steps for the plan tests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/plans/plan.h"

namespace tw::plans::testing {

inline PlanOp mk(std::string to, std::string dir) {
  return {PlanOpKind::Mkdir, "", {}, std::move(to), std::move(dir), {}};
}
inline PlanOp ren(std::string id, std::string name) {
  return {PlanOpKind::Rename, std::move(id), {}, "", "", std::move(name)};
}
// Leaving name out gives an empty optional, not an empty string; the item then keeps its own name.
inline PlanOp mv(std::string id, std::string to, std::string dir,
                 std::optional<std::string> name = {}) {
  return {PlanOpKind::Move, std::move(id), {}, std::move(to), std::move(dir), std::move(name)};
}
inline PlanOp cp(std::string id, std::string to, std::string dir,
                 std::optional<std::string> name = {}) {
  return {PlanOpKind::Copy, std::move(id), {}, std::move(to), std::move(dir), std::move(name)};
}
inline PlanOp del(std::string id) { return {PlanOpKind::Delete, std::move(id), {}, "", "", {}}; }
// The one builder that fills ids; the single id stays empty.
inline PlanOp zip(std::vector<std::string> ids, std::string to, std::string dir,
                  std::string name) {
  return {PlanOpKind::Zip, "", std::move(ids), std::move(to), std::move(dir), std::move(name)};
}
inline PlanOp unzip(std::string id, std::string to, std::string dir) {
  return {PlanOpKind::Unzip, std::move(id), {}, std::move(to), std::move(dir), {}};
}

}  // namespace tw::plans::testing
