#pragma once
// Our difference of two sequences: Myers' algorithm in linear space (divide and conquer on the
// middle snake) under a deadline. Elements that occur nowhere on the other side are set aside
// first (they are changes in every script) and the search runs on the rest. Every sub-range
// first matches its common head and tail; once the deadline has passed, what is left of a
// sub-range becomes the deletion of its left elements and the insertion of its right ones, so
// the script stays correct but may not be minimal. The script is then compacted (two changes
// split by a run of equal elements are joined where one of them can slide over that run) and a
// deletion directly followed by an insertion becomes one replacement.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tw::compare {

enum class DiffTag : std::uint8_t { Equal, Delete, Insert, Replace };

struct DiffOp {
  DiffTag tag = DiffTag::Equal;
  std::size_t left_start = 0;
  std::size_t left_len = 0;
  std::size_t right_start = 0;
  std::size_t right_len = 0;
  bool operator==(const DiffOp&) const = default;
};

using DiffClock = std::chrono::steady_clock;

// The operations that turn `left` into `right`, in order; elements are compared by value.
std::vector<DiffOp> diff_sequences(std::span<const std::uint32_t> left,
                                   std::span<const std::uint32_t> right,
                                   DiffClock::time_point deadline);

}  // namespace tw::compare
