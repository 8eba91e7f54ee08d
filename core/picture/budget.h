#pragma once
// The memory that picture decoding may hold at once, across every decode that shares one budget.
// A large picture costs hundreds of megabytes while it decodes; without a common bound, a page
// that asks for many thumbnails of large pictures at once can take gigabytes in a second. Each
// decode takes its estimated peak (in bytes) from the budget before it allocates and gives it
// back when done.
// Requests are served in arrival order; one larger than the whole budget waits until it can run
// alone instead of failing.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tw::picture {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity_bytes) : capacity_(capacity_bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Holds part of the budget until destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
      }
      return *this;
    }
    ~Lease() { release(); }
    std::uint64_t bytes() const { return budget_ ? bytes_ : 0; }

   private:
    friend class DecodeBudget;
    Lease(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    void release();
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what is in flight (or nothing is in flight) and every earlier
  // request has been served.
  Lease acquire(std::uint64_t bytes);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_flight() const;
  // Requests waiting for their turn or for room.
  std::uint64_t waiting() const;
  // The most that was in flight at once since the budget was made.
  std::uint64_t high_water() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t in_flight_ = 0;
  std::uint64_t high_water_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The budget every decode of the process shares unless it brings its own: 256 MiB, the cost of
// one 64-megapixel picture decoded whole as RGBA 8-bit.
inline constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{256} << 20;
DecodeBudget& shared_decode_budget();

}  // namespace tw::picture
