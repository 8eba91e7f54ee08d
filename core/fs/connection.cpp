#include "core/fs/connection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>

#include "base/record.h"
#include "base/threads.h"

namespace tw::fs {

namespace {

using Clock = std::chrono::steady_clock;

// Location ids of pooled connections. Kept apart from the ids of archives and test backends,
// which count on their own.
std::uint64_t next_connection_id() {
  static std::atomic<std::uint64_t> ids{0xc0'0000'0000ull};
  return ++ids;
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected:
      return "disconnected";
    case ConnectionState::Connecting:
      return "connecting";
    case ConnectionState::Connected:
      return "connected";
    case ConnectionState::Lost:
      return "lost";
  }
  return "disconnected";
}

namespace {

// The password question: the server and, where the location names one, the user.
struct PasswordQuestion {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> user;
};

inline auto record_fields(const PasswordQuestion*) {
  using Q = PasswordQuestion;
  return record<Q>("PasswordQuestion", field("host", &Q::host), field("port", &Q::port),
                   field("user", &Q::user, Absent::omit));
}

}  // namespace

Result<std::string> ask_password(const vpath::RemoteKey& key, OpContext& ctx) {
  const json answer = TW_TRY(
      ctx.ask("password", record_json<json>(PasswordQuestion{key.host, key.port, key.user})));
  // A dismissed question answers null: nothing to sign in with.
  if (!answer.is_string()) return fail(cancelled_error());
  return answer.get<std::string>();
}

// --- what the connections share with their pool ------------------------------------------

struct Connection::Shared {
  std::function<Clock::time_point()> clock;
  ConnectionPool::Runner runner;
  // Raised when the pool ends: the probes under way stop.
  CancelSource ending;

  // State changes wait here in the order they happened; one thread at a time reports them.
  std::mutex events_mu;
  std::deque<ConnectionEvent> events;
  bool delivering = false;
  // Held while the listener runs, so that replacing it waits for a call under way.
  std::mutex listener_mu;
  ConnectionListener listener;

  // The pool's timer waits here; a link that became idle (its deadlines moved) wakes it. Kept
  // here, not in the pool, since a backend may let go of its last lease after the pool is gone.
  std::mutex timer_mu;
  std::condition_variable_any timer_cv;
  bool timer_woken = false;

  void wake_timer() {
    std::lock_guard lock(timer_mu);
    timer_woken = true;
    timer_cv.notify_all();
  }

  void queue(ConnectionEvent event) {
    std::lock_guard lock(events_mu);
    events.push_back(std::move(event));
  }

  // Reports the queued changes, unless another thread is reporting them already (it reports
  // these too before it stops).
  void deliver() {
    {
      std::lock_guard lock(events_mu);
      if (delivering) return;
      delivering = true;
    }
    while (true) {
      ConnectionEvent event;
      {
        std::lock_guard lock(events_mu);
        if (events.empty()) {
          delivering = false;
          return;
        }
        event = std::move(events.front());
        events.pop_front();
      }
      std::lock_guard lock(listener_mu);
      if (!listener) continue;
      try {
        listener(event);
      } catch (...) {
        // A listener's failure must not end the work that changed the state.
      }
    }
  }
};

// --- leases --------------------------------------------------------------------------------

LinkLease::LinkLease(std::shared_ptr<Connection> owner, std::shared_ptr<RemoteLink> link,
                     std::uint64_t number, bool fresh)
    : owner_(std::move(owner)), link_(std::move(link)), number_(number), fresh_(fresh) {}

LinkLease::LinkLease(LinkLease&& other) noexcept
    : owner_(std::move(other.owner_)),
      link_(std::move(other.link_)),
      number_(other.number_),
      fresh_(other.fresh_) {}

LinkLease& LinkLease::operator=(LinkLease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    link_ = std::move(other.link_);
    number_ = other.number_;
    fresh_ = other.fresh_;
  }
  return *this;
}

LinkLease::~LinkLease() { release(); }

void LinkLease::release() {
  if (!owner_) return;
  auto owner = std::move(owner_);
  owner->release(number_);
  // The link goes after the count: when the connection dropped it meanwhile, this may be its
  // last user, and letting go closes it.
  link_.reset();
}

// --- connection ------------------------------------------------------------------------------

namespace {

// The pool's hold on a link: when its last holder lets go, the link is closed, then destroyed.
std::shared_ptr<RemoteLink> hold(std::unique_ptr<RemoteLink> link) {
  return std::shared_ptr<RemoteLink>(link.release(), [](RemoteLink* l) {
    try {
      l->close();
    } catch (...) {
    }
    delete l;
  });
}

}  // namespace

Connection::Connection(vpath::RemoteKey key, RemoteProtocolPtr protocol,
                       std::shared_ptr<Shared> shared)
    : key_(std::move(key)),
      id_(next_connection_id()),
      shared_(std::move(shared)),
      protocol_(std::move(protocol)) {}

Connection::~Connection() = default;

ConnectionState Connection::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Connection::set_protocol(RemoteProtocolPtr protocol) {
  std::lock_guard lock(mu_);
  protocol_ = std::move(protocol);
}

void Connection::set_state_locked(ConnectionState state) {
  if (state_ == state) return;
  state_ = state;
  shared_->queue(ConnectionEvent{key_, id_, state});
}

std::shared_ptr<RemoteLink> Connection::take_link_locked() {
  users_ = 0;
  probing_ = false;
  return std::exchange(link_, nullptr);
}

Result<LinkLease> Connection::acquire(const CancelToken& cancel) {
  OpContext quiet{cancel};
  return acquire(quiet);
}

Result<LinkLease> Connection::acquire(OpContext& ctx) {
  std::shared_ptr<RemoteLink> dead;  // let go outside the lock (closing it may take a while)
  std::unique_lock lock(mu_);
  auto leave = [&](auto&& out) {
    lock.unlock();
    dead.reset();
    shared_->deliver();
    return std::forward<decltype(out)>(out);
  };
  while (true) {
    if (ctx.cancel.cancelled()) return leave(Result<LinkLease>(fail(cancelled_error())));
    if (link_ && link_->alive()) {
      ++users_;
      return leave(Result<LinkLease>(LinkLease(shared_from_this(), link_, number_, false)));
    }
    if (link_) {
      // Found dead before use: dropped, and replaced below without an error.
      dead = take_link_locked();
      set_state_locked(ConnectionState::Lost);
    }
    if (connecting_) {
      // Another caller connects: wait for its outcome, or for it to give up.
      const std::uint64_t attempt = attempt_;
      ++waiters_;
      const bool ended =
          ctx.cancel.wait(cv_, lock, [&] { return !connecting_ || attempt_ != attempt; });
      --waiters_;
      if (!ended) return leave(Result<LinkLease>(fail(cancelled_error())));
      if (settled_attempt_ != attempt) continue;  // its caller gave up: try again
      if (settled_failure_) return leave(Result<LinkLease>(std::unexpected(*settled_failure_)));
      if (link_ && number_ == attempt && link_->alive()) {
        ++users_;
        return leave(Result<LinkLease>(LinkLease(shared_from_this(), link_, number_, true)));
      }
      continue;  // already dropped again: connect anew
    }

    // This caller connects.
    if (state_ != ConnectionState::Connecting) before_attempt_ = state_;
    connecting_ = true;
    const std::uint64_t attempt = attempt_ = next_number_++;
    RemoteProtocolPtr protocol = protocol_;
    set_state_locked(ConnectionState::Connecting);
    lock.unlock();
    dead.reset();
    shared_->deliver();
    Result<std::unique_ptr<RemoteLink>> made = fail("no protocol for this connection");
    try {
      if (protocol) made = protocol->connect(key_, ctx);
    } catch (const std::exception& e) {
      // The others wait for this outcome: a fault in the protocol must still end their wait.
      made = fail(std::string("connect failed: ") + e.what());
    }
    if (made && !*made) made = fail("the protocol made no link");
    lock.lock();
    connecting_ = false;
    if (!made && is_cancelled(made.error()) && ctx.cancel.cancelled()) {
      // Given up by its own caller: not an outcome the others share. A caller still waiting
      // connects next; without one the connection goes back to where it was.
      if (waiters_ == 0) set_state_locked(before_attempt_);
      cv_.notify_all();
      return leave(Result<LinkLease>(fail(cancelled_error())));
    }
    settled_attempt_ = attempt;
    if (!made) {
      settled_failure_ = made.error();
      set_state_locked(before_attempt_ == ConnectionState::Lost ? ConnectionState::Lost
                                                                : ConnectionState::Disconnected);
      cv_.notify_all();
      return leave(Result<LinkLease>(std::unexpected(std::move(made.error()))));
    }
    settled_failure_.reset();
    link_ = hold(std::move(*made));
    number_ = attempt;
    times_ = protocol->times();
    idle_since_ = last_probe_ = shared_->clock();
    set_state_locked(ConnectionState::Connected);
    cv_.notify_all();
    // Made, but this caller no longer wants it: the link stays for the others, idle.
    if (ctx.cancel.cancelled()) {
      lock.unlock();
      shared_->wake_timer();
      lock.lock();
      return leave(Result<LinkLease>(fail(cancelled_error())));
    }
    users_ = 1;
    return leave(Result<LinkLease>(LinkLease(shared_from_this(), link_, number_, true)));
  }
}

void Connection::release(std::uint64_t number) {
  bool idle = false;
  {
    std::lock_guard lock(mu_);
    if (!link_ || number != number_ || users_ == 0) return;
    if (--users_ == 0) {
      idle_since_ = shared_->clock();
      idle = true;
    }
  }
  if (idle) shared_->wake_timer();
}

void Connection::mark_lost(const LinkLease& lease) { mark_lost(lease.number()); }

void Connection::mark_lost(std::uint64_t number) {
  std::shared_ptr<RemoteLink> dead;
  {
    std::lock_guard lock(mu_);
    if (!link_ || number != number_) return;
    dead = take_link_locked();
    set_state_locked(ConnectionState::Lost);
  }
  dead.reset();
  shared_->deliver();
}

std::optional<LinkLease> Connection::try_lease() {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock || connecting_ || !link_ || !link_->alive()) return std::nullopt;
  ++users_;
  return LinkLease(shared_from_this(), link_, number_, false);
}

void Connection::disconnect() {
  std::shared_ptr<RemoteLink> dropped;
  {
    std::lock_guard lock(mu_);
    dropped = take_link_locked();
    if (!connecting_) set_state_locked(ConnectionState::Disconnected);
  }
  dropped.reset();
  shared_->deliver();
}

std::optional<Clock::time_point> Connection::run_due(Clock::time_point now) {
  std::shared_ptr<RemoteLink> closed;
  std::shared_ptr<RemoteLink> to_probe;
  std::uint64_t probe_number = 0;
  std::optional<Clock::time_point> next;
  {
    std::lock_guard lock(mu_);
    // Only an idle link has timers; a link in use wakes the timer when it becomes idle.
    if (!link_ || users_ > 0 || state_ != ConnectionState::Connected) return std::nullopt;
    const auto idle_close = times_.idle_close;
    const auto keepalive = times_.keepalive;
    if (idle_close.count() > 0) {
      const auto close_at = idle_since_ + idle_close;
      if (now >= close_at) {
        closed = take_link_locked();
        set_state_locked(ConnectionState::Disconnected);
      } else {
        next = close_at;
      }
    }
    if (!closed && keepalive.count() > 0 && !probing_) {
      const auto probe_at = std::max(idle_since_, last_probe_) + keepalive;
      if (now >= probe_at) {
        probing_ = true;
        to_probe = link_;
        probe_number = number_;
      } else {
        next = earlier(next, probe_at);
      }
    }
  }
  closed.reset();
  shared_->deliver();
  if (to_probe) {
    auto self = shared_from_this();
    const CancelToken ending = shared_->ending.token();
    auto work = [self, link = to_probe, probe_number, ending] {
      const bool ok = static_cast<bool>(link->probe(ending)) && link->alive();
      self->probe_finished(probe_number, ok);
    };
    const bool started = shared_->runner ? shared_->runner(work) : run_blocking(work);
    if (!started) {
      std::lock_guard lock(mu_);
      if (number_ == probe_number) probing_ = false;
    }
  }
  return next;
}

void Connection::probe_finished(std::uint64_t number, bool ok) {
  std::shared_ptr<RemoteLink> dead;
  {
    std::lock_guard lock(mu_);
    if (!link_ || number != number_) return;  // dropped or replaced meanwhile
    probing_ = false;
    last_probe_ = shared_->clock();
    if (!ok && !shared_->ending.cancelled()) {
      dead = take_link_locked();
      set_state_locked(ConnectionState::Lost);
    }
  }
  dead.reset();
  shared_->deliver();
  if (ok) shared_->wake_timer();
}

// --- pool --------------------------------------------------------------------------------------

ConnectionPool::ConnectionPool() : ConnectionPool(Options{}) {}

ConnectionPool::ConnectionPool(Options options)
    : shared_(std::make_shared<Connection::Shared>()), timer_wanted_(options.timer_thread) {
  shared_->clock = options.clock ? std::move(options.clock) : [] { return Clock::now(); };
  shared_->runner = std::move(options.runner);
}

ConnectionPool::~ConnectionPool() {
  shared_->ending.cancel();
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
  std::vector<std::pair<vpath::RemoteKey, ConnectionPtr>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(connections_);
  }
  {
    // Nothing is reported from here on: the listener's owner may be gone.
    std::lock_guard lock(shared_->listener_mu);
    shared_->listener = nullptr;
  }
  for (auto& [key, c] : all) c->disconnect();
}

ConnectionPtr ConnectionPool::connection(const vpath::RemoteKey& key, RemoteProtocolPtr protocol) {
  ConnectionPtr found;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, c] : connections_)
      if (k == key) found = c;
    if (!found) {
      found = std::make_shared<Connection>(key, protocol, shared_);
      connections_.emplace_back(key, found);
      if (timer_wanted_ && !timer_.joinable()) {
        timer_ = std::jthread([this](std::stop_token stop) { timer_loop(std::move(stop)); });
      }
      return found;
    }
  }
  found->set_protocol(std::move(protocol));
  return found;
}

Result<ConnectionPtr> ConnectionPool::get(const vpath::RemoteKey& key, RemoteProtocolPtr protocol,
                                          OpContext& ctx) {
  ConnectionPtr c = connection(key, std::move(protocol));
  // Connected now; the lease ends here, the backends take their own per operation.
  TW_TRY(c->acquire(ctx));
  return c;
}

ConnectionState ConnectionPool::state(const vpath::RemoteKey& key) const {
  ConnectionPtr found;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, c] : connections_)
      if (k == key) found = c;
  }
  return found ? found->state() : ConnectionState::Disconnected;
}

std::vector<vpath::RemoteKey> ConnectionPool::connected() const {
  std::vector<std::pair<vpath::RemoteKey, ConnectionPtr>> all;
  {
    std::lock_guard lock(mu_);
    all = connections_;
  }
  std::vector<vpath::RemoteKey> out;
  for (const auto& [key, c] : all)
    if (c->state() == ConnectionState::Connected) out.push_back(key);
  return out;
}

bool ConnectionPool::disconnect(const vpath::RemoteKey& key) {
  ConnectionPtr found;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, c] : connections_)
      if (k == key) found = c;
  }
  if (!found) return false;
  found->disconnect();
  return true;
}

void ConnectionPool::set_listener(ConnectionListener listener) {
  ConnectionListener previous;
  {
    std::lock_guard lock(shared_->listener_mu);
    previous = std::exchange(shared_->listener, std::move(listener));
  }
}

std::optional<ConnectionPool::Clock::time_point> ConnectionPool::run_timers() {
  std::vector<std::pair<vpath::RemoteKey, ConnectionPtr>> all;
  {
    std::lock_guard lock(mu_);
    all = connections_;
  }
  const auto now = shared_->clock();
  std::optional<Clock::time_point> next;
  for (const auto& [key, c] : all) next = earlier(next, c->run_due(now));
  return next;
}

namespace {
// Woken by nothing else, the timer looks again this often.
constexpr std::chrono::seconds kTimerCeiling{60};
}  // namespace

void ConnectionPool::timer_loop(std::stop_token stop) {
  Connection::Shared& shared = *shared_;
  while (!stop.stop_requested()) {
    const auto next = run_timers();
    auto until = Clock::now() + kTimerCeiling;
    if (next) until = std::min(until, *next);
    std::unique_lock lock(shared.timer_mu);
    shared.timer_cv.wait_until(lock, stop, until, [&] { return shared.timer_woken; });
    shared.timer_woken = false;
  }
}

// --- the seam's helpers ---------------------------------------------------------------------

Result<ConnectionPtr> pooled_connection(const vpath::RemoteKey& key,
                                        const RemoteProtocolPtr& protocol, OpContext& ctx) {
  if (!ctx.registry) return fail("no backend registry for a pooled connection");
  return ctx.registry->connections().get(key, protocol, ctx);
}

Result<FileBackendPtr> PooledResolver::open(const vpath::RemoteKey& key, OpContext& ctx) {
  ConnectionPtr connection = TW_TRY(pooled_connection(key, protocol_, ctx));
  return make_(connection);
}

}  // namespace tw::fs
