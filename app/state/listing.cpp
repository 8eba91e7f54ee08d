/*
 * Swaps, cancels and removes the current listing of a key under one mutex; the request number
 * decides whether an ending listing still owns the entry, and the token it got works on after the
 * entry is gone.
 */
#include "app/state/listing.h"

#include <optional>
#include <utility>

namespace tw::app {

CancelToken ListingTable::begin(std::string_view key, std::uint64_t request) {
  CancelSource source;
  // Taken before `source` is moved into the table.
  CancelToken token = source.token();
  std::optional<CancelSource> replaced;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      entries_.emplace(std::string(key), Entry{request, std::move(source)});
    } else {
      replaced = std::exchange(it->second.source, std::move(source));
      it->second.request = request;
    }
  }
  // Raised outside the lock: the table no longer holds the old listing.
  if (replaced) replaced->cancel();
  return token;
}

bool ListingTable::cancel(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.source.cancel();
  entries_.erase(it);
  return true;
}

void ListingTable::end(std::string_view key, std::uint64_t request) {
  std::lock_guard lock(mu_);
  // With 5 replaced by 6, the end of 5 matches nothing and 6 stays cancellable.
  if (auto it = entries_.find(key); it != entries_.end() && it->second.request == request)
    entries_.erase(it);
}

bool ListingTable::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return entries_.find(key) != entries_.end();
}

}  // namespace tw::app
