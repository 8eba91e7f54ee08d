#include "app/state/listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tw::app {
namespace {

TEST(ListingTable, NewerListingCancelsTheOlderAndOwnsTheKey) {
  ListingTable table;
  auto first = listing_begin(table, "0:0", 5);
  auto second = listing_begin(table, "0:0", 6);
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());

  listing_end(table, "0:0", 5);  // the stale listing ends: the newer entry stays
  EXPECT_TRUE(table.contains("0:0"));
  EXPECT_TRUE(listing_cancel(table, "0:0"));
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(listing_cancel(table, "0:0"));
}

TEST(ListingTable, EndRemovesOnlyItsOwnRequest) {
  ListingTable table;
  listing_begin(table, "1:2", 6);
  listing_end(table, "1:2", 6);
  EXPECT_FALSE(table.contains("1:2"));
  EXPECT_FALSE(listing_cancel(table, "never-used"));

  // Two listings with the same request number: the first to end takes the entry with it, so the
  // second can no longer be cancelled by key (and is not cancelled by that end).
  auto a = listing_begin(table, "tree1:/home", 0);
  auto b = listing_begin(table, "tree1:/home", 0);
  listing_end(table, "tree1:/home", 0);
  EXPECT_FALSE(listing_cancel(table, "tree1:/home"));
  EXPECT_TRUE(a.cancelled());
  EXPECT_FALSE(b.cancelled());
}

TEST(ListingTable, TokenOutlivesItsEntry) {
  ListingTable table;
  auto token = listing_begin(table, "document-search:7", 1);
  EXPECT_TRUE(listing_cancel(table, "document-search:7"));
  // The table let go; the listing still holds its token, raised.
  EXPECT_TRUE(token.cancelled());
}

// Listings on many threads that begin, poll and end under a few shared keys, with a canceller
// running beside them: every listing ends either cancelled or by itself, and when all have
// ended no entry is left behind.
TEST(ListingTable, ConcurrentListingsLeaveNoEntryBehind) {
  ListingTable table;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    while (!stop.load())
      for (int k = 0; k < 4; ++k) table.cancel(std::to_string(k));
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&table, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string key = std::to_string((t + i) % 4);
        std::uint64_t request = std::uint64_t(t) * kRounds + i + 1;  // unique per listing
        auto token = listing_begin(table, key, request);
        (void)token.cancelled();
        listing_end(table, key, request);
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  canceller.join();
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(table.contains(std::to_string(k))) << k;
}

}  // namespace
}  // namespace tw::app
