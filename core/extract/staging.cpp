#include "core/extract/staging.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "platform/folder_walk.h"
#include "platform/fs.h"

namespace tw::extract {

namespace {

using platform::File;

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}/{}", dir, name);
}

Error not_folder(std::string_view path) {
  return Error(fmt::format(fmt::runtime(kNotFolderText), path), std::string(io_kind::kOther));
}

// The destination itself when it exists, else its nearest existing ancestor (".": none left).
std::string nearest_existing(std::string_view dest) {
  std::string at(dest);
  for (;;) {
    if (platform::stat_path(at, false)) return at;
    std::string up(platform::parent_of(at));
    if (up == at || up.empty()) return ".";
    at = std::move(up);
  }
}

// Opens an existing folder through a path without links (links in `path` resolved first).
Result<File> open_folder(std::string_view path) {
  const std::string real = TW_TRY(platform::resolve_path(path, true));
  return platform::open_folder_without_links(real);
}

// The target folder beside a staged folder the walk is in.
struct Target {
  File dir;
  std::string path;
  std::string relative;  // below the destination, "" at the top
  bool covered = false;  // the folder is (inside) a folder this placing created
};

bool is_real_dir(const platform::FileStat& st) { return st.is_dir() && !st.is_symlink(); }

}  // namespace

Result<void> place_staged_items(std::string_view staging, std::string_view dest, bool rename,
                                const std::set<std::string>& replace, const StagingHooks& hooks,
                                ExtractOutcome& outcome) {
  // The staged tree is walked, each folder opened from the one that holds it without following
  // a link, and its entries are moved out through the folder the walk holds. Beside each staged
  // folder the walk is in, its target folder is held open: one per depth.
  const std::string staged = TW_TRY(platform::resolve_path(staging, true));
  std::vector<Target> targets;
  targets.push_back({TW_TRY(open_folder(dest)), std::string(dest), "", false});
  std::optional<Error> failure;
  const auto fail_with = [&](Error e) {
    failure = std::move(e);
    return fs::WalkAction::Stop;
  };
  fs::WalkOptions options;
  options.errors = fs::WalkOptions::Errors::Stop;
  options.details = false;
  const auto place = [&](const fs::WalkItem& item) {
    if (hooks.extract.cancel.cancelled()) return fs::WalkAction::Stop;
    // The target folders of the folders the walk has left go.
    targets.resize(item.depth);
    if (!item.parent) return fail_with(platform::os_error(EINVAL));
    const int source = item.parent->descriptor();
    const std::string name(item.name());
    auto child_stat = platform::stat_at(source, name);
    if (!child_stat) return fail_with(std::move(child_stat.error()));
    const platform::FileStat child = *child_stat;
    const bool child_dir = is_real_dir(child);
    if (!child_dir && !child.is_regular()) {
      ++outcome.skipped;  // a link or anything else that is neither file nor folder
      return fs::WalkAction::SkipFolder;
    }
    const Target& level = targets.back();
    const std::string relative = level.relative.empty() ? name : level.relative + "/" + name;
    const bool in_replace = replace.contains(relative);
    std::string target_name = name;

    auto present = platform::stat_at(level.dir.fd(), name);
    if (!present && !present.error().is(io_kind::kNotFound))
      return fail_with(std::move(present.error()));
    if (present) {
      if (child_dir && is_real_dir(*present)) {
        // Merge into the existing folder; nothing is recorded for the folder itself.
        auto inner = platform::open_child_folder(level.dir, name);
        if (!inner) return fail_with(std::move(inner.error()));
        targets.push_back({std::move(*inner), join(level.path, name), relative, level.covered});
        return fs::WalkAction::Continue;
      }
      if (!rename) {
        if (!(child.is_regular() && present->is_regular() && in_replace)) {
          ++outcome.skipped;
          return fs::WalkAction::SkipFolder;
        }
        const std::string old = join(level.path, name);
        if (auto recycled = hooks.recycle(old); !recycled)
          return fail_with(std::move(recycled.error()));
        outcome.replaced.push_back(old);
      } else {
        auto free = numbered_name(name, [&](std::string_view n) {
          auto st = platform::stat_at(level.dir.fd(), n);
          return st || !st.error().is(io_kind::kNotFound);
        });
        if (free) target_name = *free;
      }
    }

    auto placed = child_dir ? platform::make_dir_at(level.dir, target_name)
                            : platform::move_entry_no_replace(source, name, level.dir, target_name);
    if (!placed) {
      if (!placed.error().is(io_kind::kAlreadyExists) || in_replace)
        return fail_with(std::move(placed.error()));
      ++outcome.skipped;  // taken by someone else since it was looked at
      return fs::WalkAction::SkipFolder;
    }
    const std::string target_path = join(level.path, target_name);
    if (!level.covered) outcome.created.push_back(target_path);
    if (!child_dir) return fs::WalkAction::SkipFolder;
    auto inner = platform::open_child_folder(level.dir, target_name);
    if (!inner) return fail_with(std::move(inner.error()));
    targets.push_back({std::move(*inner), target_path,
                       level.relative.empty() ? target_name : level.relative + "/" + target_name,
                       true});
    return fs::WalkAction::Continue;
  };
  auto walked = fs::walk({fs::make_local_backend(), staged}, options, place, {});
  if (failure) return std::unexpected(std::move(*failure));
  return walked;
}

Result<void> extract_via_staging(const SourceOpener& open, std::string_view archive,
                                 std::span<const std::string> inner, std::string_view dest,
                                 bool rename, std::span<const std::string> replace,
                                 const StagingHooks& hooks, const ExtractLimits& limits,
                                 ExtractOutcome& outcome) {
  const std::string near = nearest_existing(dest);
  auto near_st = platform::stat_path(near, true);
  if (!near_st || !near_st->is_dir()) return std::unexpected(not_folder(near));

  // The staging folder: private to the user, under a fresh random name.
  const std::string near_real = TW_TRY(platform::resolve_path(near, true));
  File near_dir = TW_TRY(platform::open_folder_without_links(near_real));
  std::string staging_name;
  for (int attempt = 0;; ++attempt) {
    staging_name = fmt::format("{}{}", kStagingPrefix, platform::random_name(6));
    auto made = platform::make_dir_at(near_dir, staging_name, platform::kPrivateDirMode);
    if (made) break;
    if (!made.error().is(io_kind::kAlreadyExists) || attempt >= 16)
      return std::unexpected(made.error());
  }
  const std::string staging = join(near_real, staging_name);
  // On record until it is removed, so that a process killed meanwhile leaves it to the next
  // start's sweep rather than behind for good.
  const auto record = fs::record_work_folder(staging);
  struct Cleanup {
    std::string path;
    ~Cleanup() { (void)platform::remove_tree(path); }
  } cleanup{staging};

  auto source = TW_TRY(open(archive));
  auto report = TW_TRY(archive_extract_members(*source, inner, staging, hooks.extract, limits));
  outcome.unsafe += report.unsafe;
  outcome.skipped += report.unsafe;
  if (hooks.extract.cancel.cancelled()) return {};

  if (hooks.placing) hooks.placing();
  TW_TRY(platform::create_dir_all(dest));
  auto dest_st = platform::stat_path(dest, true);
  if (!dest_st || !dest_st->is_dir()) return std::unexpected(not_folder(dest));
  const std::set<std::string> replace_set(replace.begin(), replace.end());
  return place_staged_items(staging, dest, rename, replace_set, hooks, outcome);
}

}  // namespace tw::extract
