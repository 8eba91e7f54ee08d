#pragma once
// The life of the connections to servers. Each remote location key (user, host, port, scheme)
// has one `Connection` for as long as its pool lives; the pool belongs to the program's
// `BackendRegistry`, so every backend a scheme's resolver hands out for that key rides on the
// same connection. A connection holds at most one live link at a time (what its protocol made:
// a transport, signed in) and moves between four states:
//
//   disconnected --get--> connecting --ok--> connected --keepalive fails / found dead--> lost
//        ^                    |                  |                                       |
//        +----- failed -------+      idle close, disconnect                     next use reconnects
//
// One connect runs per key at a time: callers that come while it runs wait for it and share its
// outcome, and a raised cancel token ends a caller's wait at once. The connect runs on the
// thread of the caller that started it, under that caller's `OpContext`, so a question it puts
// to the user (a host key, a password) goes to that caller's window. When that caller gives up,
// a caller still waiting starts the connect again under its own context.
//
// The protocols (SFTP, FTP, WebDAV) implement `RemoteProtocol` (connect and sign in) and
// `RemoteLink` (probe, close); the pool does the rest: keepalive probes on an idle link, closing
// a link unused for long, dropping a link found dead so the next use connects afresh, and the
// state notifications the program turns into an event for the pages. Its timers run on one
// thread per pool, never one per connection; the probes themselves run on the blocking pool.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/vpath/vpath.h"

namespace tw::fs {

enum class ConnectionState : std::uint8_t { Disconnected, Connecting, Connected, Lost };

// "disconnected", "connecting", "connected", "lost": the state as the pages name it.
std::string_view connection_state_name(ConnectionState state);

// The timings a protocol asks of the pool.
struct ConnectionTimes {
  // A link unused this long is probed (and again each time this long passes); zero: never.
  std::chrono::nanoseconds keepalive = std::chrono::seconds(15);
  // A link unused this long is closed; zero: never.
  std::chrono::nanoseconds idle_close = std::chrono::minutes(30);
};

// One live link of a protocol to its server: a transport, signed in. Any thread may use it; the
// operations of several callers may run on it at once.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  // Asks the server whether the link still answers (a keepalive request). A failure means the
  // link is dead. Stops with `cancelled_error()` once `cancel` is raised.
  virtual Result<void> probe(const CancelToken& cancel) = 0;
  // False once the link knows it is dead (a read or write on it failed, the server closed it),
  // without asking the server.
  virtual bool alive() const = 0;
  // Ends the link (a polite goodbye where the protocol has one). The pool calls it once, when the
  // link is no longer its connection's and its last user let go.
  virtual void close() = 0;
};

// What one protocol does to reach a server.
class RemoteProtocol {
 public:
  virtual ~RemoteProtocol() = default;
  // Opens a link to `key` and signs in. Questions for the user (a host key, a password: see
  // `ask_password`) go through `ctx`; a reconnect made inside a backend operation has a context
  // without a delegate, so the protocol signs in there with what the first sign-in left it.
  // Stops with `cancelled_error()` once `ctx.cancel` is raised.
  virtual Result<std::unique_ptr<RemoteLink>> connect(const vpath::RemoteKey& key,
                                                      OpContext& ctx) = 0;
  virtual ConnectionTimes times() const { return {}; }
};
using RemoteProtocolPtr = std::shared_ptr<RemoteProtocol>;

// Asks the user for the password of `key` through `ctx` (a "password" question with the host,
// port and user). Fails with `cancelled_error()` when nobody can be asked or the question was
// dismissed; the text is the user's secret: it is never logged.
Result<std::string> ask_password(const vpath::RemoteKey& key, OpContext& ctx);

class Connection;

// One use of a connection's link, from `Connection::acquire` until it is dropped. While any lease
// is out the connection counts as in use: no keepalive probe, no idle close.
class LinkLease {
 public:
  LinkLease(LinkLease&& other) noexcept;
  LinkLease& operator=(LinkLease&& other) noexcept;
  LinkLease(const LinkLease&) = delete;
  LinkLease& operator=(const LinkLease&) = delete;
  ~LinkLease();

  RemoteLink& link() const { return *link_; }
  // The connect that made the link: 1 for the connection's first, one more for each after.
  std::uint64_t number() const { return number_; }
  // The link was made while this lease was asked for (not one the connection already held), so
  // its failure is no reason to try a fresh one.
  bool fresh() const { return fresh_; }

 private:
  friend class Connection;
  LinkLease(std::shared_ptr<Connection> owner, std::shared_ptr<RemoteLink> link,
            std::uint64_t number, bool fresh);
  void release();

  std::shared_ptr<Connection> owner_;
  std::shared_ptr<RemoteLink> link_;
  std::uint64_t number_ = 0;
  bool fresh_ = false;
};

// A change of a connection's state, as the pool reports it.
struct ConnectionEvent {
  vpath::RemoteKey key;
  // The connection's location id (see `Connection::id`).
  std::uint64_t id = 0;
  ConnectionState state = ConnectionState::Disconnected;
};
using ConnectionListener = std::function<void(const ConnectionEvent&)>;

class ConnectionPool;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Shared;  // what the connections share with their pool (defined with the pool)

  Connection(vpath::RemoteKey key, RemoteProtocolPtr protocol, std::shared_ptr<Shared> shared);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const vpath::RemoteKey& key() const { return key_; }
  // The location id the backends on this connection report (`FileBackend::location_id`):
  // unique in the process, never 0, the same for the connection's whole life.
  std::uint64_t id() const { return id_; }
  ConnectionState state() const;

  // A lease on the live link, connecting first when there is none (a link found dead is dropped
  // and replaced without an error). Waits while another caller connects and shares its outcome;
  // fails with `cancelled_error()` as soon as `ctx.cancel` is raised.
  Result<LinkLease> acquire(OpContext& ctx);
  // The same for a backend operation, which has only its token: a connect made here cannot ask
  // the user anything.
  Result<LinkLease> acquire(const CancelToken& cancel);

  // The link of `lease` is dead: it is dropped when it is still the connection's (a newer one
  // another caller made meanwhile stays), and the state becomes lost. The next use connects.
  void mark_lost(const LinkLease& lease);
  // The same by the number of the connect that made the link (`LinkLease::number`).
  void mark_lost(std::uint64_t number);
  // A lease on the live link held now, without waiting for the connection's lock and without
  // connecting: none while another thread holds the lock, while a connect runs, or without a
  // live link.
  std::optional<LinkLease> try_lease();

  // Runs `op` (a callable taking `RemoteLink&` and answering a `Result`) on a lease. When it
  // fails on a link the connection already held and that link is now dead, the link is dropped
  // and `op` runs once more on a fresh link; that second outcome stands. A failure on a fresh
  // link, or once `cancel` is raised, is answered as it is.
  template <class Op>
  auto run(const CancelToken& cancel, Op&& op) -> std::invoke_result_t<Op&, RemoteLink&>;

  // Drops the link (its users keep it until they let go; it is closed then), and the state
  // becomes disconnected. A connect under way goes on.
  void disconnect();

  // --- for the pool's timer ---
  // Runs what is due at `now` (a keepalive probe handed to the pool's runner, an idle close);
  // answers when the next thing falls due, none when nothing waits.
  std::optional<std::chrono::steady_clock::time_point> run_due(
      std::chrono::steady_clock::time_point now);

  // Replaces the protocol used for the next connect (a scheme's resolver registered anew).
  void set_protocol(RemoteProtocolPtr protocol);

 private:
  friend class LinkLease;
  void release(std::uint64_t number);
  // With `mu_` held: the state becomes `state`, and the change is queued for the listener.
  void set_state_locked(ConnectionState state);
  // With `mu_` held: takes the link out (the caller lets it go after unlocking).
  std::shared_ptr<RemoteLink> take_link_locked();
  void probe_finished(std::uint64_t number, bool ok);

  const vpath::RemoteKey key_;
  const std::uint64_t id_;
  const std::shared_ptr<Shared> shared_;

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  RemoteProtocolPtr protocol_;
  ConnectionState state_ = ConnectionState::Disconnected;
  std::shared_ptr<RemoteLink> link_;
  std::uint64_t number_ = 0;       // of `link_`
  std::uint64_t next_number_ = 1;  // of the next connect
  ConnectionTimes times_;          // of `link_`'s protocol
  std::size_t users_ = 0;          // leases out on `link_`
  std::chrono::steady_clock::time_point idle_since_{};
  std::chrono::steady_clock::time_point last_probe_{};
  bool probing_ = false;
  // The connect under way: its number, and the state the connection had before it.
  bool connecting_ = false;
  std::size_t waiters_ = 0;  // callers waiting for it
  std::uint64_t attempt_ = 0;
  ConnectionState before_attempt_ = ConnectionState::Disconnected;
  // The outcome of the last connect that ended other than by its own caller's cancel.
  std::uint64_t settled_attempt_ = 0;
  std::optional<Error> settled_failure_;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The connections of one program, one per remote location key. Held by the `BackendRegistry`.
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs `work` away from the caller (the probes); false when it cannot, and `work` is dropped.
  using Runner = std::function<bool(std::function<void()> work)>;

  struct Options {
    // Runs the keepalives and idle closes on a thread of the pool. Tests leave it off and call
    // `run_timers` themselves with their own clock.
    bool timer_thread = true;
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    // Where probes run: the blocking pool unless a test gives its own.
    Runner runner;
  };

  ConnectionPool();
  explicit ConnectionPool(Options options);
  // Stops the timer, ends the probes under way and drops every link.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The connection of `key`, made on first use (without connecting); `protocol` makes its links
  // from now on.
  ConnectionPtr connection(const vpath::RemoteKey& key, RemoteProtocolPtr protocol);
  // The connection of `key` with a live link: connected first when it has none (see
  // `Connection::acquire`).
  Result<ConnectionPtr> get(const vpath::RemoteKey& key, RemoteProtocolPtr protocol,
                            OpContext& ctx);

  // The state of `key`'s connection; disconnected for a key the pool has never seen.
  ConnectionState state(const vpath::RemoteKey& key) const;
  // The keys whose connection is connected now, in no particular order.
  std::vector<vpath::RemoteKey> connected() const;
  // Disconnects `key`'s connection; false when the pool has none for it.
  bool disconnect(const vpath::RemoteKey& key);

  // Where state changes go, in the order they happened (on the thread that made the change, or
  // on one that reports changes already queued). After it returns the previous listener is never
  // called again. The listener must not call back into the pool.
  void set_listener(ConnectionListener listener);

  // Runs what is due now on every connection; answers when the next thing falls due.
  std::optional<Clock::time_point> run_timers();

 private:
  void timer_loop(std::stop_token stop);

  std::shared_ptr<Connection::Shared> shared_;
  const bool timer_wanted_;
  mutable std::mutex mu_;
  std::vector<std::pair<vpath::RemoteKey, ConnectionPtr>> connections_;
  std::jthread timer_;  // started with the first connection
};

// The connection of `key` in the pool of `ctx`'s registry, connected (asking through `ctx`) when
// it has no live link. For the resolvers of the schemes whose backends ride on pooled links.
Result<ConnectionPtr> pooled_connection(const vpath::RemoteKey& key,
                                        const RemoteProtocolPtr& protocol, OpContext& ctx);

// A resolver whose backends ride on pooled connections: it gets the key's connection through
// `pooled_connection` and hands it to `make`, which builds the backend over it.
class PooledResolver : public BackendResolver {
 public:
  using MakeBackend = std::function<Result<FileBackendPtr>(const ConnectionPtr& connection)>;
  PooledResolver(RemoteProtocolPtr protocol, MakeBackend make)
      : protocol_(std::move(protocol)), make_(std::move(make)) {}
  Result<FileBackendPtr> open(const vpath::RemoteKey& key, OpContext& ctx) override;

 private:
  RemoteProtocolPtr protocol_;
  MakeBackend make_;
};

// --- template ---------------------------------------------------------------------------

template <class Op>
auto Connection::run(const CancelToken& cancel, Op&& op) -> std::invoke_result_t<Op&, RemoteLink&> {
  using Out = std::invoke_result_t<Op&, RemoteLink&>;
  auto first = acquire(cancel);
  if (!first) return Out(std::unexpect, std::move(first.error()));
  Out out = op(first->link());
  if (out || first->link().alive() || cancel.cancelled()) return out;
  mark_lost(*first);
  if (first->fresh()) return out;
  // Dropped before the second connect, so the dead link is not counted as in use meanwhile.
  { LinkLease done = std::move(*first); }
  auto again = acquire(cancel);
  if (!again) return Out(std::unexpect, std::move(again.error()));
  Out second = op(again->link());
  if (!second && !again->link().alive()) mark_lost(*again);
  return second;
}

}  // namespace tw::fs
