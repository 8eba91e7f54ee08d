/*
 * Answers questions about a journal action before its undo: whether it is remote, which local
 * paths it touches, whether its moves now end at folders and whether created items have changed.
 * Batches are walked recursively for the paths and the move targets. The checks that can refuse
 * return the refusal text, or nothing when the undo may go on.
 */
#include "core/undo/checks.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "core/undo/texts.h"
#include "platform/fs.h"

namespace tw::undo {

using namespace journal;

// Looks at the outer kind alone: a batch with remote steps is not itself remote.
bool is_remote_kind(const Action& action) {
  return std::holds_alternative<act::SftpPermissions>(action.kind) ||
         std::holds_alternative<act::SftpCopy>(action.kind) ||
         std::holds_alternative<act::SftpArchive>(action.kind) ||
         std::holds_alternative<act::SftpTextEdit>(action.kind);
}

namespace {

void local_paths_into(const Action& action, std::vector<std::string>& out) {
  // A kind without a branch compiles and adds nothing, so a new kind with local paths needs its
  // own branch here.
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Rename> || std::is_same_v<T, act::Move>) {
          for (const auto& [before, after] : a.pairs) {
            out.push_back(before);
            out.push_back(after);
          }
        } else if constexpr (std::is_same_v<T, act::Copy>) {
          out.insert(out.end(), a.created.begin(), a.created.end());
        } else if constexpr (std::is_same_v<T, act::Mkdir>) {
          out.push_back(a.path);
        } else if constexpr (std::is_same_v<T, act::Trash> ||
                             std::is_same_v<T, act::ReplaceFromTrash>) {
          out.insert(out.end(), a.paths.begin(), a.paths.end());
        } else if constexpr (std::is_same_v<T, act::AiTextEdit>) {
          out.push_back(a.receipt.path);
        } else if constexpr (std::is_same_v<T, act::FileRewrite>) {
          out.push_back(a.kept.path);
        } else if constexpr (std::is_same_v<T, act::ArchiveRewrite>) {
          // The backup's own path is not listed, although the restore moves that file.
          out.push_back(a.archive);
        } else if constexpr (std::is_same_v<T, act::Batch>) {
          for (const auto& step : a.steps) local_paths_into(step, out);
        }
        // The remote kinds name no local path.
      },
      action.kind);
}

}  // namespace

std::vector<std::string> action_local_paths(const Action& action) {
  std::vector<std::string> out;
  local_paths_into(action, out);
  return out;
}

bool move_targets_include_folder(const Action& action) {
  if (const auto* move = std::get_if<act::Move>(&action.kind)) {
    for (const auto& pair : move->pairs) {
      // The stat does not follow links, so a link to a folder is seen as a link and skipped, as is
      // a path that is missing or cannot be read.
      auto link = platform::stat_path(pair.second, false);
      if (!link || link->is_symlink()) continue;
      if (link->is_dir()) return true;
    }
    return false;
  }
  if (const auto* batch = std::get_if<act::Batch>(&action.kind)) {
    for (const auto& step : batch->steps)
      if (move_targets_include_folder(step)) return true;
  }
  return false;
}

std::optional<std::string> undo_merge_warning(const Record& record) {
  // Tested first, so a record with its layout recorded needs no look at the file system.
  if (record.move_layout_recorded) return std::nullopt;
  if (move_targets_include_folder(record.action)) return std::string(kMergeWarningText);
  return std::nullopt;
}

std::optional<std::string> check_created_versions(const CreatedVersions& created) {
  for (const auto& [path, recorded] : created) {
    // Three outcomes: an error that stops the check, an empty value for a missing item, or the
    // current version.
    auto now = file_version_of_path(path);
    if (!now) return now.error().message;
    if (!*now) continue;  // deleted since: nothing of it would be undone
    // The missing stamp is tested before it is dereferenced. Since deleted items were passed over
    // above, an item without a stamp is refused only while it exists.
    if (!recorded || **now != *recorded) return fmt::format(fmt::runtime(kChangedAfterText), path);
  }
  return std::nullopt;
}

}  // namespace tw::undo
