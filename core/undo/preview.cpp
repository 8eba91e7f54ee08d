/*
 * Turns a journal action into text by visiting its kind and appending to one output vector.
 * Renames, moves and copies are checked on disk item by item, and archive and file rewrites by
 * whether their backup is still a file; the other kinds are listed from the recorded data alone. A
 * batch runs the same function on its steps, last step first, so nested batches come out as one
 * flat list. An item that can't be found gives a line of its own instead of an error.
 */
#include "core/undo/preview.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "base/utf8.h"
#include "core/undo/texts.h"
#include "platform/fs.h"

namespace tw::undo {

using namespace journal;

namespace {

// Paths are shown as text: bytes that are no UTF-8 become U+FFFD.
std::string shown(std::string_view path) { return utf8_lossy(path); }

template <class... Paths>
std::string line(std::string_view pattern, const Paths&... paths) {
  // The pattern is picked at run time, so fmt can't check it while compiling: one with more
  // placeholders than paths throws here.
  return fmt::format(fmt::runtime(pattern), shown(paths)...);
}

bool exists(std::string_view path) { return platform::stat_path(path, true).has_value(); }

// A failed stat and a folder both answer false, so a backup path that now names a folder is shown
// as gone.
bool is_file(std::string_view path) {
  auto st = platform::stat_path(path, true);
  return st && !st->is_dir();
}

void lines_into(const Action& action, std::vector<std::string>& out) {
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Rename> || std::is_same_v<T, act::Move>) {
          // The test is on the new name, where the item lies before the undo; the line then shows
          // the pair turned round, from `after` to `before`.
          for (const auto& [before, after] : a.pairs)
            out.push_back(exists(after) ? line(kLineMoveBack, after, before)
                                        : line(kLineSkipped, after));
        } else if constexpr (std::is_same_v<T, act::Copy>) {
          for (auto it = a.created.rbegin(); it != a.created.rend(); ++it)
            out.push_back(exists(*it) ? line(kLineRecycleCopy, *it) : line(kLineSkipped, *it));
        } else if constexpr (std::is_same_v<T, act::Mkdir>) {
          out.push_back(line(kLineRemoveFolder, a.path));
        } else if constexpr (std::is_same_v<T, act::Trash> ||
                             std::is_same_v<T, act::ReplaceFromTrash>) {
          for (const auto& path : a.paths) out.push_back(line(kLineRestoreFromBin, path));
        } else if constexpr (std::is_same_v<T, act::SftpPermissions>) {
          for (const auto& path : a.paths) out.push_back(shown(path));
        } else if constexpr (std::is_same_v<T, act::SftpCopy>) {
          out.push_back(shown(a.source));
          out.push_back(shown(a.destination));
        } else if constexpr (std::is_same_v<T, act::SftpArchive>) {
          for (const auto& path : a.sources) out.push_back(shown(path));
          out.push_back(shown(a.destination));
        } else if constexpr (std::is_same_v<T, act::SftpTextEdit>) {
          out.push_back(shown(a.path));
          if (a.backup) out.push_back(shown(*a.backup));
        } else if constexpr (std::is_same_v<T, act::AiTextEdit>) {
          // A receipt without a backup had no older file to put back, so its undo removes the
          // file.
          out.push_back(line(a.receipt.backup ? kLineRestoreAiFile : kLineRemoveAiFile,
                             a.receipt.path));
        } else if constexpr (std::is_same_v<T, act::ArchiveRewrite>) {
          out.push_back(line(is_file(a.backup) ? kLineRestoreArchive : kLineArchiveBackupGone,
                             a.archive));
        } else if constexpr (std::is_same_v<T, act::FileRewrite>) {
          out.push_back(line(is_file(a.kept.backup) ? kLineRestoreFile : kLineFileBackupGone,
                             a.kept.path));
        } else {
          // The undo takes the steps back last first.
          for (auto it = a.steps.rbegin(); it != a.steps.rend(); ++it) lines_into(*it, out);
        }
      },
      action.kind);
}

}  // namespace

std::vector<std::string> undo_preview_lines(const Action& action) {
  std::vector<std::string> out;
  lines_into(action, out);
  return out;
}

}  // namespace tw::undo
