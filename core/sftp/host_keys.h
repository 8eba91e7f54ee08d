#pragma once
// The host-key question and what a connection pool remembers around it. When a server presents
// a key the store does not know and nothing known stands against it, the connecting call asks
// the user (once, save, reject) and then connects again. The pool remembers, for the run, the
// keys the user accepted, and for a minute the keys refused or left unanswered, so that a panel
// retrying does not ask again at once. A key answered with save reaches the store only after the
// connection that follows the answer succeeded (`pending_save_write`); every other outcome of
// that call withdraws it (`withdraw_pending_save`).
//
// Lock order: a slot's question lock, then either memory mutex; the two memory mutexes are never
// held together, and the slot's own mutex is never held with the question lock.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/sftp/known_hosts.h"

namespace tw::sftp {

// The user's answer to a host-key question.
enum class HostKeyDecision : int { Once = 0, Save = 1, Reject = 2 };

// What the question shows: the host text the server is stored under, the key's fingerprint
// text and the key algorithm name.
struct HostKeyQuestion {
  std::string host_text;
  std::string fingerprint;
  std::string algorithm;
};

// The host-key question service: shows the question to the user and answers the decision. It may
// block its thread for minutes and runs on a thread of its own. `question_end` is raised when the
// asking call stops waiting (its cancel, or the answer's time running out): the service must then
// end its question. The call returns only after the service did, so what the call lends it (a
// window's asking delegate) is never used after the call.
using HostKeyAsker =
    std::function<HostKeyDecision(const HostKeyQuestion&, const CancelToken& question_end)>;

// The accepted keys and the recent rejections of one pool, shared by all its slots.
class HostKeyMemory {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a refused or unanswered key is not asked about again.
  static constexpr std::chrono::seconds kRejectionHold{60};

  explicit HostKeyMemory(std::function<Clock::time_point()> clock = Clock::now);

  // The keys accepted for `host_text` during this run, in the order they were accepted.
  std::vector<PublicKey> accepted_keys(std::string_view host_text) const;
  bool is_accepted(std::string_view host_text, const PublicKey& key) const;
  // Adds `key` to the host text's accepted keys (once: an equal key is not added twice).
  void accept(std::string_view host_text, const PublicKey& key);
  // Removes every key with `key`'s data from the host text's accepted keys.
  void accepted_keys_remove(std::string_view host_text, const PublicKey& key);

  // Drops the rejections that have run out; then fails when (host text, fingerprint) was refused
  // or left unanswered less than a minute ago: "剛才已拒絕(或未確認){} 的主機金鑰({}),{}
  // 秒內不再詢問" (kind permission-denied).
  Result<void> rejection_check(std::string_view host_text, std::string_view fingerprint);
  // Records (or refreshes) a refusal of (host text, fingerprint) at this moment.
  void rejection_record(std::string_view host_text, std::string_view fingerprint);

  // Forgets everything remembered for `label`: its accepted keys, then its rejections.
  void forget(std::string_view label);

 private:
  std::function<Clock::time_point()> clock_;
  mutable std::mutex accepted_mu_;
  std::map<std::string, std::vector<PublicKey>, std::less<>> accepted_;
  std::mutex rejected_mu_;
  std::map<std::pair<std::string, std::string>, Clock::time_point, std::less<>> rejected_;
};

// The lock of one slot under which only one caller asks the user about a host key at a time.
// The slot owns it; the question only tries it.
using HostKeyQuestionLock = std::mutex;

// A key answered with save, waiting for the connection that follows to succeed.
struct PendingSave {
  std::string host_text;
  PublicKey key;
};

// What one connecting call carries from one connection attempt to the next.
struct HostKeyCallState {
  // The user accepted a key during this call: a second unknown key in the same call is refused,
  // since the server changed its key after the user looked at it.
  bool confirmed = false;
  std::optional<PendingSave> pending;
};

// How a question may wait.
struct HostKeyWaits {
  // For the slot's question lock, and then for the answer (`hostkey_wait` of the client options).
  std::chrono::nanoseconds hostkey_wait = std::chrono::seconds(300);
  // Between two tries of a question lock another caller holds.
  std::chrono::nanoseconds lock_poll = std::chrono::milliseconds(20);
};

// The question for an `unknown` key presented under `host_text`, asked with the slot's own mutex
// released. Success means: connect again (the key is now among the accepted ones, or another
// caller had it accepted meanwhile). The failures, each kind permission-denied unless named:
//  - the call had accepted a key already: "{} 的主機金鑰在確認後又改變了({}),已拒絕連線", the
//    pending save withdrawn;
//  - the key was refused or left unanswered less than a minute ago (see `rejection_check`);
//  - another caller's question did not end within `hostkey_wait`: "等候 {}
//  的主機金鑰確認逾時,視為拒絕({})"
//    (kind timed-out);
//  - no answer within `hostkey_wait`: "等待確認 {} 的主機金鑰逾時,視為拒絕({})", recorded as
//  refused;
//  - the answer reject: "未信任 {} 的主機金鑰({}),已拒絕連線", recorded as refused;
//  - `cancel` was raised while waiting: `cancelled_error()`, nothing recorded (the user did not
//    decide). The asker is expected to end at the same cancel; the call gives its thread a few
//    seconds to do so before it returns.
// A save answer sets the call's pending save (replacing an earlier one).
Result<void> host_key_question(HostKeyMemory& memory, HostKeyQuestionLock& question_lock,
                               HostKeyCallState& call, std::string_view host_text,
                               const PublicKey& key, const HostKeyAsker& asker,
                               const CancelToken& cancel, const HostKeyWaits& waits = {});

// Writes the call's pending save to the store, once the connection that followed the answer
// succeeded; nothing to do without one. On failure the key is no longer accepted and the call
// fails with "無法寫入已知主機檔 {}:{}" (store path, failure text) under the failure's kind. The
// pending save is cleared either way.
Result<void> pending_save_write(std::string_view store, HostKeyMemory& memory,
                                HostKeyCallState& call);

// Takes back a pending save: the key meant to be saved is no longer accepted. Every error the
// connecting call returns after a save answer goes through here first; a key accepted once
// stays accepted.
void withdraw_pending_save(HostKeyMemory& memory, HostKeyCallState& call);

// The refusal of a presented key that none of the host's known keys matches, or of a host whose
// store lines include unreadable ones: the warning that the key changed (a possible
// man-in-the-middle attack), with the fingerprint and algorithm name of the presented key, the
// note on unreadable lines when there are some, and the store to clean up (kind
// permission-denied). Nothing is asked for such a key.
Error host_key_changed_error(std::string_view host_text, const PublicKey& presented,
                             std::string_view algorithm, bool unreadable_lines,
                             std::string_view store);
// The same when the call had already accepted a key: the key changed after the user's answer;
// the call withdraws its pending save first.
Error host_key_changed_after_answer_error(std::string_view host_text, const PublicKey& presented);

// Forgets the host keys of `label`: the store's lines first (its error is the answer and the
// memory stays as it was), then what `memory` holds for the label. Answers how many host names
// were removed from the store.
Result<std::size_t> known_hosts_forget(std::string_view store, HostKeyMemory& memory,
                                       std::string_view label);

}  // namespace tw::sftp
