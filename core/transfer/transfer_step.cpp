#include "core/transfer/transfer_step.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/fs/walk.h"
#include "core/transfer/conflict.h"
#include "core/transfer/file_copy.h"
#include "core/vpath/names.h"
#include "core/vpath/unicase.h"

namespace tw::transfer {

namespace {

// Length of one character that starts at `s[i]` in bytes, and in UTF-16 units.
std::pair<std::size_t, std::size_t> char_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;
  return {len, len == 4 ? 2u : 1u};
}

// The name's length as the destination counts it.
std::size_t name_length(std::string_view s, bool bytes) {
  if (bytes) return s.size();
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [len, u] = char_at(s, i);
    units += u;
    i += len;
  }
  return units;
}

// The longest run of whole characters from the start of `s` that fits `budget`.
std::string_view cut_to(std::string_view s, std::size_t budget, bool bytes) {
  std::size_t used = 0, i = 0;
  while (i < s.size()) {
    auto [len, u] = char_at(s, i);
    const std::size_t cost = bytes ? len : u;
    if (used + cost > budget) break;
    used += cost;
    i += len;
  }
  return s.substr(0, i);
}

Expectation absent() { return {Expectation::Kind::MustBeAbsent, {}}; }

void worker_loop(WorkQueue& queue, std::shared_ptr<SharedState> shared, TransferContext* ctx,
                 FileCopyOptions options) {
  fs::FileBackendPtr src = ctx->source_ptr();
  fs::FileBackendPtr dst = ctx->destination_ptr();
  const CancelToken cancel = ctx->options().progress.cancel;
  while (auto item = queue.pop()) {
    if (cancel.cancelled()) shared->cancelled = true;
    if (!shared->cancelled) {
      shared->set_worker_name(std::string(last_name(item->source)));
      options.dest_dir = std::move(item->dest_dir);
      auto copied = copy_file_data(*src, item->source, *dst, item->destination, item->expect,
                                   options, [&](std::uint64_t bytes) {
                                     shared->bytes_done += bytes;
                                     if (cancel.cancelled()) shared->cancelled = true;
                                     return !shared->cancelled.load();
                                   });
      if (!copied) {
        shared->add_error(fmt::format("{}: {}", item->source, copied.error().message));
        if (is_outcome_unknown(copied.error())) shared->outcome_unknown = true;
      } else if (!copied->stopped) {
        options.dest_dir.reset();
        if (copied->warning) shared->add_warning(fmt::format("{}: {}", item->source, *copied->warning));
        if (copied->source) shared->add_source_stamp(std::move(*copied->source));
        if (copied->on_server) shared->server_copies += 1;
        shared->files_done += 1;
      }
    }
    shared->finish_work();
  }
}

FileCopyOptions copy_options(TransferContext& ctx) {
  return {ctx.local_to_local(),
          ctx.options().sync_every_file,
          nullptr,
          ctx.folder_run.get(),
          ctx.session,
          ctx.cancel(),
          ctx.options().on_server};
}

// Queued files hold their folder's handle; a tree of many small folders must not run the
// process out of descriptors.
constexpr std::size_t kMaxOpenFolders = 512;

// The handle of a local destination folder the walk holds already: the folder it is in, or the
// innermost folder of a filtered walk once made.
std::optional<DirRef> held_folder(TransferContext& ctx, std::string_view folder) {
  if (!ctx.folder_stack.empty() && ctx.folder_stack.back().dir &&
      same_path(ctx.folder_stack.back().path, folder))
    return ctx.folder_stack.back().dir;
  if (!ctx.open_dirs.empty() && same_path(ctx.open_dirs.back().first, folder))
    return ctx.open_dirs.back().second;
  return std::nullopt;
}

// A folder outside the walk (the one a run copies into): opened by its path.
Result<DirRef> outer_folder(TransferContext& ctx, std::string_view folder) {
  if (auto held = held_folder(ctx, folder)) return *held;
  return ctx.destination_folders()->open_folder(folder);
}

// The handle of an entry of the folder stack that is made, opened from its parent's handle.
Result<DirRef> stack_folder(TransferContext& ctx, std::size_t i) {
  PendingFolder& entry = ctx.folder_stack[i];
  if (entry.dir) return entry.dir;
  DirRef parent = i > 0 ? TW_TRY(stack_folder(ctx, i - 1))
                        : TW_TRY(outer_folder(ctx, parent_path(entry.path)));
  entry.dir = TW_TRY(ctx.destination_folders()->enter_folder(*parent, last_name(entry.path),
                                                             fs::FolderMake::OpenOnly));
  return entry.dir;
}

// The handle of the local destination folder `folder`, which exists.
Result<DirRef> dest_folder(TransferContext& ctx, std::string_view folder) {
  if (auto held = held_folder(ctx, folder)) return *held;
  if (!ctx.folder_stack.empty() && ctx.folder_stack.back().made &&
      same_path(ctx.folder_stack.back().path, folder))
    return stack_folder(ctx, ctx.folder_stack.size() - 1);
  return ctx.destination_folders()->open_folder(folder);
}

// Waits while the queue holds on to too many folder handles; the workers free them.
void hold_back_for_handles(TransferContext& ctx) {
  if (!ctx.queue) return;
  while (DirHandle::open_count() >= kMaxOpenFolders && ctx.shared()->pending_work.load() > 0 &&
         !ctx.should_stop())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

std::optional<std::string> check_foreign_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::string("名稱不能用在本機: ") + std::string(name);
  if (auto refusal = vpath::check_file_name(name)) return std::string(*refusal);
  return std::nullopt;
}

std::optional<std::string> CaseClashMap::check(std::string_view name) {
  std::string folded = vpath::unicode_lower(vpath::unicode_upper(name));
  auto [it, inserted] = names_.emplace(std::move(folded), std::string(name));
  if (inserted || it->second == name) return std::nullopt;
  return fmt::format(
      "\"{}\" and \"{}\" have the same name on a case-insensitive destination: not copied (it "
      "would replace the other one)",
      it->second, name);
}

unsigned transfer_worker_count(TransferContext& ctx, std::string_view source,
                               std::string_view destination) {
  if (ctx.options().workers) return std::max(1u, *ctx.options().workers);
  auto side = [](fs::FileBackend& b, std::string_view path) -> unsigned {
    if (b.is_network_path(path)) return 4;
    if (b.seek_penalty(path) == fs::Tristate::Yes) return 2;
    return 8;
  };
  return std::min(side(ctx.source(), source), side(ctx.destination(), destination));
}

Result<std::string> fit_long_name(TransferContext& ctx, std::string_view destination) {
  // The local file system limits a name to 255 bytes; the remote ones are counted as Windows
  // counts, in UTF-16 units.
  const bool bytes = ctx.destination_is_local();
  std::string_view name = last_name(destination);
  if (name_length(name, bytes) <= 255) return std::string(destination);
  std::string_view ext;
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0 &&
                                  name_length(name.substr(dot), false) < 33)
    ext = name.substr(dot);
  std::string_view stem_full = name.substr(0, name.size() - ext.size());
  const std::string parent = parent_path(destination);
  for (int n = 1; n <= 99999; ++n) {
    const std::string suffix = fmt::format("~{}", n);
    const std::ptrdiff_t budget = 255 - std::ptrdiff_t(name_length(ext, bytes)) -
                                  std::ptrdiff_t(name_length(suffix, bytes));
    std::string_view stem = cut_to(stem_full, std::size_t(std::max<std::ptrdiff_t>(budget, 0)), bytes);
    std::string candidate = join_path(parent, fmt::format("{}{}{}", stem, suffix, ext));
    auto st = ctx.destination().stat(candidate, false, ctx.cancel());
    if (st) continue;
    if (!is_not_found_class(st.error())) return std::unexpected(st.error());
    bool handed_out = false;
    for (const auto& [from, to] : ctx.report.shortened)
      if (same_path(to, candidate)) handed_out = true;
    if (handed_out) continue;
    ctx.report.shortened.emplace_back(std::string(destination), candidate);
    return candidate;
  }
  return std::string(destination);
}

Result<void> create_pending_folders(TransferContext& ctx) {
  for (std::size_t i = 0; i < ctx.folder_stack.size(); ++i) {
    PendingFolder& entry = ctx.folder_stack[i];
    if (entry.made) continue;
    if (ctx.destination_is_local()) {
      // Each folder is made in its parent's handle, never through a link put in its place.
      DirRef parent;
      if (i > 0) {
        parent = TW_TRY(stack_folder(ctx, i - 1));
      } else {
        TW_TRY(ctx.destination().create_dir(parent_path(entry.path), ctx.cancel()));
        parent = TW_TRY(outer_folder(ctx, parent_path(entry.path)));
      }
      entry.dir = TW_TRY(ctx.destination_folders()->enter_folder(
          *parent, last_name(entry.path),
          entry.fresh_top ? fs::FolderMake::MustBeNew : fs::FolderMake::MayExist));
      if (entry.fresh_top) ctx.top_created = entry.path;
    } else {
      TW_TRY(ctx.create_destination_dir(entry.path));
    }
    entry.made = true;
  }
  return {};
}

Result<CopyStep> copy_file_item(TransferContext& ctx, std::string_view source,
                                std::string_view destination, const Expectation& expect,
                                DirRef dest_dir) {
  ctx.current_name = std::string(last_name(source));
  auto shared = ctx.shared();
  FileCopyOptions options = copy_options(ctx);
  options.dest_dir = std::move(dest_dir);
  auto copied = TW_TRY(copy_file_data(ctx.source(), source, ctx.destination(), destination,
                                      expect, options, [&](std::uint64_t bytes) {
                                        shared->bytes_done += bytes;
                                        ctx.report_progress(false);
                                        return !ctx.should_stop();
                                      }));
  if (copied.stopped) return CopyStep::Stopped;
  if (copied.warning) ctx.report.warnings.push_back(fmt::format("{}: {}", source, *copied.warning));
  if (copied.source) shared->add_source_stamp(std::move(*copied.source));
  if (copied.on_server) shared->server_copies += 1;
  shared->files_done += 1;
  ctx.report_progress(false);
  return CopyStep::Done;
}

namespace {

// What the first visit of a folder did, for the visit after its contents.
struct FolderCopy {
  std::string source, destination;
  fs::ItemMeta src;
  bool top_level = false;
  bool made = false;  // the destination folder is made (a filtered walk makes it on its first file)
  DirRef made_dir;
  // Where the walk holds the destination folder while its contents are copied.
  enum class Held : std::uint8_t { None, Stack, OpenDir } held = Held::None;
  std::optional<CaseClashMap> clashes;  // on a destination that folds case
  bool listing_failed = false;
};

enum class ItemStep : std::uint8_t {
  Next,   // the item is done (copied, queued, skipped or its failure recorded)
  Enter,  // a folder: copy its contents, then `finish_folder`
  Stop,   // the run must stop
};

// Settles one item: a file is copied or queued, a folder made (or put on the stack of folders a
// filtered walk makes on its first file) and handed back to be entered.
ItemStep begin_item(TransferContext& ctx, std::string_view source, std::string_view destination_in,
                    bool top_level, const std::optional<fs::ItemMeta>& source_stat,
                    FolderCopy& folder) {
  if (ctx.should_stop()) return ItemStep::Stop;
  fs::ItemMeta src;
  if (source_stat) {
    src = *source_stat;
  } else {
    auto st = ctx.source().stat(source, false, ctx.cancel());
    if (!st) {
      ctx.record_transfer_error(source, st.error());
      return ItemStep::Next;
    }
    src = *st;
  }
  const bool is_folder = src.is_dir && !src.is_symlink;
  if (ctx.excluded_by_filters(source, is_folder, src.size)) return ItemStep::Next;
  if (src.is_symlink && !ctx.local_to_local()) {
    // Following it would copy whatever it points to (a key file, a whole other tree).
    ctx.record_error(source, "symbolic link not copied: links are copied only between local folders");
    return ItemStep::Next;
  }

  std::string destination(destination_in);
  bool fresh = false;
  bool path_changed = false;
  std::optional<platform::FileStamp> kept_stamp;
  // A local destination is looked at as it is (a link is a link, not the folder it names),
  // through the handle of its folder where the walk holds one.
  bool local_dst_is_folder = false;
  const std::optional<DirRef> held_parent =
      ctx.destination_is_local() ? held_folder(ctx, parent_path(destination)) : std::nullopt;
  if (held_parent && (*held_parent)->made_by_run()) {
    // A folder this run made holds only what the run put there; anything that appears meanwhile
    // is refused when the copy takes its name.
    fresh = true;
  } else if (ctx.destination_is_local()) {
    auto st = held_parent
                  ? ctx.destination_folders()->stat_in(**held_parent, last_name(destination))
                  : ctx.destination_folders()->stat_item(destination);
    if (!st) {
      if (!is_not_found_class(st.error())) {
        ctx.record_transfer_error(destination, st.error());
        return ItemStep::Next;
      }
      fresh = true;
    } else {
      local_dst_is_folder = st->is_dir();
      if (!is_folder) kept_stamp = platform::stamp_of(*st);
    }
  } else {
    auto st = ctx.destination().stat(destination, false, ctx.cancel());
    if (!st) {
      if (!is_not_found_class(st.error())) {
        ctx.record_transfer_error(destination, st.error());
        return ItemStep::Next;
      }
      fresh = true;
    }
  }

  if (!fresh) {
    bool dst_is_folder = local_dst_is_folder;
    if (!ctx.destination_is_local()) {
      auto dst_follow = ctx.destination().stat(destination, true, ctx.cancel());
      if (dst_follow) {
        dst_is_folder = dst_follow->is_dir;
      } else if (!is_not_found_class(dst_follow.error())) {
        ctx.record_transfer_error(destination, dst_follow.error());
        return ItemStep::Next;
      }
    }
    auto unique = [&]() -> bool {
      auto free = create_unique_named(ctx.destination(), destination, ctx.cancel());
      if (!free) {
        ctx.record_transfer_error(destination, free.error());
        return false;
      }
      destination = *free;
      path_changed = true;
      return true;
    };
    if (top_level && ctx.policy == Policy::Rename) {
      if (!unique()) return ItemStep::Next;
    } else if (!(is_folder && dst_is_folder)) {
      const bool asking = ctx.policy == Policy::Ask;
      Decision d = decide_conflict(ctx, source, is_folder, destination, dst_is_folder);
      auto type_ok = [&] {
        if (is_folder == dst_is_folder) return true;
        ctx.record_error(destination, kTypeMismatchText);
        return false;
      };
      auto skip = [&] {
        ctx.report.skipped += 1;
        if (!is_folder) ctx.count_skipped_file(src.size);
      };
      auto unchanged_after_question = [&] {
        // The user saw one file; a different one is not replaced on that answer.
        if (!asking || !kept_stamp) return true;
        auto now = ctx.destination_folders()->stat_item(destination);
        if (now && platform::stamp_of(*now) == *kept_stamp) return true;
        ctx.record_error(destination, kChangedWhileAskingText);
        return false;
      };
      switch (d.kind) {
        case Decision::Kind::Cancel:
          return ItemStep::Stop;
        case Decision::Kind::Skip:
          skip();
          return ItemStep::Next;
        case Decision::Kind::Overwrite:
          if (!type_ok() || !unchanged_after_question()) return ItemStep::Next;
          break;
        case Decision::Kind::OverwriteIfNewer: {
          if (!type_ok() || !unchanged_after_question()) return ItemStep::Next;
          auto dst_time = modified_time_of(ctx.destination(), destination, ctx.cancel());
          if (!dst_time) {
            ctx.record_transfer_error(destination, dst_time.error());
            return ItemStep::Next;
          }
          if (!time_newer_than(src.modified, *dst_time, coarser_time_precision(ctx))) {
            skip();
            return ItemStep::Next;
          }
          break;
        }
        case Decision::Kind::AutoRename:
          if (!unique()) return ItemStep::Next;
          break;
        case Decision::Kind::RenameTo:
          destination = d.path;
          path_changed = true;
          break;
      }
    }
  }

  {
    auto fitted = fit_long_name(ctx, destination);
    if (!fitted) {
      ctx.record_transfer_error(destination, fitted.error());
      return ItemStep::Next;
    }
    if (*fitted != destination) {
      destination = *fitted;
      path_changed = true;
    }
  }

  Expectation expect;
  if (ctx.destination_is_local()) {
    if (fresh || path_changed)
      expect = absent();
    else if (kept_stamp)
      expect = {Expectation::Kind::Stamp, *kept_stamp};
  }
  const bool fresh_top = ctx.destination_is_local() && top_level && (fresh || path_changed);

  const bool local_dst = ctx.destination_is_local();
  if (is_folder) {
    folder.source = std::string(source);
    folder.destination = destination;
    folder.src = src;
    folder.top_level = top_level;
    if (ctx.options().filter) {
      ctx.folder_stack.push_back({destination, false, fresh_top, nullptr});
      folder.held = FolderCopy::Held::Stack;
    } else if (local_dst) {
      hold_back_for_handles(ctx);
      Result<DirRef> dir = [&]() -> Result<DirRef> {
        if (fresh_top) TW_TRY(ctx.destination().create_dir(parent_path(destination), ctx.cancel()));
        DirRef parent =
            held_parent ? *held_parent : TW_TRY(outer_folder(ctx, parent_path(destination)));
        return ctx.destination_folders()->enter_folder(
            *parent, last_name(destination),
            fresh_top ? fs::FolderMake::MustBeNew : fs::FolderMake::MayExist);
      }();
      if (!dir) {
        ctx.record_transfer_error(destination, dir.error());
        return ItemStep::Next;
      }
      if (fresh_top) ctx.top_created = destination;
      folder.made = true;
      folder.made_dir = *dir;
      ctx.open_dirs.emplace_back(destination, std::move(*dir));
      folder.held = FolderCopy::Held::OpenDir;
    } else {
      if (auto mk = ctx.create_destination_dir(destination); !mk) {
        ctx.record_transfer_error(destination, mk.error());
        return ItemStep::Next;
      }
      folder.made = true;
    }
    if (ctx.destination().names_fold_case(destination)) folder.clashes.emplace();
    return ItemStep::Enter;
  } else {
    if (auto made = create_pending_folders(ctx); !made) {
      ctx.record_transfer_error(destination, made.error());
      return ItemStep::Next;
    }
    DirRef dest_dir;
    if (local_dst) {
      auto dir = dest_folder(ctx, parent_path(destination));
      if (!dir) {
        ctx.record_transfer_error(destination, dir.error());
        return ItemStep::Next;
      }
      dest_dir = std::move(*dir);
    }
    if (!ctx.queue || src.is_symlink) {
      // Links are made on the spot; they have no data to hand to a worker.
      if (top_level && expect.kind == Expectation::Kind::MustBeAbsent && local_dst)
        ctx.top_created = destination;
      auto copied = copy_file_item(ctx, source, destination, expect, std::move(dest_dir));
      if (!copied) {
        if (top_level) ctx.top_created.reset();
        ctx.record_transfer_error(source, copied.error());
      } else if (*copied == CopyStep::Stopped) {
        return ItemStep::Stop;
      }
    } else {
      if (top_level && expect.kind == Expectation::Kind::MustBeAbsent) ctx.top_created = destination;
      ctx.shared()->pending_work += 1;
      if (!ctx.queue->push({std::string(source), destination, expect, std::move(dest_dir)}))
        ctx.shared()->pending_work -= 1;
      ctx.report_progress(false);
    }
  }
  if (top_level) ctx.report.pairs.emplace_back(std::string(source), destination);
  return ItemStep::Next;
}

// Lets go of the destination folder the walk held for `folder`.
void leave_folder(TransferContext& ctx, FolderCopy& folder) {
  if (folder.held == FolderCopy::Held::Stack) {
    folder.made = ctx.folder_stack.back().made;
    folder.made_dir = ctx.folder_stack.back().dir;
    ctx.folder_stack.pop_back();
  } else if (folder.held == FolderCopy::Held::OpenDir) {
    ctx.open_dirs.pop_back();
  }
  folder.held = FolderCopy::Held::None;
}

// After a folder's contents: its destination's times (and, locally, permissions) once the walk
// went through it whole. False when the run must stop.
bool finish_folder(TransferContext& ctx, FolderCopy& folder, FolderWalk walked) {
  leave_folder(ctx, folder);
  if (walked == FolderWalk::Stopped) return false;
  const bool local_dst = ctx.destination_is_local();
  const fs::ItemMeta& src = folder.src;
  const std::string& destination = folder.destination;
  if (walked == FolderWalk::Done && folder.made && local_dst && folder.made_dir) {
    LocalFolderMeta meta{destination, folder.made_dir->dev(), folder.made_dir->ino(), std::nullopt,
                         std::nullopt};
    if (ctx.local_to_local()) {
      if (auto st = ctx.source_folders()->stat_item(folder.source); st) {
        meta.mode = st->mode;
        meta.modified = st->mtime;
      }
    } else if (src.modified) {
      meta.modified = platform::from_filetime(*src.modified);
    }
    folder.made_dir.reset();
    if (ctx.queue)
      ctx.deferred_folder_meta.push_back(std::move(meta));
    else
      (void)ctx.destination_folders()->set_folder_meta(meta);
  } else if (walked == FolderWalk::Done && folder.made && src.modified && !local_dst) {
    if (ctx.queue) {
      ctx.deferred_folder_times.emplace_back(destination, *src.modified);
    } else {
      (void)ctx.destination().set_modified(destination, *src.modified, ctx.cancel());
    }
  }
  if (folder.top_level) ctx.report.pairs.emplace_back(folder.source, destination);
  return true;
}

// Copies everything below the folder `top` in one walk of the source: each folder is settled
// and made on its first visit and finished on its visit after its contents. The source is read
// through its listings, as a copy of a single folder would read it.
FolderWalk copy_folder_contents(TransferContext& ctx, FolderCopy& top) {
  std::vector<FolderCopy> inner;  // the folders entered below `top`, innermost last
  auto current = [&]() -> FolderCopy& { return inner.empty() ? top : inner.back(); };
  bool stopped = false;
  fs::WalkOptions options;
  options.order = fs::WalkOrder::PreAndPost;
  options.on_error = [&](const fs::WalkError& e) {
    FolderCopy& folder = current();
    if (e.stage == fs::WalkErrorStage::Open) {
      // The folder just entered could not be listed: it gets no times of its source.
      folder.listing_failed = true;
      ctx.record_transfer_error(folder.source, e.error);
    } else {
      ctx.record_error(folder.source, "listing failed: " + e.error.message);
    }
    return true;
  };
  auto visit = [&](const fs::WalkItem& entry) {
    if (entry.after_contents) {
      FolderCopy done = std::move(inner.back());
      inner.pop_back();
      if (finish_folder(ctx, done,
                        done.listing_failed ? FolderWalk::ListingFailed : FolderWalk::Done))
        return fs::WalkAction::Continue;
      stopped = true;
      return fs::WalkAction::Stop;
    }
    FolderCopy& folder = current();
    const std::string_view name = entry.name();
    std::string source = join_path(folder.source, name);
    if (!ctx.source_is_local()) {
      if (auto refusal = check_foreign_name(name)) {
        ctx.record_error(source, *refusal);
        return fs::WalkAction::SkipFolder;
      }
    }
    if (folder.clashes) {
      if (auto clash = folder.clashes->check(name)) {
        ctx.record_error(source, *clash);
        return fs::WalkAction::SkipFolder;
      }
    }
    // The listing's own metadata (the entry itself, links not followed) saves a second stat.
    std::optional<fs::ItemMeta> listed;
    if (entry.meta.size_known) listed = entry.meta;
    FolderCopy child;
    switch (begin_item(ctx, source, join_path(folder.destination, name), false, listed, child)) {
      case ItemStep::Next:
        return fs::WalkAction::SkipFolder;
      case ItemStep::Stop:
        stopped = true;
        return fs::WalkAction::Stop;
      case ItemStep::Enter:
        break;
    }
    if (entry.kind != fs::WalkKind::Folder) {
      // The listing did not call it a folder, its own look did: its contents are walked apart.
      if (finish_folder(ctx, child, copy_folder_contents(ctx, child)))
        return fs::WalkAction::Continue;
      stopped = true;
      return fs::WalkAction::Stop;
    }
    inner.push_back(std::move(child));
    return fs::WalkAction::Continue;
  };
  auto source = fs::listing_walk_source(ctx.source(), ctx.cancel());
  auto walked = fs::walk_with(*source, top.source, options, visit, ctx.cancel());
  // A stop leaves the folders still entered: each lets go of what it held, innermost first.
  for (auto it = inner.rbegin(); it != inner.rend(); ++it) leave_folder(ctx, *it);
  if (!walked) {
    if (is_cancelled(walked.error())) {
      ctx.shared()->cancelled = true;
      ctx.stop = true;
      ctx.report.cancelled = true;
      return FolderWalk::Stopped;
    }
    ctx.record_transfer_error(top.source, walked.error());
    return FolderWalk::ListingFailed;
  }
  return stopped ? FolderWalk::Stopped : FolderWalk::Done;
}

}  // namespace

bool transfer_item(TransferContext& ctx, std::string_view source, std::string_view destination,
                   bool top_level, const std::optional<fs::ItemMeta>& source_stat) {
  FolderCopy folder;
  switch (begin_item(ctx, source, destination, top_level, source_stat, folder)) {
    case ItemStep::Next:
      return true;
    case ItemStep::Stop:
      return false;
    case ItemStep::Enter:
      break;
  }
  return finish_folder(ctx, folder, copy_folder_contents(ctx, folder));
}

bool run_transfer_workers(TransferContext& ctx, std::string_view source,
                          std::string_view destination) {
  ctx.top_created.reset();
  const std::size_t pairs_before = ctx.report.pairs.size();
  const std::size_t errors_before = ctx.report.errors.size();
  auto shared = ctx.shared();

  WorkQueue queue;
  ctx.queue = &queue;
  std::vector<std::jthread> workers;
  const unsigned count = transfer_worker_count(ctx, source, destination);
  for (unsigned i = 0; i < count; ++i)
    workers.emplace_back(worker_loop, std::ref(queue), shared, &ctx, copy_options(ctx));

  bool result = transfer_item(ctx, source, destination, true);

  // The progress goes on while the workers finish; the last file ends the wait at once.
  while (!ctx.should_stop() && !shared->wait_for_work(std::chrono::milliseconds(30)))
    ctx.report_progress(false);
  queue.close();
  workers.clear();  // joins
  ctx.queue = nullptr;

  for (auto& e : shared->take_errors()) ctx.report.errors.push_back(std::move(e));
  for (auto& w : shared->take_warnings()) ctx.report.warnings.push_back(std::move(w));
  if (shared->outcome_unknown) ctx.report.outcome_unknown = true;

  // Folder times last: writing the files into a folder moves its time.
  for (auto it = ctx.deferred_folder_times.rbegin(); it != ctx.deferred_folder_times.rend(); ++it)
    (void)ctx.destination().set_modified(it->first, it->second, ctx.cancel());
  ctx.deferred_folder_times.clear();
  for (auto it = ctx.deferred_folder_meta.rbegin(); it != ctx.deferred_folder_meta.rend(); ++it)
    (void)ctx.destination_folders()->set_folder_meta(*it);
  ctx.deferred_folder_meta.clear();

  if (shared->cancelled) {
    ctx.stop = true;
    result = false;
  }
  const bool new_errors = ctx.report.errors.size() > errors_before;
  if (new_errors) {
    ctx.top_created.reset();
    ctx.report.pairs.resize(pairs_before);
  } else {
    // A stopped item stays half done at the destination; the undo record needs it as well.
    const bool made = ctx.top_created.has_value();
    if (ctx.options().recorder && ctx.report.pairs.size() > pairs_before) {
      const auto& [from, to] = ctx.report.pairs.back();
      ctx.options().recorder->copied(from, to, made);
    }
    if (made && result)
      ctx.report.created.push_back(*std::exchange(ctx.top_created, std::nullopt));
  }
  ctx.report_progress(true);
  return result;
}

bool top_level_name_fits(TransferContext& ctx, std::string_view source, std::string_view name,
                         std::optional<CaseClashMap>& clashes) {
  if (name.empty()) return false;
  if (name == "." || name == "..") {
    ctx.record_error(source, "名稱不能用在本機: " + std::string(name));
    return false;
  }
  if (!ctx.source_is_local()) {
    if (auto refusal = check_foreign_name(name)) {
      ctx.record_error(source, *refusal);
      return false;
    }
  }
  if (clashes) {
    if (auto clash = clashes->check(name)) {
      ctx.record_error(source, *clash);
      return false;
    }
  }
  return true;
}

}  // namespace tw::transfer
