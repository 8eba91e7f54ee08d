/*
 * Lends out logged-in FTP connections and takes them back, logging in anew when none is idle and
 * the limit allows. A lease carries its connection out of acquire() and hands it to the private
 * release(), which either files it as idle or drops it from the count. The mutex mu_ guards the
 * idle list, the per-thread lease counts, the learned limit and open_, which counts idle and
 * leased connections as well as logins under way. Logins, NOOP probes, closing and back-off sleeps
 * run with mu_ released, so one slow server exchange does not stall other threads.
 */
#include "core/ftp/session.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "core/ftp/listing_parse.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> next_session_id{1};

constexpr auto kFreshWindow = 10s;
// Longest single wait on cv_: a waiter wakes at least this often to check its allowance, even when
// nobody notifies it.
constexpr auto kWaitStep = 200ms;

}  // namespace

// The lease records the acquiring thread, so a lease moved to and released on another thread still
// lowers the count of the thread that took it.
FtpLease::FtpLease(std::shared_ptr<FtpSession> session, std::unique_ptr<FtpConnection> connection,
                   bool fresh)
    : session_(std::move(session)),
      connection_(std::move(connection)),
      fresh_(fresh),
      thread_(std::this_thread::get_id()) {}

FtpLease::FtpLease(FtpLease&& other) noexcept
    : session_(std::move(other.session_)),
      connection_(std::move(other.connection_)),
      fresh_(other.fresh_),
      thread_(other.thread_) {}

FtpLease& FtpLease::operator=(FtpLease&& other) noexcept {
  if (this != &other) {
    // The connection held so far must go back first; overwriting it would destroy it while open_
    // still counts it.
    release();
    session_ = std::move(other.session_);
    connection_ = std::move(other.connection_);
    fresh_ = other.fresh_;
    thread_ = other.thread_;
  }
  return *this;
}

void FtpLease::release() {
  // A moved-from or already released lease has null pointers and does nothing here, so an explicit
  // release followed by the destructor returns the connection once.
  if (!connection_ || !session_) return;
  session_->release(std::move(connection_), thread_);
  session_.reset();
}

std::shared_ptr<FtpSession> FtpSession::make(std::unique_ptr<FtpTarget> target,
                                             FtpPoolOptions options) {
  return std::shared_ptr<FtpSession>(new FtpSession(std::move(target), options));
}

FtpSession::FtpSession(std::unique_ptr<FtpTarget> target, FtpPoolOptions options)
    : target_(std::move(target)), options_(options), id_(next_session_id++) {}

FtpSession::~FtpSession() {
  // Each lease holds a shared_ptr to the session, so no lease is outstanding here and idle_ needs
  // no lock.
  for (auto& c : idle_) c->stream.close();
  wipe_password();
}

// The caller holds mu_. Entries are erased at zero, so acquire() can read the mere presence of a
// thread as "holds at least one connection".
void FtpSession::drop_thread_lease_locked(std::thread::id thread) {
  auto it = leases_by_thread_.find(thread);
  if (it != leases_by_thread_.end() && --it->second == 0) leases_by_thread_.erase(it);
}

Result<FtpLease> FtpSession::acquire() {
  const auto me = std::this_thread::get_id();
  std::uint64_t seen = releases_.load();
  auto start = Clock::now();
  // The allowance runs from the last release seen, not from the call: with an I/O time-out of 300
  // ms a waiter gives up after about 600 ms in which nothing came back.
  const auto allowance = 2 * target_->options.io_timeout;
  std::size_t attempts = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      ++leases_by_thread_[me];
      lock.unlock();
      // A connection given back within 10 s is taken as alive; an older one must answer NOOP.
      if (Clock::now() - c->last_used <= kFreshWindow || ftp_noop_ok(*c))
        return FtpLease(shared_from_this(), std::move(c), false);
      lock.lock();
      // The dead connection gives up its place in the count before the loop tries the next idle
      // one or logs in.
      --open_;
      drop_thread_lease_locked(me);
      lock.unlock();
      c->stream.close();
      lock.lock();
      continue;
    }
    std::size_t limit = std::max<std::size_t>(options_.max_connections, 1);
    // A thread that already holds a connection may go to twice the limit; with a maximum of 1 it
    // would otherwise wait for itself. The learned limit is applied afterwards and caps this too:
    // a maximum of 4 doubles to 8, but a learned 2 gives 2.
    if (leases_by_thread_.contains(me)) limit *= 2;
    if (learned_) limit = std::min(limit, std::max<std::size_t>(*learned_, 1));
    if (open_ >= limit) {
      cv_.wait_for(lock, kWaitStep);
      if (std::uint64_t now = releases_.load(); now != seen) {
        seen = now;
        start = Clock::now();
        continue;
      }
      if (Clock::now() - start >= allowance)
        return fail(Error(fmt::format("等候 FTP 連線逾時(與 {} 的連線數已達上限)", label()),
                          std::string(kTimedOut)));
      continue;
    }
    // The place is taken before unlocking, so threads arriving during the login count it against
    // the limit.
    ++open_;
    ++leases_by_thread_[me];
    lock.unlock();
    auto login = ftp_connect_login(*target_);
    if (login && login->connection) {
      connected_ = true;
      return FtpLease(shared_from_this(), std::move(login->connection), true);
    }
    lock.lock();
    --open_;
    drop_thread_lease_locked(me);
    if (!login) {
      cv_.notify_all();
      if (login.error().kind != io_kind::kPermissionDenied) connected_ = false;
      return fail(login.error());
    }
    // The server is full (421 during the login).
    ++attempts;
    // With full_retries at 3, refusals 1 to 3 loop again and the fourth fails.
    if (attempts > options_.full_retries) {
      cv_.notify_all();
      return fail(
          Error(fmt::format("FTP 伺服器連線數已滿(421):{} 目前不接受更多連線,請稍後再試", label()),
                std::string(kConnectionRefused)));
    }
    if (open_ > 0) {
      // The server's own limit is what is open now: wait for one of those.
      learned_ = open_;
      continue;
    }
    lock.unlock();
    // The pause doubles with each refusal: a back-off of 1000 ms gives 1 s, 2 s, then 4 s.
    std::this_thread::sleep_for(options_.backoff * (1 << (attempts - 1)));
    lock.lock();
  }
}

void FtpSession::release(std::unique_ptr<FtpConnection> connection, std::thread::id thread) {
  // Raised before the notification, so a woken waiter sees that a connection came back and
  // restarts its allowance.
  ++releases_;
  std::unique_lock lock(mu_);
  drop_thread_lease_locked(thread);
  if (connection->broken) {
    --open_;
    if (connection->lost) connected_ = false;
    lock.unlock();
    cv_.notify_all();
    connection->stream.close();
    return;
  }
  connection->last_used = Clock::now();
  // Default tokens replace the last operation's, so a late cancellation of that one cannot stop
  // the next borrower.
  connection->cancel = CancelToken();
  connection->stream.set_cancel(CancelToken());
  idle_.push_back(std::move(connection));
  lock.unlock();
  cv_.notify_all();
}

void FtpSession::close_idle() {
  std::vector<std::unique_ptr<FtpConnection>> closing;
  {
    std::lock_guard lock(mu_);
    closing.swap(idle_);
    // Leased connections stay counted; only those taken off the idle list leave open_.
    open_ -= closing.size();
    learned_.reset();
  }
  for (auto& c : closing) {
    c->stream.tls_shutdown();
    c->stream.close();
  }
}

void FtpSession::wipe_password() {
  std::lock_guard lock(target_->password_mutex);
  if (target_->cached_password) target_->cached_password->wipe();
  target_->cached_password.reset();
}

// Connections out on lease are untouched and return to the idle list when released healthy.
void FtpSession::disconnect() {
  close_idle();
  wipe_password();
  connected_ = false;
}

std::size_t FtpSession::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::optional<std::size_t> FtpSession::learned_limit() const {
  std::lock_guard lock(mu_);
  return learned_;
}

Result<std::string> ftp_pwd(FtpConnection& c) {
  FtpReply reply = TW_TRY(ftp_command(c, "PWD"));
  if (reply.code != 257) return fail(ftp_reply_error("PWD", reply));
  const std::string& line = reply.lines.back();
  auto malformed = [] {
    return fail(Error("FTP 伺服器的 PWD 回應格式不正確", std::string(io_kind::kInvalidData)));
  };
  std::size_t open = line.find('"');
  if (open == std::string::npos) return malformed();
  std::string name;
  bool closed = false;
  // A doubled quote stands for one quote and a single one ends the name: "/home/a""b" yields
  // /home/a"b. Decoding comes after this, on the unquoted bytes.
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      if (i + 1 < line.size() && line[i + 1] == '"') {
        name.push_back('"');
        ++i;
        continue;
      }
      closed = true;
      break;
    }
    name.push_back(line[i]);
  }
  if (!closed) return malformed();
  auto decoded = ftp_decode_name(c.name_encoding, name);
  if (!decoded)
    return fail(Error("登入資料夾的名稱編碼無法辨識", std::string(io_kind::kInvalidData)));
  if (decoded->empty() || (*decoded)[0] != '/') return std::string("/");
  return decoded;
}

Result<std::string> ftp_home_dir(FtpSession& session) {
  return session.with_retry([](FtpLease& lease) { return ftp_pwd(lease.connection()); });
}

}  // namespace tw::ftp
