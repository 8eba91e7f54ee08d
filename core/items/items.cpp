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

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view strip_trailing_separators(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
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

std::string verbatim(std::string_view path) {
  return vpath::verbatim_path_if_needed(path).value_or(std::string(path));
}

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

// The names of the item at `path` as the file system reaches it: the folders above it resolved
// through links as far as they exist, the last name kept as it is.
std::vector<std::string> resolved_components(std::string_view path) {
  std::vector<std::string> names = lexical_components(path);
  if (names.empty()) return names;
  for (std::size_t k = names.size() - 1;; --k) {
    std::string prefix;
    for (std::size_t i = 0; i < k; ++i) prefix += "/" + names[i];
    if (auto real = platform::canonical_path(prefix.empty() ? "/" : prefix)) {
      std::vector<std::string> out = lexical_components(*real);
      out.insert(out.end(), names.begin() + k, names.end());
      return out;
    }
    if (k == 0) return names;
  }
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  const std::string_view stripped = strip_trailing_separators(path);
  const auto sep = stripped.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? stripped : stripped.substr(sep + 1);
  // A drive ("C:") is a root, not a name.
  if (name.empty() || (sep == std::string_view::npos && name.ends_with(':'))) return std::nullopt;
  return name;
}

std::optional<std::string> with_last_component(std::string_view path, std::string_view name) {
  if (!last_component(path)) return std::nullopt;
  const std::string_view stripped = strip_trailing_separators(path);
  const auto sep = stripped.find_last_of("/\\");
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

Result<void> rename_local(std::string_view from, std::string_view to) {
  TW_TRY(require_local_form(from));
  TW_TRY(require_local_form(to));
  const auto old_name = last_component(from);
  const auto new_name = last_component(to);
  if (!old_name || !new_name) return refuse(kNoParentText);
  if (vpath::unicode_lower(*old_name) != vpath::unicode_lower(*new_name)) {
    if (readable(to)) return refuse(kExistsText);
    return fs::move_file_no_replace(verbatim(from), verbatim(to));
  }
  // Only the letter case changes. Where the file system tells such names apart, another item
  // may already have the new name: that is a namesake, not the item itself.
  if (auto there = platform::stat_path(to, false)) {
    auto here = platform::stat_path(from, false);
    if (!here || here->dev != there->dev || here->ino != there->ino) return refuse(kExistsText);
  }
  const std::string temp = *with_last_component(from, ".tw-tmp-" + std::to_string(::getpid()));
  TW_TRY(fs::move_file_no_replace(verbatim(from), temp));
  if (auto moved = fs::move_file_no_replace(temp, verbatim(to)); !moved) {
    // Put the item back under its old name rather than leave it under the temporary one.
    (void)fs::move_file_no_replace(temp, verbatim(from));
    return fail(std::move(moved.error()));
  }
  return {};
}

Result<std::string> make_dir_local(std::string_view path) {
  TW_TRY(require_local_form(path));
  if (readable(path)) return refuse(kExistsText);
  if (auto name = last_component(path))
    if (auto refusal = vpath::check_file_name(*name)) return refuse(*refusal);
  std::string top(path);
  for (auto parent = vpath::vpath_parent(top); parent && !readable(*parent);
       parent = vpath::vpath_parent(*parent))
    top = *parent;
  TW_TRY(platform::create_dir_all(path));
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
    std::string target = listing::join_name(base, name);
    if (readable(target)) {
      out.existed.push_back(name);
    } else if (auto made = platform::create_dir_all(target); !made) {
      out.failed.push_back(name + ": " + made.error().message);
    } else {
      ++out.created;
      out.created_paths.push_back(std::move(target));
    }
  }
  return out;
}

bool paths_overlap(std::string_view a, std::string_view b) {
  const auto ca = resolved_components(a);
  const auto cb = resolved_components(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  return std::equal(ca.begin(), ca.begin() + n, cb.begin());
}

bool path_within(std::string_view path, std::string_view folder) {
  const auto inner = resolved_components(path);
  const auto outer = resolved_components(folder);
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace tw::items
