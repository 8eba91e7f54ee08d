/*
 * Makes callers wait until their bytes fit, with tickets for the order and one mutex over the
 * counters. A lease gives its bytes back once, when released. Both admission and return wake every
 * waiter, since only the one whose ticket is served can go on.
 */
#include "core/picture/budget.h"

#include <algorithm>

namespace tw::picture {

void DecodeBudget::Lease::release() {
  if (!budget_) return;
  budget_->give_back(bytes_);
  budget_ = nullptr;
}

DecodeBudget::Lease DecodeBudget::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] {
    // With a capacity of 256 and 200 in flight, a request for 100 waits until at most 156 remain;
    // a later one for 10 waits behind it.
    return ticket == serving_ && (in_flight_ == 0 || in_flight_ + bytes <= capacity_);
  });
  ++serving_;
  in_flight_ += bytes;
  high_water_ = std::max(high_water_, in_flight_);
  lock.unlock();
  // The next request in line may fit beside this one.
  cv_.notify_all();
  return Lease(this, bytes);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    in_flight_ -= bytes;
  }
  cv_.notify_all();
}

std::uint64_t DecodeBudget::in_flight() const {
  std::lock_guard lock(mu_);
  return in_flight_;
}

std::uint64_t DecodeBudget::waiting() const {
  std::lock_guard lock(mu_);
  return next_ticket_ - serving_;
}

std::uint64_t DecodeBudget::high_water() const {
  std::lock_guard lock(mu_);
  return high_water_;
}

DecodeBudget& shared_decode_budget() {
  static DecodeBudget budget(kDecodeBudgetBytes);
  return budget;
}

}  // namespace tw::picture
