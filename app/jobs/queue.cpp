/*
 * Keeps a list of file transfers and runs them one at a time as jobs. Items are added as pending;
 * pump starts the first pending one when nothing runs and the queue is not paused, and the job's
 * done hook records the result and pumps again, which keeps the queue moving. One mutex guards the
 * list and the pause flag, and it is also held while an update goes to the page, so updates leave
 * in the order of the states they show. Adding, moving, removing, clearing and pausing only change
 * the state; starting work or telling the page takes a separate call to pump or emit_update.
 */
#include "app/jobs/queue.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace tw::app {

namespace {

// Both tables are indexed by the enumerator's numeric value, so their order must follow the enums;
// reordering either side alone would mislabel items.
constexpr std::array<std::string_view, 3> kKindTexts = {"copy", "move", "extract"};
constexpr std::array<std::string_view, 5> kStateTexts = {"pending", "running", "done", "failed",
                                                         "cancelled"};

bool is_active(QueueItemState state) {
  return state == QueueItemState::Pending || state == QueueItemState::Running;
}

// The length of `data[key]` when `data` is an object and that member an array; else 0.
std::uint64_t array_length(const json& data, const char* key) {
  if (!data.is_object()) return 0;
  auto it = data.find(key);
  return it != data.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

std::string_view queue_item_kind_text(QueueItemKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

Result<QueueItemKind> queue_item_kind_from_str(std::string_view text) {
  // The position of the matching text is the enumerator's value, the reverse of the lookup above.
  // Matching is exact, including case.
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return static_cast<QueueItemKind>(i);
  return fail("unknown variant, expected one of `copy`, `move`, `extract`");
}

std::string_view queue_item_state_text(QueueItemState state) {
  return kStateTexts[static_cast<std::size_t>(state)];
}

// Decides the destructive flag that the item's job is started with. A move always counts; a copy
// counts when its policy is Overwrite, Newer or Ask, and an extraction when its replace list is
// not empty.
bool queue_item_destructive(QueueItemKind kind, const QueuedTransfer& t) {
  using transfer::Policy;
  switch (kind) {
    case QueueItemKind::Move:
      return true;
    case QueueItemKind::Copy:
      return t.policy == Policy::Overwrite || t.policy == Policy::Newer || t.policy == Policy::Ask;
    case QueueItemKind::Extract:
      return !t.replace.empty();
  }
  // Reached only by a value outside the enum, which is treated as destructive.
  return true;
}

// Reads a job-done payload leniently: a member that is missing or of the wrong type is ignored.
// Without a true "cancelled" or "ok" the state keeps the default of QueueOutcome.
QueueOutcome queue_outcome(const json& done) {
  QueueOutcome out;
  // The returned pointer leads into `done`, so nothing is copied and it is valid only as long as
  // the payload.
  auto member = [&](const char* key) -> const json* {
    if (!done.is_object()) return nullptr;
    auto it = done.find(key);
    return it == done.end() ? nullptr : &*it;
  };
  const json* ok = member("ok");
  const json* cancelled = member("cancelled");
  // Cancelled is tested first, because a job can finish its work after a cancel and report both
  // flags as true; such an item ends as cancelled.
  if (cancelled && cancelled->is_boolean() && cancelled->get<bool>())
    out.state = QueueItemState::Cancelled;
  else if (ok && ok->is_boolean() && ok->get<bool>())
    out.state = QueueItemState::Done;
  if (const json* error = member("error"); error && error->is_string())
    out.error = error->get<std::string>();
  // Errors and warnings are added up: two errors and one warning give 3 problems.
  if (const json* data = member("data"))
    out.problems = array_length(*data, "errors") + array_length(*data, "warnings");
  return out;
}

// The hub has to be owned by a shared_ptr, because pump calls weak_from_this for the hooks it
// gives to jobs.
std::shared_ptr<QueueHub> QueueHub::create(shell::Host& host, std::shared_ptr<JobRegistry> jobs,
                                           Runner runner, Prompts prompts) {
  return std::shared_ptr<QueueHub>(
      new QueueHub(host, std::move(jobs), std::move(runner), std::move(prompts)));
}

QueueHub::QueueHub(shell::Host& host, std::shared_ptr<JobRegistry> jobs, Runner runner,
                   Prompts prompts)
    : host_(host),
      jobs_(std::move(jobs)),
      runner_(std::move(runner)),
      prompts_(std::move(prompts)) {}

// The id is raised before use and not lowered on removal, so an id is not handed out twice.
std::uint64_t QueueHub::add(QueueItemKind kind, std::string label, QueuedTransfer transfer) {
  std::lock_guard lock(mu_);
  QueueItem item;
  item.qid = ++next_qid_;
  item.kind = kind;
  item.label = std::move(label);
  item.transfer = std::move(transfer);
  items_.push_back(std::move(item));
  return next_qid_;
}

// Swaps the item with its nearest pending neighbour, skipping entries in other states, which keep
// their places. With A pending, B running and C pending, moving C by -5 gives C, B, A. Returns
// false for a zero delta, an item that is not pending, or one already at that end.
bool QueueHub::move(std::uint64_t qid, std::int32_t delta) {
  std::lock_guard lock(mu_);
  if (delta == 0) return false;
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].state == QueueItemState::Pending) pending.push_back(i);
  auto at = std::find_if(pending.begin(), pending.end(),
                         [&](std::size_t i) { return items_[i].qid == qid; });
  if (at == pending.end()) return false;
  // Only the direction counts: one place at a time.
  if (delta > 0 && at + 1 == pending.end()) return false;
  if (delta < 0 && at == pending.begin()) return false;
  const std::size_t partner = delta > 0 ? *(at + 1) : *(at - 1);
  std::swap(items_[*at], items_[partner]);
  return true;
}

// Only a pending item can be removed; a running one has a job that will report back to it.
bool QueueHub::remove(std::uint64_t qid) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const QueueItem& item) {
    return item.qid == qid && item.state == QueueItemState::Pending;
  });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

// Pausing stops pump from starting the next item, while one already running carries on to its end.
void QueueHub::set_paused(bool paused) {
  std::lock_guard lock(mu_);
  paused_ = paused;
}

void QueueHub::clear_done() {
  std::lock_guard lock(mu_);
  std::erase_if(items_, [](const QueueItem& item) { return !is_active(item.state); });
}

QueueSnapshot QueueHub::snapshot() const {
  std::lock_guard lock(mu_);
  return snapshot_locked();
}

// The caller must hold the lock. Calling snapshot from a place that already holds it would try to
// take it twice.
QueueSnapshot QueueHub::snapshot_locked() const {
  QueueSnapshot out;
  out.paused = paused_;
  for (const auto& item : items_)
    out.items.push_back(QueueEntry{
        item.transfer.dest.text, item.error, item.job, std::string(queue_item_kind_text(item.kind)),
        item.label, item.problems, item.qid, std::string(queue_item_state_text(item.state))});
  return out;
}

std::uint64_t QueueHub::active_count() const {
  std::lock_guard lock(mu_);
  return std::count_if(items_.begin(), items_.end(),
                       [](const QueueItem& item) { return is_active(item.state); });
}

void QueueHub::emit_locked() const {
  // A lost update is repaired by the next one, which carries the whole queue again.
  try {
    emit_queue_update(host_, snapshot_locked());
  } catch (const std::exception& e) {
    spdlog::warn("queue-update not sent: {}", e.what());
  } catch (...) {
    spdlog::warn("queue-update not sent");
  }
}

void QueueHub::emit_update() {
  std::lock_guard lock(mu_);
  emit_locked();
}

// The lock is held from choosing the item to sending the update, so two callers cannot both find
// the queue idle and start an item each.
void QueueHub::pump() {
  std::lock_guard lock(mu_);
  const bool running = std::any_of(items_.begin(), items_.end(), [](const QueueItem& item) {
    return item.state == QueueItemState::Running;
  });
  auto next = std::find_if(items_.begin(), items_.end(), [](const QueueItem& item) {
    return item.state == QueueItemState::Pending;
  });
  if (!paused_ && !running && next != items_.end()) {
    next->state = QueueItemState::Running;
    const std::uint64_t qid = next->qid;
    // The hooks hold only a weak reference, so a running job does not keep the hub alive, and a
    // hook that fires after the hub is gone does nothing.
    std::weak_ptr<QueueHub> self = weak_from_this();
    QueueLink link;
    // Taking the lock once holds the work back until the job id is recorded and the update that
    // shows the item running has gone out: the pump keeps the lock until then.
    link.on_start = [self] {
      if (auto hub = self.lock()) std::lock_guard started(hub->mu_);
    };
    link.on_done = [self, qid](const json& done) {
      if (auto hub = self.lock()) hub->job_done(qid, done);
    };
    link.qid = qid;
    JobStart start;
    start.kind = std::string(queue_item_kind_text(next->kind));
    start.work = JobWork(runner_(next->kind, next->transfer),
                         queue_item_destructive(next->kind, next->transfer));
    // Queue jobs are started by the hub and not by the page, so there is no ready call to wait
    // for.
    start.wait_for_page = false;
    start.queue = std::move(link);
    if (prompts_) start.prompts = prompts_(next->transfer.window);
    std::optional<JobId> id;
    try {
      id = jobs_->spawn(host_, std::move(start));
    } catch (const std::exception& e) {
      // No job means no done hook: the item ends here instead of running forever.
      spdlog::error("queue item {} did not start: {}", qid, e.what());
    }
    // The item is looked up by id, and either gets its job id or is marked failed, which frees the
    // queue's single running place.
    for (auto& item : items_) {
      if (item.qid != qid) continue;
      if (id) {
        item.job = *id;
      } else {
        item.state = QueueItemState::Failed;
        item.error = "job could not start";
      }
    }
  }
  // Sent even when nothing was started, so a pump after a change also shows that change to the
  // page.
  emit_locked();
}

void QueueHub::job_done(std::uint64_t qid, const json& done) {
  {
    QueueOutcome outcome = queue_outcome(done);
    std::lock_guard lock(mu_);
    for (auto& item : items_) {
      // Only a running item takes the result, so a repeated end leaves a finished item as it is,
      // and an item no longer in the list is simply not found.
      if (item.qid != qid || item.state != QueueItemState::Running) continue;
      item.state = outcome.state;
      item.error = std::move(outcome.error);
      item.problems = outcome.problems;
    }
  }
  // Called after the block above has released the lock, because pump takes it itself. This starts
  // the next pending item and sends the update that shows this one finished.
  pump();
}

}  // namespace tw::app
