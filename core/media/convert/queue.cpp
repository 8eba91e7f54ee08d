/*
 * Keeps one conversion batch at a time, as a file on disk and, while a runner works on it, as a
 * live queue in the owner's slot. Each command of the owner other than clear looks at the slot
 * first and acts on the live queue; with an empty slot it must win the queue's file lock before it
 * may load or change the file. start and claim pass that lock on to a runner through spawn. The
 * notifier at the end turns the runner's updates into events and stored snapshots, so the file
 * follows the live queue.
 */
#include "core/media/convert/queue.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "core/fs/place.h"
#include "platform/fs.h"

namespace tw::media {

namespace {

// Gives /a for /a/b.wav, without the slash, so that two paths in the same folder compare equal as
// text.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// A path that ends in a slash gives an empty name, which refused_item relies on to turn such a
// source away.
std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The queue file lies in the data folder, but what it names is acted on (sources go to the
// trash, outputs are deleted): every source must be a plain local path, every output one of
// our own hidden names beside it.
std::optional<std::string> refused_item(const ConvertItem& item) {
  // The parsed text must equal the source exactly, so a path that parsing would rewrite is refused
  // instead of being acted on in another form.
  const auto place = fs::Place::parse(item.src);
  if (!place.is_local() || place.in_archive() || place.text != item.src ||
      !item.src.starts_with('/') || name_of(item.src).empty())
    return item.src;
  // An empty output is fine, as there is nothing to delete. Otherwise the folders are compared as
  // text, and a zero byte is refused because system calls end a path there: they would act on a
  // shorter name than the one checked here.
  if (!item.out.empty()) {
    if (parent_of(item.out) != parent_of(item.src) ||
        !name_of(item.out).starts_with(kConvertOutputPrefix) ||
        name_of(item.out).find('\0') != std::string_view::npos)
      return item.out;
  }
  return std::nullopt;
}

// A caller that gives no session matches any queue. One that gives the token of an earlier batch
// is turned away, so a late click cannot change the batch that replaced it.
bool session_differs(const std::optional<std::string>& session, const ConvertQueue& queue) {
  return session && *session != queue.session;
}

// A failed read and a missing file both give an empty version; callers cannot tell them apart.
std::optional<journal::Version> current_version(std::string_view path) {
  auto v = journal::file_version_of_path(path);
  if (!v) return std::nullopt;
  return *v;
}

Error busy_error() { return Error(std::string(kQueueBusyText)); }

}  // namespace

// Three outcomes: an error, an empty optional when someone else holds the lock, or the lock
// itself, held for as long as the object lives.
Result<std::optional<platform::LockFile>> lock_convert_queue(std::string_view queue_path) {
  return platform::LockFile::create_and_try(convert_queue_lock_path(queue_path));
}

// Only reads, so it may be called without the lock. No queue file gives an empty optional, and a
// single refused item fails the whole queue, so no part of a doubtful file is acted on.
Result<std::optional<ConvertQueue>> read_convert_queue(std::string_view queue_path) {
  auto queue = TW_TRY(read_convert_queue_file(queue_path));
  if (!queue) return std::optional<ConvertQueue>();
  for (const auto& item : queue->items)
    if (auto bad = refused_item(item))
      return fail(fmt::format(fmt::runtime(kQueueItemRefusedText), utf8_lossy(*bad)));
  return queue;
}

// Call this only with the queue lock held. A runner keeps the lock while it works, so a batch
// still marked as running under our lock was cut short, and its running items go back to pending.
// Without the lock this would delete the output that a live runner is writing.
Result<std::optional<ConvertQueue>> load_convert_queue(std::string_view queue_path) {
  auto loaded = TW_TRY(read_convert_queue(queue_path));
  if (!loaded) return loaded;
  ConvertQueue& queue = *loaded;
  bool changed = false;
  bool interrupted = queue.running;
  for (const auto& item : queue.items) interrupted |= item.status == ConvertStatus::Running;
  if (interrupted) {
    queue.running = false;
    for (auto& item : queue.items) {
      if (item.status != ConvertStatus::Running) continue;
      // The recorded version guards the deletion: a file changed since then is left in place. The
      // version is cleared even when deleting fails, as the item starts over in any case.
      if (auto version = std::exchange(item.output_version, std::nullopt))
        (void)delete_if_unchanged(item.out, *version);
      item.status = ConvertStatus::Pending;
      item.progress = 0;
    }
    changed = true;
  }
  // Stored straight away, so that the next load gives the same token and commands that carry it
  // still match.
  if (queue.session.empty()) {
    queue.session = batch_token();
    changed = true;
  }
  // A load that repaired nothing leaves the file untouched.
  if (changed) TW_TRY(convert_queue_json(queue, queue_path));
  return loaded;
}

// Only failed, skipped and stalled items can be retried; for any other status, or an unknown id,
// the list stays as it is and the answer is false.
bool reset_item_for_retry(std::vector<ConvertItem>& items, std::uint32_t id) {
  for (auto& item : items) {
    if (item.id != id) continue;
    if (item.status != ConvertStatus::Failed && item.status != ConvertStatus::Skipped &&
        item.status != ConvertStatus::Stalled)
      return false;
    item.status = ConvertStatus::Pending;
    item.progress = 0;
    item.error.clear();
    // The source may have been edited since the plan was made, so the retry starts from its
    // present version.
    item.source_version = current_version(item.src);
    return true;
  }
  return false;
}

// --- the slot ------------------------------------------------------------------------------------

std::shared_ptr<LiveConvertQueue> ConvertQueueOwner::active() const {
  // Returns a copy of the pointer, so the caller's queue stays alive even if the slot is emptied a
  // moment later. Its contents still need the queue's own mutex.
  std::lock_guard slot(slot_mutex_);
  return slot_;
}

// Empties the slot only; the file lock stays with whoever holds it.
void ConvertQueueOwner::end_active_queue() {
  std::lock_guard slot(slot_mutex_);
  slot_.reset();
}

Result<std::optional<ConvertQueueOwner::OwnLock>> ConvertQueueOwner::take_lock() {
  auto lock = TW_TRY(lock_convert_queue(queue_path_));
  if (!lock) return std::optional<OwnLock>();
  return std::optional<OwnLock>(std::in_place, std::move(*lock), *this);
}

ConvertQueueOwner::OwnLock::OwnLock(platform::LockFile lock, ConvertQueueOwner& owner)
    : lock_(std::move(lock)), owner_(&owner) {
  owner_->own_holds_.fetch_add(1);
}

ConvertQueueOwner::OwnLock::~OwnLock() {
  // A null owner_ marks a lock that was handed on, for which there is nothing left to release
  // here.
  if (!owner_) return;
  // Counted off first: for a moment this process may hold the lock uncounted, which the batch
  // view waits out (never the other way round, which would show another window's batch as ours).
  owner_->note_release();
  lock_.release();
}

platform::LockFile ConvertQueueOwner::OwnLock::hand_on() && {
  // The runner counts itself from here (see spawn).
  owner_ = nullptr;
  return std::move(lock_);
}

void ConvertQueueOwner::note_release() {
  own_holds_.fetch_sub(1);
  last_release_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool ConvertQueueOwner::released_lately() const {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return now - last_release_ns_.load() < std::chrono::nanoseconds(std::chrono::seconds(1)).count();
}

// Called with the slot's lock held.
Result<void> ConvertQueueOwner::spawn(ConvertQueue queue, OwnLock lock, bool apply) {
  auto live = std::make_shared<LiveConvertQueue>(std::move(queue));
  slot_ = live;
  // The runner's lock is counted as this process's until the runner empties the slot, right
  // before it releases the lock.
  own_holds_.fetch_add(1);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  // A weak pointer keeps the callback from holding the finished queue in memory for as long as the
  // runner keeps the callback.
  std::weak_ptr<LiveConvertQueue> weak = live;
  auto drop = [this, weak, dropped] {
    std::lock_guard slot(slot_mutex_);
    // The flag is shared by all copies of the callback, so only the first call through any of them
    // has an effect.
    if (dropped->exchange(true)) return;
    // Clears the slot only if it still holds this batch. If another has moved in, the pointers
    // differ and the newer one stays.
    if (slot_ == weak.lock()) slot_.reset();
    note_release();
  };
  auto started = start_(live, std::move(lock).hand_on(), apply, drop);
  if (!started) {
    drop();
    return fail(std::move(started.error()));
  }
  return {};
}

// The slot needs no check of its own: a runner of this process also holds the file lock, so
// take_lock comes back empty and the answer is busy.
Result<ConvertQueue> ConvertQueueOwner::start(ConvertQueue planned) {
  std::lock_guard slot(slot_mutex_);
  auto lock = TW_TRY(take_lock());
  if (!lock) return fail(busy_error());
  auto earlier = TW_TRY(load_convert_queue(queue_path_));
  if (earlier) {
    if (earlier->running || has_open_items(*earlier))
      return fail(std::string(kUnfinishedBatchText));
    // The earlier batch is settled, and its file is the only record here of its leftover outputs.
    // They must go before that record is overwritten, or nothing would name them any more.
    discard_convert_output(*earlier);
  }
  // Stored before the runner starts, so a crash from here on leaves a batch that the next load can
  // pick up.
  TW_TRY(convert_queue_json(planned, queue_path_));
  // Copied now because spawn takes planned by move.
  ConvertQueue answer = planned;
  TW_TRY(spawn(std::move(planned), std::move(*lock), false));
  return answer;
}

Result<ojson> ConvertQueueOwner::state() {
  for (int attempt = 0;; ++attempt) {
    if (auto live = active()) {
      std::lock_guard queue(live->mutex);
      return convert_state_json(&live->queue, false);
    }
    auto lock = TW_TRY(take_lock());
    if (lock) {
      // With the lock in hand nobody is running, so this is where a batch cut short gets repaired
      // before it is shown.
      auto loaded = TW_TRY(load_convert_queue(queue_path_));
      if (!loaded) return ojson(nullptr);
      if (check_convert_item(*loaded)) TW_TRY(convert_queue_json(*loaded, queue_path_));
      return convert_state_json(&*loaded, false);
    }
    // Busy. A hold of this process's own is its own batch, never shown read-only: a short
    // command holds the lock (the file is current), or a runner of ours has just let go.
    if (own_holds_.load() > 0) {
      auto stored = TW_TRY(read_convert_queue(queue_path_));
      return convert_state_json(stored ? &*stored : nullptr, false);
    }
    // Waits at most 40 times 5 ms, about 200 ms in all, for a lock this process has just let go
    // of. Each round starts again from the slot, as a new batch may have started meanwhile.
    if (attempt < 40 && released_lately()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Another process holds the lock, so the file is only read. load_convert_queue would take its
    // running items for interrupted ones and delete their output.
    auto stored = TW_TRY(read_convert_queue(queue_path_));
    return convert_state_json(stored ? &*stored : nullptr, true);
  }
}

Result<void> ConvertQueueOwner::claim(bool retry, std::uint32_t id, bool apply,
                                      const std::optional<std::string>& session) {
  std::lock_guard slot(slot_mutex_);
  // A batch is live: applying has to wait for its end, a retry changes the item in memory, and a
  // plain resume has nothing to do. The file catches up with the next snapshot the notifier
  // stores.
  if (slot_) {
    std::lock_guard queue(slot_->mutex);
    if (session_differs(session, slot_->queue)) return fail(std::string(kQueueChangedText));
    if (apply) return fail(std::string(kStillConvertingText));
    if (retry) reset_item_for_retry(slot_->queue.items, id);
    return {};
  }
  auto lock = TW_TRY(take_lock());
  if (!lock) return fail(busy_error());
  auto loaded = TW_TRY(load_convert_queue(queue_path_));
  if (!loaded) return fail(std::string(kNoQueueText));
  if (session_differs(session, *loaded)) return fail(std::string(kQueueChangedText));
  if (retry) {
    reset_item_for_retry(loaded->items, id);
    // The reset is stored before the runner starts. An id that cannot be retried changes nothing,
    // and the batch still resumes.
    TW_TRY(convert_queue_json(*loaded, queue_path_));
  }
  return spawn(std::move(*loaded), std::move(*lock), apply);
}

Result<void> ConvertQueueOwner::signal(bool skip, const std::optional<std::string>& session) {
  std::lock_guard slot(slot_mutex_);
  if (slot_) {
    {
      // The queue mutex is needed only to compare sessions; the slot lock, held until the return,
      // keeps the live queue in place while its flag is set.
      std::lock_guard queue(slot_->mutex);
      if (session_differs(session, slot_->queue)) return fail(std::string(kQueueChangedText));
    }
    (skip ? slot_->skip : slot_->stop).store(true);
    return {};
  }
  // Nothing runs here, and a flag cannot reach another process. Taking the lock only tells the two
  // cases apart: busy means a batch runs elsewhere, otherwise there is nothing to stop and that
  // counts as success.
  auto lock = TW_TRY(take_lock());
  if (!lock) return fail(busy_error());
  return {};
}

Result<void> ConvertQueueOwner::keep(std::uint32_t id, bool keep,
                                     const std::optional<std::string>& session) {
  std::lock_guard slot(slot_mutex_);
  if (slot_) {
    std::lock_guard queue(slot_->mutex);
    if (session_differs(session, slot_->queue)) return fail(std::string(kQueueChangedText));
    for (auto& item : slot_->queue.items)
      if (item.id == id) {
        item.keep = keep;
        break;
      }
    return {};
  }
  auto lock = TW_TRY(take_lock());
  if (!lock) return fail(busy_error());
  auto loaded = TW_TRY(load_convert_queue(queue_path_));
  if (!loaded) return {};
  if (session_differs(session, *loaded)) return fail(std::string(kQueueChangedText));
  // The file is rewritten only when the id is found; an unknown id is no error, as in the live
  // case above.
  for (auto& item : loaded->items)
    if (item.id == id) {
      item.keep = keep;
      return convert_queue_json(*loaded, queue_path_);
    }
  return {};
}

// Takes no slot lock: while a runner of ours works it holds the file lock, so clear answers busy.
Result<void> ConvertQueueOwner::clear(const std::optional<std::string>& session) {
  auto lock = TW_TRY(take_lock());
  if (!lock) return fail(busy_error());
  auto loaded = TW_TRY(load_convert_queue(queue_path_));
  if (loaded) {
    if (session_differs(session, *loaded)) return fail(std::string(kQueueChangedText));
    // Outputs go before the file that lists them, for the same reason as in start.
    discard_convert_output(*loaded);
  }
  auto removed = platform::remove_file(queue_path_);
  // A file that is already gone is the wanted result, so only other errors are passed on.
  if (!removed && removed.error().os_code != platform::kErrFileNotFound &&
      removed.error().os_code != platform::kErrPathNotFound)
    return fail(std::move(removed.error()));
  return {};
}

// --- the notifier ----------------------------------------------------------------------------

ojson convert_snapshot_json(const ConvertQueue& queue) { return convert_queue_to_json(queue); }

namespace {

// Shared by all copies of one notifier. last_save starts at the time of creation, so the first
// progress update to be stored comes at least half a second later.
struct NotifyContext {
  std::mutex mutex;
  std::shared_ptr<LiveConvertQueue> live;
  std::string queue_path;
  ConvertEmit emit;
  std::chrono::steady_clock::time_point last_save = std::chrono::steady_clock::now();
};

void notify_convert_update(NotifyContext& ctx, ConvertUpdate kind, std::size_t index) {
  // Held through saving and emitting, so events go out in order and an older snapshot cannot
  // overwrite a newer one. For that reason emit must not call the notifier again on the same
  // thread, which would lock this mutex twice.
  std::lock_guard guard(ctx.mutex);
  ojson event = ojson::object();
  std::optional<ConvertQueue> to_save;
  {
    // The queue mutex covers only the copying. The slow write happens after it is released, so
    // commands on the live queue do not wait for the disk.
    std::lock_guard queue(ctx.live->mutex);
    const auto& q = ctx.live->queue;
    switch (kind) {
      case ConvertUpdate::Queue:
        to_save = q;
        event["type"] = "queue";
        event["queue"] = convert_snapshot_json(q);
        break;
      case ConvertUpdate::Item:
        if (index >= q.items.size()) return;
        to_save = q;
        event["type"] = "item";
        event["index"] = index;
        event["item"] = convert_item_json(q.items[index]);
        break;
      case ConvertUpdate::Progress:
        if (index >= q.items.size()) return;
        event["type"] = "progress";
        event["id"] = q.items[index].id;
        event["progress"] = q.items[index].progress;
        // Progress comes often, so it is stored at most every 500 ms: with updates 200, 400 and
        // 600 ms after the last save, only the third is written. The event itself goes out each
        // time.
        if (std::chrono::steady_clock::now() - ctx.last_save >= std::chrono::milliseconds(500))
          to_save = q;
        break;
    }
  }
  if (to_save) {
    auto saved = convert_queue_json(*to_save, ctx.queue_path);
    // A failed save is reported as an event of its own, ahead of the update, and does not stop the
    // batch.
    if (!saved) {
      ojson failed = ojson::object();
      failed["type"] = "checkpointError";
      failed["error"] = fmt::format(fmt::runtime(kCheckpointErrorText), saved.error().message);
      ctx.emit(json(failed));
    }
    // Set after a failed save too, so a full disk is not tried again on every progress update.
    ctx.last_save = std::chrono::steady_clock::now();
  }
  ctx.emit(json(event));
}

}  // namespace

ConvertNotifier make_convert_notifier(std::shared_ptr<LiveConvertQueue> live,
                                      std::string queue_path, ConvertEmit emit) {
  auto ctx = std::make_shared<NotifyContext>();
  ctx->live = std::move(live);
  ctx->queue_path = std::move(queue_path);
  ctx->emit = std::move(emit);
  // The captured context keeps the live queue alive for as long as any copy of the notifier
  // exists.
  return [ctx](ConvertUpdate kind, std::size_t index) { notify_convert_update(*ctx, kind, index); };
}

}  // namespace tw::media
