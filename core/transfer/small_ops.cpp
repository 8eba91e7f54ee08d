#include "core/transfer/small_ops.h"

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
  auto listing = TW_TRY(backend.read_dir(folder, cancel));
  bool removable = true;
  while (auto entry = listing->next()) {
    if (!*entry) return std::unexpected(entry->error());
    const fs::DirItem& item = **entry;
    std::string path = join_path(folder, item.name);
    const bool mount = item.meta.attributes && (*item.meta.attributes & platform::kAttrReparsePoint);
    if (!item.meta.is_dir || item.meta.is_symlink || mount) {
      leftovers.push_back(std::move(path));
      removable = false;
      continue;
    }
    if (!TW_TRY(prune_empty_folders(backend, path, leftovers, cancel))) removable = false;
  }
  if (!removable) return false;
  TW_TRY(remove_empty_folder(backend, folder, cancel));
  return true;
}

}  // namespace tw::transfer
