#include "core/items/items.h"

#include <algorithm>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/fs/location.h"
#include "core/listing/listing.h"
#include "core/vpath/names.h"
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

Result<Entry> stat_path_entry(fs::FileBackend& backend, std::string_view path,
                              const CancelToken& cancel) {
  const fs::ItemMeta own = TW_TRY(backend.stat(path, false, cancel));
  fs::ItemMeta resolved = own;
  if (own.is_symlink) {
    if (auto target = backend.stat(path, true, cancel)) resolved = *target;
  }
  return listing::entry_from_stat(std::string(last_component(path).value_or(path)), own, resolved);
}

std::vector<std::string> existing_target_names(fs::FileBackend& backend,
                                               std::span<const std::string> sources,
                                               std::string_view dest, const CancelToken& cancel) {
  std::vector<std::string> out;
  for (const std::string& source : sources) {
    const auto name = last_component(source);
    if (!name) continue;
    auto st = backend.stat(listing::join_name(dest, *name), false, cancel);
    // Only "not found" and a name the destination cannot hold mean "no namesake": an item that
    // cannot be examined may well be there.
    if (!st && (st.error().kind == io_kind::kNotFound || is_unusable_name_error(st.error()))) continue;
    out.push_back(utf8_lossy(*name));
  }
  return out;
}

std::optional<LocalStat> local_stat_entry(const fs::Place& place, fs::OpContext& ctx) {
  if (!place.is_local()) return std::nullopt;
  auto at = fs::resolve(place, ctx);
  if (!at) return std::nullopt;
  auto entry = stat_path_entry(*at->backend, at->path, ctx.cancel);
  if (!entry) return std::nullopt;
  return LocalStat{place.normal, std::move(*entry)};
}

std::optional<LocalStat> LocalStatEntries::next() {
  while (at_ < texts_.size() && !ctx_->cancel.cancelled()) {
    if (auto found = local_stat_entry(fs::Place::parse(texts_[at_++]), *ctx_)) return found;
  }
  return std::nullopt;
}

std::vector<Entry> stat_entries_body(std::span<const fs::Place> paths, fs::OpContext& ctx) {
  std::vector<Entry> out;
  for (const fs::Place& path : paths) {
    if (ctx.cancel.cancelled()) break;
    if (path.is_local()) {
      if (auto found = local_stat_entry(path, ctx)) out.push_back(std::move(found->second));
      continue;
    }
    auto at = fs::resolve(path, ctx);
    if (!at) {
      if (is_cancelled(at.error())) break;
      continue;
    }
    if (auto entry = stat_path_entry(*at->backend, at->path, ctx.cancel))
      out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<std::string>> conflict_names(std::span<const fs::Place> sources,
                                                const fs::Place& dest, fs::OpContext& ctx) {
  const fs::ResolvedPath target = TW_TRY(fs::resolve(dest, ctx));
  // Every failed description would count as a namesake: a backend that cannot describe items
  // answers its own text instead.
  TW_TRY(fs::require_op(target.backend->capabilities(), fs::BackendOp::Stat));
  std::vector<std::string> inner;
  inner.reserve(sources.size());
  for (const fs::Place& s : sources) inner.push_back(TW_TRY(fs::resolve(s, ctx)).path);
  return existing_target_names(*target.backend, inner, target.path, ctx.cancel);
}

Result<std::string> real_item_path(const fs::ResolvedPath& at, const CancelToken& cancel) {
  const auto name = last_component(at.path);
  if (!name || *name == "." || *name == "..")
    return fail(std::string(kNoParentText), std::string(kRefusedKind));
  return at.backend->real_path(at.path, false, cancel);
}

std::optional<std::string> renamed_path_text(const fs::Place& path, std::string_view new_name) {
  const auto parent = vpath::vpath_parent(path.normal);
  if (!parent) return std::nullopt;
  return vpath::vpath_join(*parent, new_name);
}

Result<RenamedItem> rename_item_vpath(const fs::Place& path, std::string_view new_name,
                                      fs::OpContext& ctx, const ItemGuard& guard) {
  // Asked first: a rename whose answer could not be given afterwards is not started.
  auto answer = renamed_path_text(path, new_name);
  if (!answer) return fail(std::string(kNoParentText), std::string(kRefusedKind));
  const fs::ResolvedPath at = TW_TRY(fs::resolve(path, ctx));
  // The guard and the rename take the item as its backend reaches it, so a link or ".." in the
  // text cannot lead the rename anywhere the guard did not look.
  std::string real = TW_TRY(real_item_path(at, ctx.cancel));
  if (guard) {
    TW_TRY(guard(*at.backend, real));
    TW_TRY(guard(*at.backend, *with_last_component(real, new_name)));
  }
  std::string to = TW_TRY(at.backend->rename_item(real, new_name, ctx.cancel));
  return RenamedItem{std::move(*answer), std::move(real), std::move(to),
                     at.backend->capabilities().is_local_fs};
}

Result<MadeFolder> make_folder_vpath(const fs::Place& path, fs::OpContext& ctx,
                                     const ItemGuard& guard) {
  const fs::ResolvedPath at = TW_TRY(fs::resolve(path, ctx));
  // The name rules speak before any system call: a name too long for the file system gets their
  // text, not the system's.
  if (auto name = last_component(at.path); name && *name != "." && *name != "..")
    if (auto refusal = vpath::check_file_name(*name))
      return fail(std::string(*refusal), std::string(kRefusedKind));
  // Resolved once: the guard looks at the folder the backend would make, and that one is made.
  const std::string real = TW_TRY(at.backend->real_path(at.path, false, ctx.cancel));
  if (guard) TW_TRY(guard(*at.backend, real));
  std::string top = TW_TRY(at.backend->make_dir(real, ctx.cancel));
  return MadeFolder{std::move(top), at.backend->capabilities().is_local_fs};
}

bool file_ext_lower(std::string_view path) {
  static constexpr std::string_view kWhole[] = {
      "ts",   "png",  "jpg",  "jpe",  "gif",  "bmp",  "ico",  "tif",  "jxr",  "wdp", "hdp",  "dng",
      "hdr",  "exr",  "psd",  "svg",  "wmv",  "wma",  "avi",  "mpg",  "flv",  "3gp", "jpeg", "webp",
      "avif", "tiff", "heic", "heif", "docx", "xlsx", "pptx", "epub", "mpeg", "m2ts"};
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
  std::string ext(path.substr(dot + 1));
  if (ext.size() > 4) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return std::find(std::begin(kWhole), std::end(kWhole), ext) != std::end(kWhole);
}

MakeDirsOutcome make_dirs(fs::FileBackend& backend, std::string_view base,
                          std::span<const std::string> names, const CancelToken& cancel) {
  MakeDirsOutcome out;
  for (const std::string& name : names) {
    if (auto refusal = vpath::check_file_name(name)) {
      out.failed.push_back(name + ": " + std::string(*refusal));
      continue;
    }
    std::string target = listing::join_name(base, name);
    auto made = backend.make_dir(target, cancel);
    if (made) {
      ++out.created;
      out.created_paths.push_back(std::move(target));
    } else if (made.error().message == kExistsText) {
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
