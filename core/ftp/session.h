#pragma once
// One FTP server account's pool of logged-in control connections. Every operation borrows one
// connection as an `FtpLease` for its duration; a healthy one goes back to the idle list and is
// reused last in, first out. The pool bounds the connections per account, learns a lower bound
// from a 421 refusal, probes connections idle longer than 10 s before reuse, and gives an
// operation one retry on a fresh connection when the reused one turns out dead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "core/ftp/login.h"

namespace tw::ftp {

struct FtpPoolOptions {
  std::size_t max_connections = 4;  // 0 counts as 1
  std::size_t full_retries = 3;     // logins answered 421 tried again this often
  std::chrono::milliseconds backoff{1000};
};

class FtpSession;

class FtpLease {
 public:
  FtpLease(FtpLease&& other) noexcept;
  FtpLease& operator=(FtpLease&& other) noexcept;
  FtpLease(const FtpLease&) = delete;
  FtpLease& operator=(const FtpLease&) = delete;
  ~FtpLease() { release(); }

  FtpConnection& connection() const { return *connection_; }
  bool fresh() const { return fresh_; }
  // Gives the connection back (closed instead when it is broken). Also run on destruction.
  void release();

 private:
  friend class FtpSession;
  FtpLease(std::shared_ptr<FtpSession> session, std::unique_ptr<FtpConnection> connection,
           bool fresh);
  std::shared_ptr<FtpSession> session_;
  std::unique_ptr<FtpConnection> connection_;
  bool fresh_ = false;
  std::thread::id thread_;
};

class FtpSession : public std::enable_shared_from_this<FtpSession> {
 public:
  static std::shared_ptr<FtpSession> make(std::unique_ptr<FtpTarget> target,
                                          FtpPoolOptions options = {});
  ~FtpSession();

  FtpTarget& target() { return *target_; }
  std::string label() const { return ftp_target_label(*target_); }
  std::uint64_t id() const { return id_; }
  bool connected() const { return connected_.load(); }

  Result<FtpLease> acquire();
  // Runs `op` (FtpLease& -> Result<T>) with the one-retry rule: a failure on a reused connection
  // that the server closed (broken and lost) runs once more on a fresh one.
  template <class Op>
  auto with_retry(Op&& op) -> std::invoke_result_t<Op&, FtpLease&>;

  // Closes the idle connections and forgets the learned limit.
  void close_idle();
  // Closes the idle connections, wipes the cached password and clears the connected flag.
  void disconnect();
  void wipe_password();

  // For tests and the hub: how many control connections exist now, and the learned limit.
  std::size_t open_count() const;
  std::optional<std::size_t> learned_limit() const;

 private:
  friend class FtpLease;
  FtpSession(std::unique_ptr<FtpTarget> target, FtpPoolOptions options);
  void release(std::unique_ptr<FtpConnection> connection, std::thread::id thread);
  void drop_thread_lease_locked(std::thread::id thread);

  std::unique_ptr<FtpTarget> target_;
  const FtpPoolOptions options_;
  const std::uint64_t id_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::size_t> learned_;
  std::vector<std::unique_ptr<FtpConnection>> idle_;  // newest last
  std::map<std::thread::id, std::size_t> leases_by_thread_;
  std::size_t open_ = 0;
  std::atomic<std::uint64_t> releases_{0};
  std::atomic<bool> connected_{false};
};

// The login folder named by a PWD reply ("/" when it names none that starts with "/").
Result<std::string> ftp_pwd(FtpConnection& c);
Result<std::string> ftp_home_dir(FtpSession& session);

template <class Op>
auto FtpSession::with_retry(Op&& op) -> std::invoke_result_t<Op&, FtpLease&> {
  using Out = std::invoke_result_t<Op&, FtpLease&>;
  auto first = acquire();
  if (!first) return Out(std::unexpect, std::move(first.error()));
  Out out = op(*first);
  if (out) return out;
  FtpConnection& used = first->connection();
  if (!(used.broken && used.lost && !first->fresh())) return out;
  first->release();
  auto again = acquire();
  if (!again) return Out(std::unexpect, std::move(again.error()));
  return op(*again);
}

}  // namespace tw::ftp
