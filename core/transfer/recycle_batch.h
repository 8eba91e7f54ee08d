#pragma once
// The two pieces of the delete path that concern the recycle bin: sending several items in one
// call of the backend (with a per-item fallback when that call fails), and the policy that tells
// which local items the recycle bin must not take.

#include <span>
#include <string_view>

#include "core/fs/backend.h"
#include "core/transfer/context.h"
#include "platform/mounts.h"

namespace tw::transfer {

// Sends the items to the recycle bin and records the outcome in the context: a pair (path, "")
// for each item that went; when the batch call fails, every item still there goes through the
// per-item delete, and items that vanished meanwhile are counted in a warning (no pair: they are
// probably in the recycle bin, but that cannot be confirmed).
void recycle_items_batch(TransferContext& ctx, fs::FileBackend& backend,
                         std::span<const fs::RecycleItem> items);

// True when the item at this path of a local backend must not go to the recycle bin: it lies on
// a network share or a removable or optical medium (whose trash would travel with the medium or the
// server). The engine then lists it for the page, which may offer a permanent delete; it never
// deletes such an item for good by itself.
bool recycle_bin_policy(fs::FileBackend& backend, std::string_view path);
// The decision by the kind of volume that holds the item.
bool recycle_refused_on(platform::VolumeKind kind);

}  // namespace tw::transfer
