#include "core/transfer/move_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "base/io_kind.h"
#include "core/fs/walk.h"
#include "core/transfer/conflict.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/small_ops.h"
#include "core/transfer/transfer_step.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::transfer {

namespace {

std::atomic<std::uint64_t> g_aside_counter{0};

std::string aside_path(std::string_view to) {
  return join_path(parent_path(to), fmt::format(".{}.twold{}-{}", last_name(to),
                                                platform::process_id(),
                                                g_aside_counter.fetch_add(1)));
}

bool is_kind(const Error& e, std::string_view kind) { return e.kind == kind; }

// The folder operations of a local backend; null for any other location.
fs::FolderOps* local_folders(fs::FileBackend& backend) {
  return is_local_backend(backend) ? backend.folder_ops() : nullptr;
}

RenameOutcome done() { return {RenameOutcome::Kind::Done, {}, {}}; }
RenameOutcome fallback() { return {RenameOutcome::Kind::Fallback, {}, {}}; }
RenameOutcome failed(Error e) { return {RenameOutcome::Kind::Failed, {}, std::move(e)}; }

// The local file system: every rename refuses to replace, so nothing that appears at the
// destination meanwhile is ever lost; an overwrite moves the old file aside first.
RenameOutcome rename_local(fs::FileBackend& backend, fs::FolderOps& folders,
                           std::string_view from, std::string_view to, bool replace) {
  auto moved = folders.rename_no_replace(from, to);
  if (moved) return done();
  if (!is_kind(moved.error(), io_kind::kAlreadyExists)) return fallback();
  // Something is there. Without an overwrite decision it stays; copying would only meet it
  // again.
  if (!replace) return failed(moved.error());
  const std::string aside = aside_path(to);
  if (!folders.rename_no_replace(to, aside)) return fallback();
  if (folders.rename_no_replace(from, to)) {
    if (auto removed = backend.remove_file(aside, CancelToken()); !removed)
      return {RenameOutcome::Kind::Done,
              fmt::format("moved, but the old file could not be removed (kept as {}): {}", aside,
                          removed.error().message),
              {}};
    return done();
  }
  auto back = folders.rename_no_replace(aside, to);
  if (back) return fallback();
  return {RenameOutcome::Kind::Refused,
          fmt::format("rename failed and the original file could not be restored; it is kept as "
                      "{}: {}",
                      aside, back.error().message),
          {}};
}

// Another location: its own rename, whose replace rules are the server's. Once the old file is
// set aside, the steps that finish or undo the swap run to their end whatever `cancel` says: a
// cancel between them would leave the old file under its aside name.
RenameOutcome rename_remote(fs::FileBackend& backend, std::string_view from, std::string_view to,
                            bool replace, const CancelToken& cancel) {
  auto moved = backend.rename(
      from, to, replace ? fs::RenameMode::Replace : fs::RenameMode::NoReplace, cancel);
  if (moved) return done();
  const Error& e = moved.error();
  if (is_outcome_unknown(e)) return {RenameOutcome::Kind::Failed, {}, e};
  if (!replace || is_not_found_class(e) || is_kind(e, io_kind::kCrossesDevices)) return fallback();
  const std::string aside = aside_path(to);
  if (auto put_aside = backend.rename(to, aside, fs::RenameMode::NoReplace, cancel); !put_aside) {
    if (is_outcome_unknown(put_aside.error())) return failed(put_aside.error());
    return fallback();
  }
  const CancelToken to_the_end;
  auto again = backend.rename(from, to, fs::RenameMode::NoReplace, to_the_end);
  if (again) {
    if (auto removed = backend.remove_file(aside, to_the_end); !removed)
      return {RenameOutcome::Kind::Done,
              fmt::format("moved, but the old file could not be removed (kept as {}): {}", aside,
                          removed.error().message),
              {}};
    return done();
  }
  if (is_outcome_unknown(again.error())) return failed(again.error());
  auto back = backend.rename(aside, to, fs::RenameMode::NoReplace, to_the_end);
  if (back) return fallback();
  return {RenameOutcome::Kind::Refused,
          fmt::format("rename failed and the original file could not be restored; it is kept as "
                      "{}: {}",
                      aside, back.error().message),
          {}};
}

// True while the source still is what its copy read.
bool unchanged(fs::FileBackend& backend, fs::FolderOps* local, const SourceStamp& stamp,
               const CancelToken& cancel) {
  if (local && stamp.local) {
    // The link itself for a link (links are copied as links); identity and change time too.
    auto st = local->stat_item(stamp.path);
    return st && !st->is_dir() && platform::stamp_of(*st) == *stamp.local;
  }
  auto st = backend.stat(stamp.path, true, cancel);
  if (!st || st->is_dir) return false;
  if (stamp.size_known && st->size_known && stamp.size != st->size) return false;
  return stamp.modified == st->modified;
}

Result<void> remove_source_file(fs::FileBackend& backend, std::string_view path,
                                const CancelToken& cancel) {
  // Never a folder: a folder put in the file's place is not the file that was copied.
  return backend.remove_file(path, cancel);
}

std::string kept_text(const std::vector<std::string>& kept) {
  std::string out(kKeptSourcesText);
  for (std::size_t i = 0; i < kept.size() && i < 5; ++i) {
    if (i) out += "、";
    out += kept[i];
  }
  if (kept.size() >= 6) out += " …";
  return out;
}

}  // namespace

RenameOutcome rename_replacing(fs::FileBackend& backend, std::string_view from, std::string_view to,
                               bool replace, const CancelToken& cancel) {
  if (fs::FolderOps* folders = local_folders(backend))
    return rename_local(backend, *folders, from, to, replace);
  return rename_remote(backend, from, to, replace, cancel);
}

Result<std::vector<std::string>> remove_unchanged_sources(fs::FileBackend& backend,
                                                          std::string_view path, bool is_folder,
                                                          std::span<const SourceStamp> stamps,
                                                          const CancelToken& cancel) {
  fs::FolderOps* local = local_folders(backend);
  if (local) {
    // The tree is walked again through folder handles, and only what is unchanged goes.
    std::unordered_map<std::string, platform::FileStamp> by_path;
    for (const SourceStamp& s : stamps)
      if (s.local) by_path.emplace(s.path, *s.local);
    auto kept = TW_TRY(local->remove_unchanged(path, is_folder, by_path));
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  std::vector<std::string> kept;
  if (!is_folder) {
    auto it = std::find_if(stamps.begin(), stamps.end(),
                           [&](const SourceStamp& s) { return same_path(s.path, path); });
    if (it == stamps.end() || !unchanged(backend, local, *it, cancel))
      return std::vector{std::string(path)};
    TW_TRY(remove_source_file(backend, path, cancel));
    return kept;
  }
  for (const SourceStamp& stamp : stamps) {
    if (!unchanged(backend, local, stamp, cancel)) {
      kept.push_back(stamp.path);
      continue;
    }
    TW_TRY(remove_source_file(backend, stamp.path, cancel));
  }
  TW_TRY(prune_empty_folders(backend, path, kept, cancel));
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const std::string& a, const std::string& b) { return same_path(a, b); }),
             kept.end());
  return kept;
}

bool move_item(TransferContext& ctx, std::string_view source, std::string_view destination_in,
               bool rename_allowed, bool top_level) {
  ctx.current_name = std::string(last_name(source));
  auto shared = ctx.shared();
  std::string destination(destination_in);
  const bool same_location = ctx.source().location_id() == ctx.destination().location_id() &&
                             ctx.source_is_local() == ctx.destination_is_local();
  if (same_location && same_path(source, destination)) {
    ctx.report.skipped += 1;
    shared->files_done += 1;
    return true;
  }

  // A link is moved as the link it is, whatever it points to.
  bool src_is_folder = false;
  if (auto st = ctx.source().stat(source, false, ctx.cancel()); st) {
    src_is_folder = st->is_dir && !st->is_symlink;
  } else if (!is_not_found_class(st.error())) {
    ctx.record_transfer_error(source, st.error());
    return true;
  }
  if (src_is_folder &&
      path_is_inside(ctx.source(), source, ctx.destination(), destination, ctx.cancel())) {
    ctx.record_error(source, kMoveIntoItselfText);
    return true;
  }
  if (ctx.excluded_by_filters(source, src_is_folder, 0)) return true;
  if (src_is_folder && ctx.options().filter)
    return move_folder_filtered(ctx, source, destination, rename_allowed, top_level);

  bool merge = false, overwrite = false;
  auto dst = ctx.destination().stat(destination, false, ctx.cancel());
  if (!dst && !is_not_found_class(dst.error())) {
    ctx.record_transfer_error(destination, dst.error());
    return true;
  }
  if (dst) {
    // A link at the destination is not a folder to merge into: that would fill its target.
    const bool dst_is_folder = dst->is_dir && !dst->is_symlink;
    if (src_is_folder && dst_is_folder && ctx.policy != Policy::Skip &&
        ctx.policy != Policy::Rename) {
      merge = true;
    } else {
      std::optional<platform::FileStamp> before;
      if (ctx.policy == Policy::Ask && !dst_is_folder && ctx.destination_is_local())
        if (auto s = ctx.destination_folders()->stat_item(destination); s)
          before = platform::stamp_of(*s);
      const Decision d = decide_conflict(ctx, source, src_is_folder, destination, dst_is_folder);
      auto type_ok = [&] {
        if (src_is_folder == dst_is_folder) return true;
        ctx.record_error(destination, kTypeMismatchText);
        return false;
      };
      auto skip = [&] {
        ctx.report.skipped += 1;
        shared->files_done += 1;
      };
      switch (d.kind) {
        case Decision::Kind::Cancel:
          return false;
        case Decision::Kind::Skip:
          skip();
          return true;
        case Decision::Kind::Overwrite:
          if (!type_ok()) return true;
          overwrite = true;
          break;
        case Decision::Kind::OverwriteIfNewer: {
          if (!type_ok()) return true;
          auto src_time = modified_time_of(ctx.source(), source, ctx.cancel());
          if (!src_time) {
            ctx.record_transfer_error(source, src_time.error());
            return true;
          }
          auto dst_time = modified_time_of(ctx.destination(), destination, ctx.cancel());
          if (!dst_time) {
            ctx.record_transfer_error(destination, dst_time.error());
            return true;
          }
          if (!time_newer_than(*src_time, *dst_time, coarser_time_precision(ctx))) {
            skip();
            return true;
          }
          overwrite = true;
          break;
        }
        case Decision::Kind::AutoRename: {
          auto free = create_unique_named(ctx.destination(), destination, ctx.cancel());
          if (!free) {
            ctx.record_transfer_error(destination, free.error());
            return true;
          }
          destination = *free;
          break;
        }
        case Decision::Kind::RenameTo:
          destination = d.path;
          break;
      }
      if (overwrite && before) {
        // The user answered for the file they were shown, not for one put there meanwhile.
        auto now = ctx.destination_folders()->stat_item(destination);
        if (!now || platform::stamp_of(*now) != *before) {
          ctx.record_error(destination, kChangedWhileAskingText);
          return true;
        }
      }
    }
  }

  if (auto fitted = fit_long_name(ctx, destination); !fitted) {
    ctx.record_transfer_error(destination, fitted.error());
    return true;
  } else {
    destination = *fitted;
  }
  if (auto made = create_pending_folders(ctx); !made) {
    ctx.record_transfer_error(destination, made.error());
    return true;
  }

  if (rename_allowed && !merge) {
    RenameOutcome r =
        rename_replacing(ctx.destination(), source, destination, overwrite, ctx.cancel());
    switch (r.kind) {
      case RenameOutcome::Kind::Done:
        ctx.report.pairs.emplace_back(std::string(source), destination);
        shared->files_done += 1;
        ctx.report_progress(false);
        if (r.message) ctx.record_error(destination, *r.message);
        return true;
      case RenameOutcome::Kind::Refused:
        ctx.record_error(destination, *r.message);
        return true;
      case RenameOutcome::Kind::Failed:
        ctx.record_transfer_error(destination, *r.error);
        return true;
      case RenameOutcome::Kind::Fallback:
        break;
    }
  }

  // Copy, then remove what was copied unchanged. The destination is fresh or its replacement
  // was decided: nothing else there may be replaced, so a fresh one copies under skip (an item
  // that appears meanwhile is skipped, which keeps the source).
  const Policy remembered = ctx.policy;
  if (!merge) ctx.policy = overwrite ? Policy::Overwrite : Policy::Skip;
  const std::size_t pairs_before = ctx.report.pairs.size();
  const std::size_t errors_before = ctx.report.errors.size();
  const std::size_t warnings_before = ctx.report.warnings.size();
  const std::uint64_t skipped_before = ctx.report.skipped;
  auto present = ctx.destination().stat(destination, false, ctx.cancel());
  const bool was_absent = !present && is_not_found_class(present.error());

  shared->start_source_stamps();
  const bool go_on = top_level || src_is_folder
                         ? run_transfer_workers(ctx, source, destination)
                         : transfer_item(ctx, source, destination, true);
  const std::vector<SourceStamp> stamps = shared->take_source_stamps();
  ctx.policy = remembered;

  if (!go_on) {
    ctx.report.cancelled = ctx.report.cancelled || shared->cancelled.load();
    record_interrupted(ctx, destination, was_absent);
    ctx.report.pairs.resize(pairs_before);
    return false;
  }
  if (ctx.report.errors.size() > errors_before || ctx.report.warnings.size() > warnings_before ||
      ctx.report.skipped > skipped_before || ctx.report.pairs.size() == pairs_before) {
    ctx.report.pairs.resize(pairs_before);
    return true;
  }
  if (ctx.destination_is_local()) {
    // The copies are on the disk (each file and its folder were flushed); the top item's own
    // entry too, before anything of the source goes.
    if (auto synced = ctx.destination_folders()->sync_parent(destination); !synced) {
      ctx.report.pairs.resize(pairs_before);
      ctx.record_transfer_error(destination, synced.error());
      return true;
    }
  }
  auto kept = remove_unchanged_sources(ctx.source(), source, src_is_folder, stamps, ctx.cancel());
  if (!kept) {
    ctx.report.pairs.resize(pairs_before);
    ctx.record_transfer_error(source, kept.error());
    return true;
  }
  if (!kept->empty()) {
    ctx.report.pairs.resize(pairs_before);
    ctx.record_error(source, kept_text(*kept));
    return true;
  }
  if (merge) {
    if (!ctx.report.merged_moves) ctx.report.merged_moves.emplace();
    ctx.report.merged_moves->push_back(destination);
  }
  return true;
}

namespace {

// A folder of a filtered move, entered: the destination folder it goes to stays on the folder
// stack (made on its first file) until its contents are done.
struct FolderMove {
  std::string source, destination;
  bool existed = false;
  bool top_level = false;
  std::optional<CaseClashMap> clashes;  // on a destination that folds case
};

// Puts the folder on the folder stack; false (the reason recorded) when its destination is no
// folder to move into.
bool enter_folder_move(TransferContext& ctx, FolderMove& folder) {
  auto dst = ctx.destination().stat(folder.destination, false, ctx.cancel());
  if (dst) {
    auto followed = ctx.destination().stat(folder.destination, true, ctx.cancel());
    if (!followed || !followed->is_dir || dst->is_symlink) {
      ctx.record_error(folder.destination, kTypeMismatchText);
      return false;
    }
    folder.existed = true;
  } else if (!is_not_found_class(dst.error())) {
    ctx.record_transfer_error(folder.destination, dst.error());
    return false;
  }
  ctx.folder_stack.push_back({folder.destination, folder.existed, false});
  if (ctx.destination().names_fold_case(folder.destination)) folder.clashes.emplace();
  return true;
}

// Takes the folder off the folder stack; a top-level folder the move made is reported.
void leave_folder_move(TransferContext& ctx, const FolderMove& folder) {
  const bool made = ctx.folder_stack.back().made;
  ctx.folder_stack.pop_back();
  if (!folder.existed && folder.top_level && made) {
    if (!ctx.report.made_dirs) ctx.report.made_dirs.emplace();
    ctx.report.made_dirs->push_back(folder.destination);
  }
}

}  // namespace

bool move_folder_filtered(TransferContext& ctx, std::string_view source,
                          std::string_view destination, bool rename_allowed, bool top_level) {
  std::vector<FolderMove> entered;  // innermost last
  entered.push_back({std::string(source), std::string(destination), false, top_level, {}});
  if (!enter_folder_move(ctx, entered.back())) return true;

  // One walk of the source tree: a folder is entered before its contents and left after them.
  bool stopped = false;
  fs::WalkOptions options;
  options.order = fs::WalkOrder::PreAndPost;
  options.on_error = [&](const fs::WalkError& e) {
    ctx.record_error(entered.back().source, "listing failed: " + e.error.message);
    return true;
  };
  auto visit = [&](const fs::WalkItem& item) {
    if (item.after_contents) {
      leave_folder_move(ctx, entered.back());
      entered.pop_back();
      return fs::WalkAction::Continue;
    }
    if (ctx.should_stop()) {
      stopped = true;
      return fs::WalkAction::Stop;
    }
    const FolderMove& folder = entered.back();
    const std::string_view name = item.name();
    if (!ctx.source_is_local()) {
      if (auto refusal = check_foreign_name(name)) {
        ctx.record_error(join_path(folder.source, name), *refusal);
        return fs::WalkAction::SkipFolder;
      }
    }
    if (folder.clashes) {
      if (auto clash = entered.back().clashes->check(name)) {
        ctx.record_error(join_path(folder.source, name), *clash);
        return fs::WalkAction::SkipFolder;
      }
    }
    std::string child_src = join_path(folder.source, name);
    std::string child_dst = join_path(folder.destination, name);
    const bool is_folder = item.kind == fs::WalkKind::Folder;
    if (ctx.excluded_by_filters(child_src, is_folder, item.meta.size))
      return fs::WalkAction::SkipFolder;
    if (is_folder) {
      FolderMove child{std::move(child_src), std::move(child_dst), false, false, {}};
      if (!enter_folder_move(ctx, child)) return fs::WalkAction::SkipFolder;
      entered.push_back(std::move(child));
      return fs::WalkAction::Continue;
    }
    if (move_item(ctx, child_src, child_dst, rename_allowed, false))
      return fs::WalkAction::Continue;
    stopped = true;
    return fs::WalkAction::Stop;
  };
  auto listing = fs::listing_walk_source(ctx.source(), ctx.options().progress.cancel);
  auto walked = fs::walk_with(*listing, source, options, visit, ctx.options().progress.cancel);
  // A stop leaves folders entered: each is left, innermost first.
  for (auto it = entered.rbegin(); it != entered.rend(); ++it) leave_folder_move(ctx, *it);
  if (!walked) {
    if (is_cancelled(walked.error())) {
      ctx.shared()->cancelled = true;
      ctx.stop = true;
      return false;
    }
    ctx.record_error(source, "listing failed: " + walked.error().message);
    return true;
  }
  return !stopped;
}

TransferReport move_items(fs::FileBackendPtr source_backend, std::span<const std::string> sources,
                          fs::FileBackendPtr destination_backend, std::string_view destination_folder,
                          RunOptions options) {
  // Every copy a move makes is on the disk before its source is removed.
  options.sync_every_file = true;
  TransferContext ctx(source_backend, destination_backend, std::move(options));
  ctx.shared()->files_total = sources.size();
  const bool rename_allowed =
      ctx.source().location_id() == ctx.destination().location_id() &&
      ctx.source_is_local() == ctx.destination_is_local() && ctx.source().capabilities().can_rename;
  std::optional<CaseClashMap> clashes;
  if (ctx.destination().names_fold_case(destination_folder)) clashes.emplace();

  for (const std::string& source : sources) {
    if (ctx.should_stop()) break;
    const std::string_view name = last_name(source);
    if (!top_level_name_fits(ctx, source, name, clashes)) continue;
    if (!move_item(ctx, source, join_path(destination_folder, name), rename_allowed, true)) break;
  }
  if (ctx.should_stop() && ctx.shared()->cancelled) ctx.report.cancelled = true;
  if (ctx.stop) ctx.report.cancelled = true;
  ctx.report_progress(true);
  if (ctx.shared()->outcome_unknown) ctx.report.outcome_unknown = true;
  ctx.report.server_copies = ctx.shared()->server_copies.load();
  return std::move(ctx.report);
}

}  // namespace tw::transfer
