/*
 * Sends a group of items to the recycle bin in one backend call, and handles them one by one when
 * that call fails. Both ways record into the same TransferContext: the report and the shared
 * files_done count. The two policy functions keep no state and pass on the fs layer's answer.
 */
#include "core/transfer/recycle_batch.h"

#include <fmt/format.h>

#include "core/fs/local_backend.h"
#include "core/transfer/delete_engine.h"
#include "core/transfer/small_ops.h"

namespace tw::transfer {

void recycle_items_batch(TransferContext& ctx, fs::FileBackend& backend,
                         std::span<const fs::RecycleItem> items) {
  if (items.empty()) return;
  if (items.size() == 1) {
    delete_one_item(ctx, backend, items.front().path, false);
    return;
  }
  ctx.current_name = std::string(last_name(items.front().path));
  if (backend.recycle_many(items, ctx.cancel())) {
    for (const auto& item : items) {
      ctx.report.pairs.emplace_back(item.path, std::string());
      ctx.shared()->files_done += 1;
    }
    ctx.report_progress(false);
    return;
  }
  // The call may have sent part of the items before it failed: those are gone from their place
  // now, and nothing confirms where they went.
  std::uint64_t vanished = 0;
  // Only a not-found answer counts as vanished; an item whose stat fails otherwise still goes to
  // delete_one_item. With three items of which one is gone, vanished becomes 1 and the other two
  // are deleted singly.
  for (const auto& item : items) {
    if (ctx.should_stop()) break;
    auto st = backend.stat(item.path, false, ctx.cancel());
    if (!st && is_not_found_class(st.error())) {
      vanished += 1;
      ctx.shared()->files_done += 1;
      continue;
    }
    delete_one_item(ctx, backend, item.path, false);
  }
  if (vanished > 0)
    ctx.report.warnings.push_back(fmt::format(
        "{} item(s) disappeared while the Recycle Bin call failed half way; they are probably in "
        "the Recycle Bin but this could not be confirmed (not added to the undo list)",
        vanished));
}

bool recycle_refused_on(platform::VolumeKind kind) { return fs::volume_kind_refuses_recycle(kind); }

bool recycle_bin_policy(fs::FileBackend& backend, std::string_view path) {
  fs::FolderOps* folders = backend.folder_ops();
  // A backend without folder operations refuses nothing here.
  return folders && folders->volume_refuses_recycle(path);
}

}  // namespace tw::transfer
