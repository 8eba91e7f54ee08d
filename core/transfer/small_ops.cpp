#include "core/transfer/small_ops.h"

#include <optional>
#include <unordered_set>

#include "core/fs/walk.h"
#include "core/transfer/context.h"
#include "core/vpath/names.h"
#include "platform/fs.h"

namespace tw::transfer {

bool path_has_unsafe_name(std::string_view path) {
  for (std::string_view name : path_names(path)) {
    if (name.back() == ' ' || name.back() == '.') {
      if (name == "." || name == "..") continue;  // path steps, not names
      return true;
    }
    if (name.find('.') == std::string_view::npos && vpath::is_windows_reserved_name(name))
      return true;
  }
  return false;
}

bool path_is_within(std::string_view ancestor, std::string_view path) {
  if (ancestor == path) return true;
  if (ancestor.starts_with('/') != path.starts_with('/')) return false;
  auto a = path_names(ancestor), p = path_names(path);
  if (p.size() < a.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != p[i]) return false;
  return true;
}

bool version_eq(const std::optional<journal::Version>& a,
                const std::optional<journal::Version>& b) {
  return a == b;
}

Result<void> remove_empty_folder(fs::FileBackend& backend, std::string_view folder,
                                 const CancelToken& cancel) {
  // The local file system removes nothing but an empty folder, reached without a link on the
  // way where that can be made sure.
  if (is_local_backend(backend))
    if (fs::FolderOps* folders = backend.folder_ops()) return folders->remove_empty_folder(folder);
  return backend.remove_tree(folder, cancel);
}

Result<bool> prune_empty_folders(fs::FileBackend& backend, std::string_view folder,
                                 std::vector<std::string>& leftovers, const CancelToken& cancel) {
  // Each folder after what it holds: one that holds anything but folders, or a folder kept,
  // is kept itself. The open folders of the walk are keyed by their path with a final '/'.
  std::unordered_set<std::string> kept;
  const auto keep_parent = [&](const fs::WalkItem& item) {
    kept.insert(item.path.substr(0, item.name_at));
  };
  std::optional<Error> failure;
  fs::WalkOptions options;
  options.order = fs::WalkOrder::Post;
  options.errors = fs::WalkOptions::Errors::Stop;
  options.details = false;
  TW_TRY(fs::walk(
      backend, folder, options,
      [&](const fs::WalkItem& item) {
        if (item.kind != fs::WalkKind::Folder) {
          leftovers.push_back(item.path);
          keep_parent(item);
          return fs::WalkAction::Continue;
        }
        if (kept.contains(fs::join_walk_path(item.path, ""))) {
          keep_parent(item);
          return fs::WalkAction::Continue;
        }
        if (auto removed = remove_empty_folder(backend, item.path, cancel); !removed) {
          failure = std::move(removed.error());
          return fs::WalkAction::Stop;
        }
        return fs::WalkAction::Continue;
      },
      cancel));
  if (failure) return std::unexpected(std::move(*failure));
  if (kept.contains(fs::join_walk_path(folder, ""))) return false;
  TW_TRY(remove_empty_folder(backend, folder, cancel));
  return true;
}

}  // namespace tw::transfer
