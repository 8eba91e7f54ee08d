/*
 * Runs a whole copy on the calling thread while a second thread counts the sources for the
 * progress totals. copy_items opens the destination's update session, then takes the top-level
 * items one by one through checks on name, destination and source before run_transfer_workers
 * copies them. A failed check skips that item, while a false from run_transfer_workers ends the
 * loop. The end has a fixed order: settle the cancelled flag, join the counter, commit or abort
 * the session, send the last progress record and fold the shared results into the report.
 */
#include "core/transfer/copy_engine.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/fs/walk.h"
#include "core/transfer/conflict.h"
#include "core/transfer/transfer_step.h"

namespace tw::transfer {

namespace {

// Compares whole names, so "/a/bc" is not under "/a/b". A path counts as under itself, and a root,
// having no names, holds every path.
bool is_under(std::string_view inner, std::string_view outer) {
  auto split = [](std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      if (j > i) out.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  auto a = split(inner), b = split(outer);
  if (a.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Runs on its own thread and touches the run only through the atomics in `shared`, so the totals
// grow while files are already being copied. A source whose stat fails adds nothing.
void count_sources(std::shared_ptr<SharedState> shared, fs::FileBackendPtr backend,
                   std::vector<std::string> sources, CancelToken cancel) {
  for (const auto& source : sources) {
    if (shared->cancelled) break;
    shared->scans_running += 1;
    // A file (or a link to one) counts itself; a folder, what the walk finds below it: links,
    // mount points and other items count as files without bytes, as a copy takes them.
    auto top = backend->stat(source, true, cancel);
    if (top && !top->is_dir) {
      shared->files_total += 1;
      shared->bytes_total += top->size;
    } else if (top) {
      fs::WalkOptions options;
      // The stat above followed a link, so a link to a folder gets here and its target has to be
      // walked.
      options.follow_root_link = true;
      std::uint64_t seen = 0;
      (void)fs::walk(
          {backend, source}, options,
          [&](const fs::WalkItem& item) {
            if (++seen % 256 == 0 && shared->cancelled) return fs::WalkAction::Stop;
            if (item.kind != fs::WalkKind::Folder) {
              shared->files_total += 1;
              if (item.kind != fs::WalkKind::Link && item.kind != fs::WalkKind::MountPoint)
                shared->bytes_total += item.meta.size;
            }
            return fs::WalkAction::Continue;
          },
          cancel);
    }
    if (cancel.cancelled()) shared->cancelled = true;
    shared->scans_running -= 1;
  }
}

// Looks at the parent, as the destination itself may not exist yet. Copying /a/b into /a/b/c gives
// the destination /a/b/c/b with the parent /a/b/c, which is inside. Copying it into /a gives the
// parent /a, which is not, so a copy next to itself can still go ahead under a new name. A path
// that cannot be made canonical gives false.
bool path_is_inside(fs::FileBackend& source_backend, std::string_view source,
                    fs::FileBackend& destination_backend, std::string_view destination,
                    const CancelToken& cancel) {
  if (source_backend.location_id() != destination_backend.location_id()) return false;
  if (source_backend.capabilities().is_local_fs != destination_backend.capabilities().is_local_fs)
    return false;
  std::string parent = parent_path(destination);
  if (parent == ".") parent = std::string(destination);
  auto src = source_backend.canonicalize(source, cancel);
  auto dst = destination_backend.canonicalize(parent, cancel);
  if (!src || !dst) return false;
  return is_under(*dst, *src);
}

// Must run after `report.cancelled` is settled, since nothing is recorded without it. A local run
// names the top item it made, if that is a folder; elsewhere an item counts only if its name was
// free before the copy and something is there now.
void record_interrupted(TransferContext& ctx, std::string_view destination, bool was_absent) {
  std::optional<std::string> candidate;
  if (ctx.destination_is_local()) {
    // Taken out even when nothing gets recorded, so a later call cannot report it again.
    auto top = std::exchange(ctx.top_created, std::nullopt);
    if (!top) return;
    auto st = ctx.destination_folders()->stat_item(*top);
    if (st && st->is_dir()) candidate = *top;
  } else if (was_absent && ctx.report.cancelled) {
    // Asked after the run's token was raised, so under one that is not: a server would answer
    // the raised one with a cancel instead of what is there.
    if (ctx.destination().stat(destination, false, CancelToken()))
      candidate = std::string(destination);
  }
  if (!candidate || !ctx.report.cancelled) return;
  for (const auto& known : ctx.report.interrupted)
    if (same_path(known, *candidate)) return;
  ctx.report.interrupted.push_back(*candidate);
}

namespace {

// Lands the run's session: aborted after a cancel, else committed; a failed commit is one error.
void finish_session(TransferContext& ctx, fs::UpdateSession& session,
                    std::string_view destination_folder, const CancelToken& cancel) {
  // Cleared first, so create_destination_dir no longer reaches a session that is being closed.
  ctx.session = nullptr;
  if (ctx.report.cancelled) {
    session.abort();
    return;
  }
  auto committed = session.commit(cancel);
  if (committed) return;
  session.abort();
  if (is_cancelled(committed.error()))
    ctx.report.cancelled = true;
  else
    ctx.record_transfer_error(destination_folder, committed.error());
  // A batch that did not land left nothing at the destination.
  if (ctx.destination().capabilities().batch_update) {
    ctx.report.pairs.clear();
    ctx.report.created.clear();
  }
}

}  // namespace

TransferReport copy_items(fs::FileBackendPtr source_backend, std::span<const CopySource> sources,
                          fs::FileBackendPtr destination_backend, std::string_view destination_folder,
                          RunOptions options) {
  TransferContext ctx(source_backend, destination_backend, std::move(options));
  ctx.report_progress(true);
  const CancelToken cancel = ctx.options().progress.cancel;

  auto session = ctx.destination().begin_update(cancel);
  if (!session) {
    if (is_cancelled(session.error()))
      ctx.report.cancelled = true;
    else
      ctx.record_transfer_error(destination_folder, session.error());
    ctx.report_progress(true);
    return std::move(ctx.report);
  }
  ctx.session = session->get();

  std::vector<std::string> paths;
  for (const CopySource& s : sources) paths.push_back(s.path);
  std::jthread counter(count_sources, ctx.shared(), source_backend, std::move(paths), cancel);

  std::optional<CaseClashMap> clashes;
  if (ctx.destination().names_fold_case(destination_folder)) clashes.emplace();
  const Policy run_policy = ctx.policy;

  for (const CopySource& item : sources) {
    if (ctx.should_stop()) break;
    const std::string& source = item.path;
    const std::string_view name = item.name.empty() ? last_name(source) : item.name;
    if (!top_level_name_fits(ctx, source, name, clashes)) continue;
    const std::string destination = join_path(destination_folder, name);

    auto dst = ctx.destination().stat(destination, false, ctx.cancel());
    // A stat that failed for another reason does not prove the name free: a must_be_new item is
    // then refused with that error's text.
    const bool was_absent = !dst && is_not_found_class(dst.error());
    if (item.must_be_new && !was_absent) {
      ctx.record_error(destination, dst ? kNameTakenText : std::string_view(dst.error().message));
      continue;
    }

    auto st = ctx.source().stat(source, true, ctx.cancel());
    // A missing source goes on to run_transfer_workers; other failures end this item only.
    if (!st && !is_not_found_class(st.error())) {
      ctx.record_transfer_error(source, st.error());
      continue;
    }
    if (st && st->is_dir &&
        path_is_inside(ctx.source(), source, ctx.destination(), destination, ctx.cancel())) {
      ctx.record_error(source, kIntoItselfText);
      continue;
    }
    // A copy into the folder that already holds the item gets a new name, whatever the policy.
    const bool onto_itself =
        ctx.source().location_id() == ctx.destination().location_id() &&
        ctx.source_is_local() == ctx.destination_is_local() && same_path(destination, source);
    if (onto_itself) ctx.policy = Policy::Rename;

    const bool go_on = run_transfer_workers(ctx, source, destination);
    // An answer during this source may have changed the policy for the rest of the run; the
    // override for a copy onto itself lasts this source only.
    if (onto_itself && ctx.policy == Policy::Rename) ctx.policy = run_policy;
    if (!go_on) {
      // The workers' cancel has to be in the report before record_interrupted reads it.
      ctx.report.cancelled = ctx.report.cancelled || ctx.shared()->cancelled.load();
      record_interrupted(ctx, destination, was_absent);
      break;
    }
  }
  // finish_session chooses between commit and abort by this flag, so it is set first.
  if (ctx.should_stop()) ctx.report.cancelled = true;
  // After the join no scan is running and the totals are final for the last progress record.
  counter.join();
  finish_session(ctx, **session, destination_folder, cancel);
  ctx.report_progress(true);
  if (ctx.shared()->outcome_unknown) ctx.report.outcome_unknown = true;
  ctx.report.server_copies = ctx.shared()->server_copies.load();
  return std::move(ctx.report);
}

// Plain paths become items that keep their own last name and may meet an existing destination.
TransferReport copy_items(fs::FileBackendPtr source_backend, std::span<const std::string> sources,
                          fs::FileBackendPtr destination_backend, std::string_view destination_folder,
                          RunOptions options) {
  std::vector<CopySource> items;
  items.reserve(sources.size());
  for (const std::string& s : sources) items.push_back({s, {}, false});
  return copy_items(std::move(source_backend), items, std::move(destination_backend),
                    destination_folder, std::move(options));
}

}  // namespace tw::transfer
