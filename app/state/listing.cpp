#include "app/state/listing.h"

#include <utility>

namespace tw::app {

std::shared_ptr<ListingToken> ListingTable::begin(std::string_view key, std::uint64_t request) {
  auto token = std::make_shared<ListingToken>();
  std::shared_ptr<ListingToken> replaced;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      entries_.emplace(std::string(key), Entry{request, token});
    } else {
      replaced = std::exchange(it->second.token, token);
      it->second.request = request;
    }
  }
  // Raised outside the lock: the table no longer holds the old token.
  if (replaced) replaced->cancelled.store(true);
  return token;
}

bool ListingTable::cancel(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.token->cancelled.store(true);
  entries_.erase(it);
  return true;
}

void ListingTable::end(std::string_view key, std::uint64_t request) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end() && it->second.request == request)
    entries_.erase(it);
}

bool ListingTable::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return entries_.find(key) != entries_.end();
}

}  // namespace tw::app
