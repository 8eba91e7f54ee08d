#include "core/rename/apply.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/io_kind.h"
#include "core/fs/safe_file.h"
#include "core/vpath/unicase.h"

namespace tw::rename {

namespace {

struct WorkItem {
  const RenamePreview* row;
  std::string target;
  std::string temp;
};

// A move made while putting things back; a failure there is told after the first error, so the
// user knows which item did not come back.
struct Undo {
  const MoveStep& move;
  std::string lines;
  void operator()(const std::string& from, const std::string& to) {
    if (auto moved = move(from, to); !moved)
      lines += fmt::format("\n無法還原 {}(留在 {}):{}", to, from, moved.error().message);
  }
};

}  // namespace

std::string rename_error_text(std::string_view old_name, std::string_view new_name,
                              const Error& error) {
  if (error.kind == io_kind::kAlreadyExists)
    return fmt::format(fmt::runtime(kTakenSincePreviewText), old_name, new_name);
  return fmt::format("{}: {}", old_name, error.message);
}

std::string temp_rename_name(std::uint64_t ns, std::size_t index) {
  return fmt::format(".tw-tmp-{}-{}", ns, index);
}

Result<std::vector<PathPair>> rename_batch_apply(const std::vector<RenamePreview>& rows,
                                                 const MoveStep& move_step,
                                                 const FoldsCase& folds) {
  const MoveStep move = move_step ? move_step : MoveStep(fs::move_file_no_replace);
  std::vector<WorkItem> work;
  for (const auto& row : rows)
    if (row.status == RenameStatus::Ok && row.new_name != row.old_name)
      work.push_back({&row, sibling_path(row.path, row.new_name), {}});
  std::vector<PathPair> done;
  if (work.empty()) return done;

  bool two_phase = false;
  std::set<std::string> old_keys;
  for (const auto& w : work) {
    const std::string parent = parent_text(w.row->path);
    const bool fold = !parent.empty() && folds(parent);
    old_keys.insert(rename_key(w.row->path, w.row->old_name, fold));
    if (vpath::unicode_lower(w.row->new_name) == vpath::unicode_lower(w.row->old_name))
      two_phase = true;
  }
  for (const auto& w : work) {
    const std::string parent = parent_text(w.row->path);
    const bool fold = !parent.empty() && folds(parent);
    if (old_keys.contains(rename_key(w.row->path, w.row->new_name, fold))) two_phase = true;
  }

  Undo undo{move, {}};
  auto failed = [&](std::string text) -> Result<std::vector<PathPair>> {
    return fail(text + undo.lines);
  };

  if (!two_phase) {
    for (const auto& w : work) {
      if (auto moved = move(w.row->path, w.target); !moved) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) undo(it->second, it->first);
        return failed(rename_error_text(w.row->old_name, w.row->new_name, moved.error()));
      }
      done.emplace_back(w.row->path, w.target);
    }
    return done;
  }

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  for (std::size_t i = 0; i < work.size(); ++i)
    work[i].temp = sibling_path(work[i].row->path, temp_rename_name(ns, i));

  for (std::size_t i = 0; i < work.size(); ++i) {
    if (auto moved = move(work[i].row->path, work[i].temp); !moved) {
      for (std::size_t k = i; k-- > 0;) undo(work[k].temp, work[k].row->path);
      return failed(rename_error_text(work[i].row->old_name, work[i].row->new_name, moved.error()));
    }
  }
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (auto moved = move(work[i].temp, work[i].target); !moved) {
      // Back through the temporary names: an item that took another's name (a swap) could not
      // be moved straight back while that other item still holds its old name.
      for (std::size_t k = i; k-- > 0;) undo(work[k].target, work[k].temp);
      for (std::size_t k = 0; k < work.size(); ++k) undo(work[k].temp, work[k].row->path);
      return failed(rename_error_text(last_component(work[i].row->path),
                                      last_component(work[i].target), moved.error()));
    }
    done.emplace_back(work[i].row->path, work[i].target);
  }
  return done;
}

}  // namespace tw::rename
