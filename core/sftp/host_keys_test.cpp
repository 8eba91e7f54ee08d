#include "core/sftp/host_keys.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/io_kind.h"
#include "core/sftp/hostkey_testing.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using testing::Keys;
using tw::testing::read_text;
using tw::testing::TempDir;

constexpr HostKeyWaits kShortWaits{300ms, 5ms};

// A clock the test moves by hand.
struct ManualClock {
  HostKeyMemory::Clock::time_point now{};
  std::function<HostKeyMemory::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(HostKeyMemory, RejectionsHoldAMinute) {
  ManualClock clock;
  HostKeyMemory memory(clock.fn());
  ASSERT_TRUE(memory.rejection_check("alpha", "SHA256:x"));
  memory.rejection_record("alpha", "SHA256:x");
  auto refused = memory.rejection_check("alpha", "SHA256:x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kPermissionDenied);
  EXPECT_EQ(refused.error().message,
            "剛才已拒絕(或未確認)alpha 的主機金鑰(SHA256:x),60 秒內不再詢問");
  // Another key of the host, or the same key of another host, is asked about.
  EXPECT_TRUE(memory.rejection_check("alpha", "SHA256:y"));
  EXPECT_TRUE(memory.rejection_check("beta", "SHA256:x"));

  clock.now += 59s;
  EXPECT_FALSE(memory.rejection_check("alpha", "SHA256:x"));
  // A new refusal starts the minute again.
  memory.rejection_record("alpha", "SHA256:x");
  clock.now += 59s;
  EXPECT_FALSE(memory.rejection_check("alpha", "SHA256:x"));
  clock.now += 1s;
  EXPECT_TRUE(memory.rejection_check("alpha", "SHA256:x"));
}

TEST(HostKeyMemory, AcceptedKeysAndForgetting) {
  auto& keys = Keys::shared();
  HostKeyMemory memory;
  memory.accept("alpha", keys.key("ed25519"));
  memory.accept("alpha", keys.key("ed25519"));
  memory.accept("alpha", keys.key("ecdsa"));
  memory.accept("[alpha]:2222", keys.key("ed25519"));
  EXPECT_EQ(memory.accepted_keys("alpha").size(), 2u);
  PublicKey renamed = keys.key("ed25519");
  renamed.comment = "another comment";
  EXPECT_TRUE(memory.is_accepted("alpha", renamed));

  memory.accepted_keys_remove("alpha", renamed);
  EXPECT_FALSE(memory.is_accepted("alpha", keys.key("ed25519")));
  EXPECT_TRUE(memory.is_accepted("alpha", keys.key("ecdsa")));

  memory.rejection_record("alpha", "SHA256:x");
  memory.rejection_record("[alpha]:2222", "SHA256:x");
  memory.forget("alpha");
  EXPECT_TRUE(memory.accepted_keys("alpha").empty());
  EXPECT_TRUE(memory.rejection_check("alpha", "SHA256:x"));
  // Other labels keep what they had.
  EXPECT_TRUE(memory.is_accepted("[alpha]:2222", keys.key("ed25519")));
  EXPECT_FALSE(memory.rejection_check("[alpha]:2222", "SHA256:x"));
}

// An asker that answers after `delay` (none: never within the test) and counts its questions.
// Like the page's question, it ends when the asking call ends the question.
struct ScriptedAsker {
  std::optional<HostKeyDecision> decision;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  // Questions still being asked.
  std::shared_ptr<std::atomic<int>> asking = std::make_shared<std::atomic<int>>(0);
  // The last question asked, under its own lock.
  struct Seen {
    std::mutex mu;
    HostKeyQuestion question;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  HostKeyQuestion last() const {
    std::lock_guard lock(seen->mu);
    return seen->question;
  }

  HostKeyAsker asker() const {
    return [d = decision, delay = delay, asked = asked, asking = asking, seen = seen](
               const HostKeyQuestion& q, const CancelToken& question_end) {
      ++*asking;
      {
        std::lock_guard lock(seen->mu);
        seen->question = q;
      }
      ++*asked;
      const bool ended = question_end.sleep_for(d ? delay : 2s);
      --*asking;
      if (ended) return HostKeyDecision::Reject;
      return d.value_or(HostKeyDecision::Reject);
    };
  }
};

// Each answer as the question ends it, and what it leaves behind.
TEST(HostKeyQuestion, EachAnswer) {
  struct Case {
    const char* name;
    std::optional<HostKeyDecision> decision;
    const char* error;  // empty: connect again
    bool accepted;
    bool pending;
    bool refused_after;
  };
  const std::string fp = ssh_key_fingerprint_text(Keys::shared().key("ed25519"));
  const Case cases[] = {
      {"once", HostKeyDecision::Once, "", true, false, false},
      {"save", HostKeyDecision::Save, "", true, true, false},
      {"reject", HostKeyDecision::Reject, "未信任 alpha 的主機金鑰({}),已拒絕連線", false, false,
       true},
      {"no answer", std::nullopt, "等待確認 alpha 的主機金鑰逾時,視為拒絕({})", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    HostKeyCallState call;
    ScriptedAsker script{c.decision};
    const PublicKey key = Keys::shared().key("ed25519");
    auto asked =
        host_key_question(memory, lock, call, "alpha", key, script.asker(), {}, kShortWaits);
    EXPECT_EQ(*script.asked, 1);
    const HostKeyQuestion shown = script.last();
    EXPECT_EQ(shown.host_text, "alpha");
    EXPECT_EQ(shown.fingerprint, fp);
    EXPECT_EQ(shown.algorithm, "ssh-ed25519");
    if (*c.error) {
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error().kind, io_kind::kPermissionDenied);
      EXPECT_EQ(asked.error().message, fmt::format(fmt::runtime(c.error), fp));
    } else {
      EXPECT_TRUE(asked);
    }
    EXPECT_EQ(call.confirmed, !*c.error);
    EXPECT_EQ(memory.is_accepted("alpha", key), c.accepted);
    EXPECT_EQ(call.pending.has_value(), c.pending);
    EXPECT_EQ(!memory.rejection_check("alpha", fp), c.refused_after);
    // The question lock is free again.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
  }
}

TEST(HostKeyQuestion, ARefusedKeyIsNotAskedAgainAtOnce) {
  HostKeyMemory memory;
  HostKeyQuestionLock lock;
  ScriptedAsker script{HostKeyDecision::Reject};
  const PublicKey key = Keys::shared().key("ed25519");
  HostKeyCallState first;
  ASSERT_FALSE(
      host_key_question(memory, lock, first, "alpha", key, script.asker(), {}, kShortWaits));
  HostKeyCallState second;
  auto again =
      host_key_question(memory, lock, second, "alpha", key, script.asker(), {}, kShortWaits);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message, ::testing::StartsWith("剛才已拒絕(或未確認)alpha"));
  EXPECT_EQ(*script.asked, 1);
}

TEST(HostKeyQuestion, ASecondUnknownKeyAfterConfirmingIsRefused) {
  HostKeyMemory memory;
  HostKeyQuestionLock lock;
  HostKeyCallState call;
  ScriptedAsker script{HostKeyDecision::Save};
  auto& keys = Keys::shared();
  ASSERT_TRUE(host_key_question(memory, lock, call, "alpha", keys.key("ed25519"), script.asker(),
                                {}, kShortWaits));
  // The server presents another key on the connection that follows the answer.
  auto changed = host_key_question(memory, lock, call, "alpha", keys.key("ed25519", 1),
                                   script.asker(), {}, kShortWaits);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, fmt::format("alpha 的主機金鑰在確認後又改變了({}),已拒絕連線",
                                                 ssh_key_fingerprint_text(keys.key("ed25519", 1))));
  EXPECT_EQ(*script.asked, 1);
  // Nothing is left to save, and the key meant to be saved is no longer accepted.
  EXPECT_FALSE(call.pending);
  EXPECT_FALSE(memory.is_accepted("alpha", keys.key("ed25519")));
}

TEST(HostKeyQuestion, ACancelEndsTheWaitWithoutARefusal) {
  HostKeyMemory memory;
  HostKeyQuestionLock lock;
  HostKeyCallState call;
  CancelSource source;
  ScriptedAsker script{HostKeyDecision::Once, 2000ms};
  const PublicKey key = Keys::shared().key("ed25519");
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    source.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto asked = host_key_question(memory, lock, call, "alpha", key, script.asker(), source.token(),
                                 HostKeyWaits{10s, 5ms});
  canceller.join();
  ASSERT_FALSE(asked);
  EXPECT_TRUE(is_cancelled(asked.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(memory.rejection_check("alpha", ssh_key_fingerprint_text(key)));
}

// However the wait ends, the question has ended when the call returns: the window's delegate
// the call lends the question must not be used after it.
TEST(HostKeyQuestion, TheQuestionHasEndedWhenTheCallReturns) {
  struct Case {
    const char* name;
    bool cancel;  // else the answer's time runs out
  };
  for (const Case c : {Case{"time out", false}, Case{"cancel", true}}) {
    SCOPED_TRACE(c.name);
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    HostKeyCallState call;
    CancelSource source;
    ScriptedAsker script{std::nullopt};
    std::thread canceller([&] {
      std::this_thread::sleep_for(50ms);
      if (c.cancel) source.cancel();
    });
    auto asked = host_key_question(memory, lock, call, "alpha", Keys::shared().key("ed25519"),
                                   script.asker(), source.token(),
                                   HostKeyWaits{c.cancel ? 10s : 100ms, 5ms});
    EXPECT_EQ(*script.asking, 0);
    canceller.join();
    ASSERT_FALSE(asked);
    EXPECT_EQ(is_cancelled(asked.error()), c.cancel);
  }
}

// Two operations of one slot meet the same unknown key: the user sees one question.
TEST(HostKeyQuestion, TwoCallersOfOneSlotShareOneQuestion) {
  for (const auto decision : {HostKeyDecision::Once, HostKeyDecision::Reject}) {
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    ScriptedAsker script{decision, 200ms};
    const PublicKey key = Keys::shared().key("ed25519");
    auto run = [&] {
      HostKeyCallState call;
      return host_key_question(memory, lock, call, "alpha", key, script.asker(), {},
                               HostKeyWaits{5s, 5ms});
    };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    auto a = first.get();
    auto b = second.get();
    EXPECT_EQ(*script.asked, 1);
    if (decision == HostKeyDecision::Once) {
      EXPECT_TRUE(a && b);
    } else {
      ASSERT_FALSE(a);
      ASSERT_FALSE(b);
      // One was refused by the answer, the other by the refusal it then found.
      const std::string texts = a.error().message + "\n" + b.error().message;
      EXPECT_THAT(texts, ::testing::HasSubstr("未信任 alpha"));
      EXPECT_THAT(texts, ::testing::HasSubstr("剛才已拒絕(或未確認)alpha"));
    }
  }
}

TEST(HostKeyQuestion, AQuestionLockHeldTooLongTimesOut) {
  HostKeyMemory memory;
  HostKeyQuestionLock lock;
  lock.lock();
  HostKeyCallState call;
  ScriptedAsker script{HostKeyDecision::Once};
  const PublicKey key = Keys::shared().key("ed25519");
  auto asked = host_key_question(memory, lock, call, "alpha", key, script.asker(), {},
                                 HostKeyWaits{100ms, 5ms});
  lock.unlock();
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().kind, "timed-out");
  EXPECT_EQ(asked.error().message, fmt::format("等候 alpha 的主機金鑰確認逾時,視為拒絕({})",
                                               ssh_key_fingerprint_text(key)));
  EXPECT_EQ(*script.asked, 0);
}

TEST(HostKeyQuestion, ASavedKeyReachesTheStoreOnlyThroughTheWrite) {
  TempDir dir;
  const std::string store = dir / "known_hosts";
  auto& keys = Keys::shared();
  const PublicKey key = keys.key("ed25519");
  ScriptedAsker script{HostKeyDecision::Save};

  // The connection after the answer succeeded: the key is written once.
  {
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    HostKeyCallState call;
    ASSERT_TRUE(
        host_key_question(memory, lock, call, "alpha", key, script.asker(), {}, kShortWaits));
    EXPECT_FALSE(std::filesystem::exists(store));
    ASSERT_TRUE(pending_save_write(store, memory, call));
    EXPECT_FALSE(call.pending);
    EXPECT_EQ(read_text(store), "alpha " + keys.bare("ed25519") + "\n");
    EXPECT_TRUE(memory.is_accepted("alpha", key));
    // Nothing pending: nothing to do.
    EXPECT_TRUE(pending_save_write(store, memory, call));
  }
  // The sign-in after the answer failed: nothing is written, the key is no longer accepted.
  {
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    HostKeyCallState call;
    ASSERT_TRUE(
        host_key_question(memory, lock, call, "beta", key, script.asker(), {}, kShortWaits));
    withdraw_pending_save(memory, call);
    EXPECT_FALSE(call.pending);
    EXPECT_FALSE(memory.is_accepted("beta", key));
    EXPECT_EQ(read_text(store), "alpha " + keys.bare("ed25519") + "\n");
  }
  // A key answered once stays accepted when the call fails later.
  {
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    HostKeyCallState call;
    ScriptedAsker once{HostKeyDecision::Once};
    ASSERT_TRUE(host_key_question(memory, lock, call, "gamma", key, once.asker(), {}, kShortWaits));
    withdraw_pending_save(memory, call);
    EXPECT_TRUE(memory.is_accepted("gamma", key));
  }
  // The store cannot be written: the call fails with the write error, the key is withdrawn.
  {
    HostKeyMemory memory;
    HostKeyQuestionLock lock;
    HostKeyCallState call;
    const std::string blocked = dir / "blocked";
    tw::testing::write_text(blocked, "");
    ASSERT_TRUE(
        host_key_question(memory, lock, call, "delta", key, script.asker(), {}, kShortWaits));
    auto written = pending_save_write(blocked + "/known_hosts", memory, call);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().message,
                ::testing::StartsWith("無法寫入已知主機檔 " + blocked + "/known_hosts:"));
    EXPECT_FALSE(call.pending);
    EXPECT_FALSE(memory.is_accepted("delta", key));
  }
}

TEST(HostKeyForget, StoreFirstThenMemory) {
  TempDir dir;
  const std::string store = dir / "known_hosts";
  auto& keys = Keys::shared();
  ASSERT_TRUE(known_hosts_learn(store, "alpha", keys.key("ed25519")));
  HostKeyMemory memory;
  memory.accept("alpha", keys.key("ecdsa"));
  memory.rejection_record("alpha", "SHA256:x");
  EXPECT_EQ(known_hosts_forget(store, memory, "alpha").value(), 1u);
  EXPECT_TRUE(known_hosts_read(store, "alpha")->keys.empty());
  EXPECT_TRUE(memory.accepted_keys("alpha").empty());
  EXPECT_TRUE(memory.rejection_check("alpha", "SHA256:x"));
  EXPECT_EQ(known_hosts_forget(store, memory, "alpha").value(), 0u);

  // A store that cannot be read: the error, and the memory stays as it was.
  memory.accept("alpha", keys.key("ecdsa"));
  std::filesystem::create_directory(dir / "folder");
  auto failed = known_hosts_forget(dir / "folder", memory, "alpha");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message,
              ::testing::StartsWith("無法讀取已知主機檔 " + (dir / "folder")));
  EXPECT_TRUE(memory.is_accepted("alpha", keys.key("ecdsa")));
}

}  // namespace
}  // namespace tw::sftp
