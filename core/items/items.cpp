#include "core/items/items.h"

#include <unistd.h>

#include <algorithm>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/safe_file.h"
#include "core/listing/listing.h"
#include "core/vpath/names.h"
#include "core/vpath/unicase.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::items {

namespace {

// A POSIX path separates with '/' alone: '\\' is an ordinary character of its names. The other
// forms (drive letters, UNC) also separate with '\\'.
std::string_view separators_of(std::string_view path) {
  return vpath::is_posix_form(path) ? std::string_view("/") : std::string_view("/\\");
}

std::string_view strip_trailing_separators(std::string_view path) {
  const std::string_view seps = separators_of(path);
  while (!path.empty() && seps.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
  return path;
}

fs::FileBackend& local_backend() { return *fs::BackendRegistry::process().local(); }

// Windows error numbers of a name the destination cannot hold: such a source has no namesake.
bool is_unusable_name_error(const Error& e) {
  switch (e.os_code) {
    case 123:                             // invalid name
    case 161:                             // bad path name
    case 206:                             // name too long
    case 267:                             // not a folder
    case platform::kErrInvalidParameter:  // the Linux reading of an invalid name
      return true;
    default:
      return e.kind == io_kind::kInvalidFilename;
  }
}

// The local file layer takes absolute POSIX paths only: anything else would be read relative to
// the working folder.
Result<void> require_local_form(std::string_view path) {
  if (!vpath::is_posix_form(path)) return std::unexpected(fs::bad_local_path_error());
  return {};
}

std::unexpected<Error> refuse(std::string_view text) {
  return fail(std::string(text), std::string(kRefusedKind));
}

bool readable(std::string_view path) { return platform::stat_path(path, true).has_value(); }

// The names of a local path after "." and ".." were applied.
std::vector<std::string> lexical_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    if (name == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!name.empty() && name != ".") {
      out.emplace_back(name);
    }
    i = j + 1;
  }
  return out;
}

// The names of the item at `path` as the kernel reaches it (platform::resolve_path); a path
// that cannot be resolved (a folder on the way that cannot be searched, a relative text) is
// compared by its text.
std::vector<std::string> resolved_components(std::string_view path, bool follow_last) {
  if (auto real = platform::resolve_path(path, follow_last)) return lexical_components(*real);
  return lexical_components(path);
}

bool is_exists_error(const Error& e) {
  return e.os_code == platform::kErrAlreadyExists || e.os_code == platform::kErrFileExists;
}

std::string join_local(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A resolved folder path split into its nearest existing folder and the names below it that do
// not exist yet, outermost first.
struct MissingChain {
  std::string existing;
  std::vector<std::string> names;
};

MissingChain missing_chain(std::string_view real) {
  MissingChain out{std::string(real), {}};
  while (out.existing != "/" && !platform::stat_path(out.existing, false)) {
    out.names.emplace_back(platform::parent_of(out.existing) == "/"
                               ? out.existing.substr(1)
                               : out.existing.substr(out.existing.rfind('/') + 1));
    out.existing = std::string(platform::parent_of(out.existing));
  }
  std::ranges::reverse(out.names);
  return out;
}

// Creates the folder at the resolved path `real` and the missing folders above it, one by one
// inside folders opened without following links, and answers the highest folder it made. The
// last folder is made by one mkdir: anything there already, also a folder made a moment ago by
// someone else, is the folder-exists error (183). On any failure the folders made so far are
// removed again, so nothing is left behind.
Result<std::string> create_folder_chain(std::string_view real) {
  const MissingChain chain = missing_chain(real);
  if (chain.names.empty())
    return std::unexpected(platform::os_error(EEXIST, platform::ExistsAs::Folder));
  std::vector<platform::File> opened;
  opened.push_back(TW_TRY(platform::open_folder_without_links(chain.existing)));
  std::vector<std::size_t> made;  // the names of the chain made by this call
  auto undo = [&] {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      (void)platform::remove_dir_at(opened[*it], chain.names[*it]);
  };
  for (std::size_t i = 0; i < chain.names.size(); ++i) {
    const bool last = i + 1 == chain.names.size();
    if (auto created = platform::make_dir_at(opened[i], chain.names[i]); created) {
      made.push_back(i);
    } else if (last || created.error().os_code != platform::kErrAlreadyExists) {
      undo();
      return std::unexpected(created.error());
    }
    // A parent made by someone else meanwhile is used as it is.
    if (last) break;
    auto next = platform::open_child_folder(opened[i], chain.names[i]);
    if (!next) {
      undo();
      return std::unexpected(next.error());
    }
    opened.push_back(std::move(*next));
  }
  std::string top = chain.existing;
  for (std::size_t i = 0; i <= made.front(); ++i) top = join_local(top, chain.names[i]);
  return top;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  const std::string_view stripped = strip_trailing_separators(path);
  const auto sep = stripped.find_last_of(separators_of(path));
  const std::string_view name = sep == std::string_view::npos ? stripped : stripped.substr(sep + 1);
  // A drive ("C:") is a root, not a name.
  if (name.empty() || (sep == std::string_view::npos && name.ends_with(':'))) return std::nullopt;
  return name;
}

std::optional<std::string> with_last_component(std::string_view path, std::string_view name) {
  if (!last_component(path)) return std::nullopt;
  const std::string_view stripped = strip_trailing_separators(path);
  const auto sep = stripped.find_last_of(separators_of(path));
  std::string out(sep == std::string_view::npos ? std::string_view() : stripped.substr(0, sep + 1));
  out += name;
  return out;
}

Result<Entry> stat_path_entry(fs::FileBackend& backend, std::string_view path) {
  const fs::ItemMeta own = TW_TRY(backend.stat(path, false));
  fs::ItemMeta resolved = own;
  if (own.is_symlink) {
    if (auto target = backend.stat(path, true)) resolved = *target;
  }
  return listing::entry_from_stat(std::string(last_component(path).value_or(path)), own, resolved);
}

std::vector<Entry> stat_entries_body(std::span<const std::string> paths) {
  std::vector<Entry> out;
  for (const std::string& path : paths) {
    if (vpath::is_virtual_path(path) || path.find('>') != std::string::npos) continue;
    if (auto entry = stat_path_entry(local_backend(), vpath::normalize_path_text(path)))
      out.push_back(std::move(*entry));
  }
  return out;
}

std::vector<std::string> existing_target_names(fs::FileBackend& backend,
                                               std::span<const std::string> sources,
                                               std::string_view dest) {
  std::vector<std::string> out;
  for (const std::string& source : sources) {
    const auto name = last_component(source);
    if (!name) continue;
    auto st = backend.stat(listing::join_name(dest, *name), false);
    // Only "not found" and a name the destination cannot hold mean "no namesake": an item that
    // cannot be examined may well be there.
    if (!st && (st.error().kind == io_kind::kNotFound || is_unusable_name_error(st.error()))) continue;
    out.push_back(utf8_lossy(*name));
  }
  return out;
}

Result<std::vector<std::string>> conflict_names(std::span<const std::string> sources,
                                                std::string_view dest) {
  const bool dest_remote = vpath::is_virtual_path(dest);
  if (!dest_remote && vpath::trim_spaces(dest).find('>') != std::string_view::npos)
    return archive_conflict_names(sources, dest);
  if (!dest_remote && std::ranges::none_of(sources, vpath::is_virtual_path)) {
    std::vector<std::string> local;
    local.reserve(sources.size());
    for (const std::string& s : sources) local.push_back(vpath::normalize_path_text(s));
    return existing_target_names(local_backend(), local, vpath::normalize_path_text(dest));
  }
  const fs::ResolvedPath target = TW_TRY(fs::resolve_vpath(dest));
  std::vector<std::string> inner;
  inner.reserve(sources.size());
  for (const std::string& s : sources) inner.push_back(TW_TRY(fs::resolve_vpath(s)).path);
  return existing_target_names(*target.backend, inner, target.path);
}

Result<std::vector<std::string>> archive_conflict_names(std::span<const std::string> sources,
                                                        std::string_view dest) {
  if (vpath::is_virtual_path(dest)) return fail(std::string(kRemoteUnsupportedText));
  if (!listing::split_archive_path(vpath::normalize_path_text(dest)))
    return fail(std::string(kNotInArchiveText));
  return fail(std::string(listing::kArchiveNotBuiltText), std::string(io_kind::kUnsupported));
}

Result<void> ensure_target_absent(fs::FileBackend& backend, std::string_view inner) {
  auto st = backend.stat(inner, false);
  if (st) return fail(std::string(kExistsText));
  if (st.error().kind == io_kind::kNotFound) return {};
  return fail(std::string(kCannotConfirmText) + st.error().message);
}

Result<void> remote_make_dir(std::string_view path) {
  const fs::ResolvedPath at = TW_TRY(fs::resolve_vpath(path));
  if (auto name = last_component(at.path))
    if (auto refusal = vpath::check_file_name(*name)) return fail(std::string(*refusal));
  TW_TRY(ensure_target_absent(*at.backend, at.path));
  return at.backend->create_dir(at.path);
}

Result<std::string> remote_rename_item(std::string_view path, std::string_view new_name) {
  const fs::ResolvedPath at = TW_TRY(fs::resolve_vpath(path));
  const auto target = with_last_component(at.path, new_name);
  if (!target) return fail(std::string(kNoParentText));
  TW_TRY(ensure_target_absent(*at.backend, *target));
  TW_TRY(at.backend->rename(at.path, *target));
  const auto parent = vpath::vpath_parent(vpath::normalize_path_text(path));
  if (!parent) return fail(std::string(kNoParentText));
  return vpath::vpath_join(*parent, new_name);
}

std::string LocalItem::path() const { return join_local(folder, name); }

Result<std::string> resolve_local_path(std::string_view path, bool follow_last) {
  TW_TRY(require_local_form(path));
  return platform::resolve_path(path, follow_last);
}

Result<LocalItem> resolve_local_item(std::string_view path) {
  TW_TRY(require_local_form(path));
  const auto name = last_component(path);
  if (!name || *name == "." || *name == "..") return refuse(kNoParentText);
  const std::string real = TW_TRY(platform::resolve_path(path, false));
  if (real == "/") return refuse(kNoParentText);
  const auto slash = real.rfind('/');
  return LocalItem{slash == 0 ? std::string("/") : real.substr(0, slash), real.substr(slash + 1)};
}

Result<void> rename_local(const LocalItem& item, std::string_view new_name) {
  const std::string to = join_local(item.folder, new_name);
  // Opened without following links: the folder checked by the caller is the one changed.
  const platform::File folder = TW_TRY(platform::open_folder_without_links(item.folder));
  if (vpath::unicode_lower(item.name) != vpath::unicode_lower(new_name)) {
    if (readable(to)) return refuse(kExistsText);
    return platform::rename_no_replace_at(folder, item.name, folder, new_name);
  }
  // Only the letter case changes. Where the file system tells such names apart, another item
  // may already have the new name: that is a namesake, not the item itself.
  if (auto there = platform::stat_path(to, false)) {
    auto here = platform::stat_path(item.path(), false);
    if (!here || here->dev != there->dev || here->ino != there->ino) return refuse(kExistsText);
  }
  // A temporary name of this rename alone: other renames in the folder, of this process or
  // another, never meet it.
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = ".tw-tmp-" + std::to_string(::getpid()) + "-" + platform::random_name(10);
    auto aside = platform::rename_no_replace_at(folder, item.name, folder, temp);
    if (aside) break;
    if (!is_exists_error(aside.error()) || attempt >= 8) return std::unexpected(aside.error());
  }
  if (auto moved = platform::rename_no_replace_at(folder, temp, folder, new_name); !moved) {
    // Put the item back under its old name rather than leave it under the temporary one.
    (void)platform::rename_no_replace_at(folder, temp, folder, item.name);
    return std::unexpected(moved.error());
  }
  return {};
}

Result<std::string> make_dir_local(std::string_view path) {
  TW_TRY(require_local_form(path));
  if (readable(path)) return refuse(kExistsText);
  if (auto name = last_component(path))
    if (auto refusal = vpath::check_file_name(*name)) return refuse(*refusal);
  auto top = create_folder_chain(path);
  // Made by someone else since the look above: one of two creations of a folder fails.
  if (!top && is_exists_error(top.error())) return refuse(kExistsText);
  return top;
}

MakeDirsOutcome make_dirs_local(std::string_view base, std::span<const std::string> names) {
  MakeDirsOutcome out;
  const auto base_ok = require_local_form(base);
  for (const std::string& name : names) {
    if (auto refusal = vpath::check_file_name(name)) {
      out.failed.push_back(name + ": " + std::string(*refusal));
      continue;
    }
    if (!base_ok) {
      out.failed.push_back(name + ": " + base_ok.error().message);
      continue;
    }
    std::string target = join_local(base, name);
    if (readable(target)) {
      out.existed.push_back(name);
    } else if (auto made = create_folder_chain(target); made) {
      ++out.created;
      out.created_paths.push_back(std::move(target));
    } else if (is_exists_error(made.error())) {
      out.existed.push_back(name);
    } else {
      out.failed.push_back(name + ": " + made.error().message);
    }
  }
  return out;
}

bool paths_overlap(std::string_view path, std::string_view folder) {
  const auto ca = resolved_components(path, false);
  const auto cb = resolved_components(folder, true);
  const std::size_t n = std::min(ca.size(), cb.size());
  return std::equal(ca.begin(), ca.begin() + n, cb.begin());
}

bool path_within(std::string_view path, std::string_view folder) {
  const auto inner = resolved_components(path, true);
  const auto outer = resolved_components(folder, true);
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace tw::items
