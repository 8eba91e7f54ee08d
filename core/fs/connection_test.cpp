#include "core/fs/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/io_kind.h"
#include "base/json.h"
#include "core/fs/location.h"

namespace tw::fs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using State = ConnectionState;

vpath::RemoteKey key_of(std::string host, std::optional<std::string> user = "u") {
  return vpath::RemoteKey{std::move(user), std::move(host), 22, vpath::RemoteKind::Sftp};
}

// A server as the fake protocol reaches it: how many connects it saw, whether the next connects
// are held at a gate, the password it wants, and whether its links still answer.
struct FakeServer {
  std::mutex mu;
  std::condition_variable_any cv;
  bool gate_open = true;
  int connects = 0;  // connects begun
  int waiting = 0;   // connects held at the gate now
  int closes = 0;    // links closed
  int probes = 0;
  std::optional<std::string> password;  // asked for and checked when set
  bool probes_fail = false;

  void hold() {
    std::lock_guard lock(mu);
    gate_open = false;
  }
  void open() {
    std::lock_guard lock(mu);
    gate_open = true;
    cv.notify_all();
  }
  // Waits until `n` connects wait at the gate.
  void wait_held(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  int count(int FakeServer::*field) {
    std::lock_guard lock(mu);
    return this->*field;
  }
};

class FakeLink final : public RemoteLink {
 public:
  explicit FakeLink(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}
  Result<void> probe(const CancelToken&) override {
    std::lock_guard lock(server_->mu);
    ++server_->probes;
    if (server_->probes_fail) return fail("no answer", "connection-lost");
    return {};
  }
  bool alive() const override { return alive_; }
  void close() override {
    std::lock_guard lock(server_->mu);
    ++server_->closes;
  }
  // The server dropped the link.
  void kill() { alive_ = false; }

 private:
  std::shared_ptr<FakeServer> server_;
  std::atomic<bool> alive_{true};
};

class FakeProtocol final : public RemoteProtocol {
 public:
  explicit FakeProtocol(std::shared_ptr<FakeServer> server, ConnectionTimes times = {})
      : server_(std::move(server)), times_(times) {}

  Result<std::unique_ptr<RemoteLink>> connect(const vpath::RemoteKey& key,
                                              OpContext& ctx) override {
    {
      std::unique_lock lock(server_->mu);
      ++server_->connects;
      ++server_->waiting;
      server_->cv.notify_all();
      const bool opened = ctx.cancel.wait(server_->cv, lock, [&] { return server_->gate_open; });
      --server_->waiting;
      if (!opened) return fail(cancelled_error());
    }
    if (server_->password) {
      const std::string given = TW_TRY(ask_password(key, ctx));
      if (given != *server_->password)
        return fail("sign-in failed for " + key.host, std::string(io_kind::kPermissionDenied));
    }
    return std::unique_ptr<RemoteLink>(std::make_unique<FakeLink>(server_));
  }
  ConnectionTimes times() const override { return times_; }

 private:
  std::shared_ptr<FakeServer> server_;
  ConnectionTimes times_;
};

// Answers every question with one text (null: dismissed) and records what it was asked.
class Answerer final : public AskDelegate {
 public:
  explicit Answerer(json answer) : answer_(std::move(answer)) {}
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    std::lock_guard lock(mu_);
    asked_.emplace_back(std::string(kind), question);
    return answer_;
  }
  std::vector<std::pair<std::string, json>> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  json answer_;
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> asked_;
};

// A pool whose timers the test runs, on a clock it moves, with probes run at once.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest()
      : pool_(ConnectionPool::Options{false, [this] { return now_.load(); },
                                      [](std::function<void()> work) {
                                        work();
                                        return true;
                                      }}) {
    pool_.set_listener([this](const ConnectionEvent& e) {
      std::lock_guard lock(mu_);
      events_.emplace_back(e.key.host, e.state);
    });
  }

  std::shared_ptr<FakeProtocol> protocol(ConnectionTimes times = {}) {
    return std::make_shared<FakeProtocol>(server_, times);
  }
  Result<ConnectionPtr> get(const vpath::RemoteKey& key, const RemoteProtocolPtr& p,
                            CancelToken cancel = {}, AskDelegate* asker = nullptr) {
    OpContext ctx{std::move(cancel), asker};
    return pool_.get(key, p, ctx);
  }
  void advance(std::chrono::nanoseconds by) { now_ = now_.load() + by; }
  std::vector<State> states_of(const std::string& host) {
    std::lock_guard lock(mu_);
    std::vector<State> out;
    for (const auto& [h, s] : events_)
      if (h == host) out.push_back(s);
    return out;
  }

  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  std::atomic<Clock::time_point> now_{Clock::time_point{} + 1h};
  ConnectionPool pool_;
  std::mutex mu_;
  std::vector<std::pair<std::string, State>> events_;
};

TEST_F(PoolTest, ConcurrentGetsShareOneConnect) {
  auto p = protocol();
  server_->hold();
  std::vector<std::future<Result<ConnectionPtr>>> gets;
  for (int i = 0; i < 6; ++i)
    gets.push_back(std::async(std::launch::async, [&] { return get(key_of("h"), p); }));
  server_->wait_held(1);
  // The others wait for the one connect under way instead of making their own.
  EXPECT_EQ(pool_.state(key_of("h")), State::Connecting);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server_->count(&FakeServer::connects), 1);
  server_->open();
  ConnectionPtr first;
  for (auto& g : gets) {
    auto got = g.get();
    ASSERT_TRUE(got) << got.error().message;
    if (!first) first = *got;
    EXPECT_EQ(got->get(), first.get()) << "one connection per key";
  }
  EXPECT_EQ(server_->count(&FakeServer::connects), 1);
  EXPECT_EQ(first->state(), State::Connected);
  EXPECT_NE(first->id(), 0u);
  EXPECT_EQ(states_of("h"), (std::vector{State::Connecting, State::Connected}));
}

TEST_F(PoolTest, ACancelEndsAWaitAtOnce) {
  auto p = protocol();
  server_->hold();
  CancelSource leader_cancel;
  auto leader =
      std::async(std::launch::async, [&] { return get(key_of("h"), p, leader_cancel.token()); });
  server_->wait_held(1);

  // A caller waiting for the connect of another leaves as soon as its token is raised, while
  // that connect still hangs.
  CancelSource waiter_cancel;
  auto waiter =
      std::async(std::launch::async, [&] { return get(key_of("h"), p, waiter_cancel.token()); });
  std::this_thread::sleep_for(20ms);
  waiter_cancel.cancel();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto gone = waiter.get();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_cancelled(gone.error()));

  // The connecting caller gives up too: a caller still waiting takes the connect over, under
  // its own context, and gets the connection.
  auto heir = std::async(std::launch::async, [&] { return get(key_of("h"), p); });
  std::this_thread::sleep_for(100ms);
  leader_cancel.cancel();
  auto led = leader.get();
  ASSERT_FALSE(led);
  EXPECT_TRUE(is_cancelled(led.error()));
  server_->wait_held(1);
  EXPECT_EQ(server_->count(&FakeServer::connects), 2);
  server_->open();
  auto got = heir.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)->state(), State::Connected);
  // The hand-over shows no flicker: the connection stayed connecting throughout.
  EXPECT_EQ(states_of("h"), (std::vector{State::Connecting, State::Connected}));

  // Alone and cancelled, a connect leaves the connection as it found it.
  server_->hold();
  CancelSource alone;
  auto lone =
      std::async(std::launch::async, [&] { return get(key_of("other"), p, alone.token()); });
  server_->wait_held(1);
  alone.cancel();
  EXPECT_FALSE(lone.get());
  EXPECT_EQ(pool_.state(key_of("other")), State::Disconnected);
  EXPECT_EQ(states_of("other"), (std::vector{State::Connecting, State::Disconnected}));
}

// Sign-in asks the caller's delegate; a failed one is reported and nothing stays connected.
TEST_F(PoolTest, SignInThroughTheCallersDelegate) {
  server_->password = "secret";
  struct Case {
    const char* name;
    std::optional<json> answer;  // none: nobody to ask
    bool connected;
    std::string_view kind;  // of the failure
  };
  const Case cases[] = {
      {"right", json("secret"), true, ""},
      {"wrong", json("guess"), false, io_kind::kPermissionDenied},
      {"dismissed", json(nullptr), false, kCancelledKind},
      {"nobody", std::nullopt, false, kCancelledKind},
  };
  auto p = protocol();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer answerer(c.answer.value_or(json()));
    auto got = get(key_of(c.name), p, {}, c.answer ? &answerer : nullptr);
    EXPECT_EQ(static_cast<bool>(got), c.connected);
    if (!got) {
      EXPECT_EQ(got.error().kind, c.kind);
    }
    EXPECT_EQ(pool_.state(key_of(c.name)), c.connected ? State::Connected : State::Disconnected);
    if (c.answer) {
      const auto asked = answerer.asked();
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].first, "password");
      EXPECT_EQ(asked[0].second,
                json({{"host", c.name}, {"port", key_of(c.name).port}, {"user", "u"}}));
    }
  }
  EXPECT_EQ(pool_.connected(), std::vector{key_of("right")});

  // Callers that waited for a failing sign-in share its failure: one question, one connect.
  server_->hold();
  Answerer wrong(json("guess"));
  auto leader =
      std::async(std::launch::async, [&] { return get(key_of("shared"), p, {}, &wrong); });
  server_->wait_held(1);
  auto waiter =
      std::async(std::launch::async, [&] { return get(key_of("shared"), p, {}, &wrong); });
  std::this_thread::sleep_for(100ms);
  const int before = server_->count(&FakeServer::connects);
  server_->open();
  EXPECT_EQ(leader.get().error().kind, io_kind::kPermissionDenied);
  EXPECT_EQ(waiter.get().error().kind, io_kind::kPermissionDenied);
  EXPECT_EQ(server_->count(&FakeServer::connects), before);
  EXPECT_EQ(wrong.asked().size(), 1u);
  EXPECT_EQ(pool_.state(key_of("shared")), State::Disconnected);
}

TEST_F(PoolTest, AnIdleLinkIsClosedAfterItsTime) {
  auto p = protocol({.keepalive = 0s, .idle_close = 10min});
  ConnectionPtr c = *get(key_of("h"), p);

  // In use, it stays whatever the time.
  {
    auto lease = c->acquire(CancelToken{});
    ASSERT_TRUE(lease);
    advance(20min);
    pool_.run_timers();
    EXPECT_EQ(c->state(), State::Connected);
  }
  // Idle from the lease's end: not yet, then closed.
  advance(10min - 1s);
  EXPECT_TRUE(pool_.run_timers().has_value()) << "the close is due later";
  EXPECT_EQ(c->state(), State::Connected);
  advance(1s);
  pool_.run_timers();
  EXPECT_EQ(c->state(), State::Disconnected);
  EXPECT_EQ(server_->count(&FakeServer::closes), 1);
  EXPECT_TRUE(pool_.connected().empty());

  // The next use connects again.
  ASSERT_TRUE(c->acquire(CancelToken{}));
  EXPECT_EQ(server_->count(&FakeServer::connects), 2);
  EXPECT_EQ(states_of("h"), (std::vector{State::Connecting, State::Connected, State::Disconnected,
                                         State::Connecting, State::Connected}));
}

TEST_F(PoolTest, AFailedKeepaliveMarksTheConnectionLost) {
  auto p = protocol({.keepalive = 15s, .idle_close = 0s});
  ConnectionPtr c = *get(key_of("h"), p);

  advance(14s);
  pool_.run_timers();
  EXPECT_EQ(server_->count(&FakeServer::probes), 0);
  advance(1s);
  pool_.run_timers();
  EXPECT_EQ(server_->count(&FakeServer::probes), 1);
  EXPECT_EQ(c->state(), State::Connected);
  // The next probe is due a whole interval after the last one.
  advance(10s);
  pool_.run_timers();
  EXPECT_EQ(server_->count(&FakeServer::probes), 1);

  server_->probes_fail = true;
  advance(5s);
  pool_.run_timers();
  EXPECT_EQ(server_->count(&FakeServer::probes), 2);
  EXPECT_EQ(c->state(), State::Lost);
  EXPECT_EQ(server_->count(&FakeServer::closes), 1);
  EXPECT_TRUE(pool_.connected().empty());

  // The next use reconnects without an error.
  server_->probes_fail = false;
  auto lease = c->acquire(CancelToken{});
  ASSERT_TRUE(lease) << lease.error().message;
  EXPECT_TRUE(lease->fresh());
  EXPECT_EQ(lease->number(), 2u);
  EXPECT_EQ(states_of("h"), (std::vector{State::Connecting, State::Connected, State::Lost,
                                         State::Connecting, State::Connected}));
}

// `run` retries an operation once on a fresh link when the link it reused was found dead.
TEST_F(PoolTest, ADeadReusedLinkGetsOneRetry) {
  struct Case {
    const char* name;
    bool reused;     // the link was made before the operation
    int dead_calls;  // the first this many calls find the link dead
    int calls;
    bool ok;
  };
  const Case cases[] = {
      {"reused link dead once: retried on a fresh one", true, 1, 2, true},
      {"dead again on the fresh one: no more tries", true, 99, 2, false},
      {"the link was made for it: not retried", false, 99, 1, false},
      {"alive: one call", true, 0, 1, true},
  };
  auto p = protocol();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPtr conn = pool_.connection(key_of(c.name), p);
    if (c.reused) {
      ASSERT_TRUE(conn->acquire(CancelToken{}));
    }
    int calls = 0;
    auto out = conn->run(CancelToken{}, [&](RemoteLink& link) -> Result<int> {
      if (++calls <= c.dead_calls) {
        static_cast<FakeLink&>(link).kill();
        return fail("connection dropped");
      }
      return 7;
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(static_cast<bool>(out), c.ok);
    EXPECT_EQ(conn->state(), c.ok ? State::Connected : State::Lost);
  }
}

TEST_F(PoolTest, LiveListAndDisconnect) {
  auto p = protocol();
  // Keys differ in every part: no user and an empty user are two keys, as are two letter cases.
  const std::vector<vpath::RemoteKey> keys = {key_of("h"), key_of("h", std::nullopt),
                                              key_of("h", ""), key_of("H")};
  std::vector<ConnectionPtr> conns;
  for (const auto& k : keys) conns.push_back(*get(k, p));
  for (std::size_t i = 1; i < conns.size(); ++i) EXPECT_NE(conns[i]->id(), conns[0]->id());
  EXPECT_EQ(pool_.connected().size(), 4u);
  EXPECT_EQ(server_->count(&FakeServer::connects), 4);

  // A link in use when its connection is disconnected serves its user to the end, then closes.
  auto lease = conns[0]->acquire(CancelToken{});
  ASSERT_TRUE(lease);
  EXPECT_TRUE(pool_.disconnect(keys[0]));
  EXPECT_EQ(pool_.state(keys[0]), State::Disconnected);
  EXPECT_EQ(server_->count(&FakeServer::closes), 0);
  EXPECT_TRUE(lease->link().alive());
  { auto done = std::move(*lease); }
  EXPECT_EQ(server_->count(&FakeServer::closes), 1);

  auto live = pool_.connected();
  EXPECT_EQ(live.size(), 3u);
  EXPECT_EQ(std::count(live.begin(), live.end(), keys[0]), 0);
  EXPECT_FALSE(pool_.disconnect(key_of("never")));
  EXPECT_EQ(pool_.state(key_of("never")), State::Disconnected);

  // After a disconnect the next use connects anew.
  ASSERT_TRUE(get(keys[0], p));
  EXPECT_EQ(server_->count(&FakeServer::connects), 5);
}

// A whole life, as the listener hears it; a replaced listener hears nothing more.
TEST_F(PoolTest, StateChangesReachTheListenerInOrder) {
  auto p = protocol();
  ConnectionPtr c = *get(key_of("h"), p);
  {
    auto lease = c->acquire(CancelToken{});
    ASSERT_TRUE(lease);
    c->mark_lost(*lease);
    c->mark_lost(*lease);  // once is enough
  }
  ASSERT_TRUE(c->acquire(CancelToken{}));
  c->disconnect();
  EXPECT_EQ(states_of("h"),
            (std::vector{State::Connecting, State::Connected, State::Lost, State::Connecting,
                         State::Connected, State::Disconnected}));
  // A lease of a link since replaced does not drop the newer one.
  auto old = c->acquire(CancelToken{});
  ASSERT_TRUE(old);
  c->mark_lost(*old);
  auto fresh = c->acquire(CancelToken{});
  ASSERT_TRUE(fresh);
  c->mark_lost(*old);
  EXPECT_EQ(c->state(), State::Connected);

  pool_.set_listener(nullptr);
  c->disconnect();
  EXPECT_EQ(states_of("h").size(), 11u);
}

// With its own timer thread, the pool probes an idle link by itself.
TEST(ConnectionPoolTimer, ProbesOnItsOwnThread) {
  auto server = std::make_shared<FakeServer>();
  server->probes_fail = true;
  ConnectionPool pool;
  std::mutex mu;
  std::condition_variable cv;
  bool lost = false;
  pool.set_listener([&](const ConnectionEvent& e) {
    std::lock_guard lock(mu);
    lost = lost || e.state == State::Lost;
    cv.notify_all();
  });
  OpContext ctx;
  auto c =
      pool.get(key_of("h"), std::make_shared<FakeProtocol>(server, ConnectionTimes{20ms, 0s}), ctx);
  ASSERT_TRUE(c);
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return lost; }));
}

// The seam's resolve goes through the registry's pool for a resolver over pooled connections.
TEST(PooledResolver, ResolvesOverTheRegistrysPool) {
  auto server = std::make_shared<FakeServer>();
  auto registry = std::make_shared<BackendRegistry>();
  ConnectionPtr handed;
  registry->register_resolver(
      vpath::RemoteKind::Sftp,
      std::make_shared<PooledResolver>(std::make_shared<FakeProtocol>(server),
                                       [&](const ConnectionPtr& c) -> Result<FileBackendPtr> {
                                         handed = c;
                                         return registry->local();
                                       }));
  OpContext ctx{{}, nullptr, "", registry};
  ASSERT_TRUE(resolve("sftp://u@h/d/a.txt", ctx));
  ASSERT_TRUE(resolve("sftp://u@h/d/b.txt", ctx));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->key(), key_of("h"));
  EXPECT_EQ(registry->connections().state(key_of("h")), State::Connected);
  EXPECT_EQ(server->count(&FakeServer::connects), 1);
}

}  // namespace
}  // namespace tw::fs
