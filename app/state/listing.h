#pragma once
// The per-panel listing table: for each panel key the one listing that is current. Registering a
// new listing under a key cancels the one it replaces, `listing_cancel` cancels the current one,
// and a listing that ends removes its entry only while it is still the current one.
// Cancellation is cooperative: the listing looks at its token and gives up with
// `cancelled_error()`.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/cancel.h"

namespace tw::app {

class ListingTable {
 public:
  // Registers a new listing under `key` and returns its token; an entry it replaces is cancelled.
  CancelToken begin(std::string_view key, std::uint64_t request);
  // Cancels and removes the entry under `key`; false when there was none.
  bool cancel(std::string_view key);
  // Removes the entry under `key` only when it still belongs to `request`.
  void end(std::string_view key, std::uint64_t request);

  // Whether `key` has an entry (for tests and diagnostics).
  bool contains(std::string_view key) const;

 private:
  struct Entry {
    std::uint64_t request = 0;
    CancelSource source;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

inline CancelToken listing_begin(ListingTable& table, std::string_view key,
                                 std::uint64_t request) {
  return table.begin(key, request);
}
inline bool listing_cancel(ListingTable& table, std::string_view key) { return table.cancel(key); }
inline void listing_end(ListingTable& table, std::string_view key, std::uint64_t request) {
  table.end(key, request);
}

}  // namespace tw::app
