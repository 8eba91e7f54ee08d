#pragma once
// Opened databases kept for the page between calls: each under a number, owned by the window
// that opened it, lapsing after 600 seconds without use. Every use and every insertion first
// drops what has lapsed; the operation on a database runs under the store's one lock, so a
// database is never used by two threads at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/kdbx/kdbx.h"

namespace tw::kdbx {

inline constexpr std::string_view kKdbxLockedText = "KDBX_LOCKED";
inline constexpr std::chrono::seconds kSessionIdle{600};
// How often the store drops lapsed sessions by itself, so a decrypted database does not stay in
// memory long after its idle limit when no other KeePass call comes.
inline constexpr std::chrono::seconds kSessionPurgeEvery{30};

class SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit SessionStore(
      Clock clock = [] { return std::chrono::steady_clock::now(); },
      std::chrono::milliseconds purge_every = kSessionPurgeEvery)
      : clock_(std::move(clock)), purge_every_(purge_every) {}
  ~SessionStore();

  // The next session number: 1 first, never reused.
  std::uint64_t next_number() { return counter_.fetch_add(1) + 1; }

  void insert(std::uint64_t number, Database db, std::string owner);

  // Runs `op` on the database of session `number` when `owner` opened it; KDBX_LOCKED else.
  template <class T>
  std::expected<T, std::string> use(std::uint64_t number, std::string_view owner,
                                    const std::function<std::expected<T, std::string>(const Database&)>& op) {
    std::lock_guard lock(mutex_);
    purge();
    const auto it = sessions_.find(number);
    if (it == sessions_.end() || it->second.owner != owner)
      return std::unexpected(std::string(kKdbxLockedText));
    it->second.last_use = clock_();
    return op(*it->second.db);
  }

  // Ends the session when `owner` opened it; nothing otherwise.
  void close(std::uint64_t number, std::string_view owner);
  // Ends every session of a window that is gone.
  void close_window(std::string_view owner);
  // Drops the sessions idle for kSessionIdle or more.
  void purge_now();

  std::size_t size();

 private:
  struct Session {
    std::unique_ptr<Database> db;
    std::string owner;
    std::chrono::steady_clock::time_point last_use;
  };
  void purge();
  // Started with the first session; stopped with the store.
  void start_timer();

  Clock clock_;
  std::chrono::milliseconds purge_every_;
  std::atomic<std::uint64_t> counter_{0};
  std::mutex mutex_;
  std::map<std::uint64_t, Session> sessions_;
  std::condition_variable_any timer_wake_;
  std::jthread timer_;
};

// The program's one store.
SessionStore& kdbx_sessions();

}  // namespace tw::kdbx
