#include "core/transfer/work_queue.h"

namespace tw::transfer {

bool WorkQueue::push(WorkItem item) {
  std::unique_lock lock(mutex_);
  if (items_.size() >= kCapacity)
    not_full_.wait(lock, [&] { return closed_ || items_.size() <= kCapacity / 2; });
  if (closed_) return false;
  items_.push_back(std::move(item));
  not_empty_.notify_one();
  return true;
}

std::optional<WorkItem> WorkQueue::pop() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  WorkItem item = std::move(items_.front());
  items_.pop_front();
  // A walk held back by a full queue goes on once half of it is done, not after every item:
  // each wake-up costs the worker a system call and both sides a switch of threads.
  if (items_.size() == kCapacity / 2) not_full_.notify_all();
  return item;
}

void WorkQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  not_full_.notify_all();
  not_empty_.notify_all();
}

}  // namespace tw::transfer
