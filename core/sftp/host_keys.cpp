/*
 * Asks the user about an unknown host key and keeps the outcome for later connection attempts. A
 * question passes the recent refusals, takes the slot's question lock, checks the memory again,
 * then runs the asker on its own thread while the caller waits in short steps. An accepted key
 * goes into the memory at once, but a key to be saved stays pending in the call state. After the
 * next connection the caller must either write that pending save or withdraw it, and both clear
 * it.
 */
#include "core/sftp/host_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <thread>

#include "base/io_kind.h"

namespace tw::sftp {

namespace {

constexpr std::string_view kChangedAfterConfirm = "{} 的主機金鑰在確認後又改變了({}),已拒絕連線";
constexpr std::string_view kRecentlyRefused =
    "剛才已拒絕(或未確認){} 的主機金鑰({}),{} 秒內不再詢問";
constexpr std::string_view kOtherQuestionTimedOut = "等候 {} 的主機金鑰確認逾時,視為拒絕({})";
constexpr std::string_view kNoAnswer = "等待確認 {} 的主機金鑰逾時,視為拒絕({})";
constexpr std::string_view kNotTrusted = "未信任 {} 的主機金鑰({}),已拒絕連線";
constexpr std::string_view kCannotWriteStore = "無法寫入已知主機檔 {}:{}";
constexpr std::string_view kTimedOutKind = io_kind::kTimedOut;
// The placeholders are filled by position: host text, fingerprint, algorithm, the note on
// unreadable lines (or nothing), store path. A reworded text has to keep that order or change
// `host_key_changed_error` with it.
constexpr std::string_view kChangedKey =
    "警告:{} 的主機金鑰已變更!伺服器目前的金鑰指紋 "
    "{}({})與已知主機記錄不符{},可能遭到中間人攻擊,已拒絕連線。"
    "若確定伺服器更換了金鑰,請用「忘記主機金鑰」(或從 {} 刪除該主機的舊記錄)後再連線。";
constexpr std::string_view kUnreadableLinesNote = "(該主機的記錄有無法解讀的行)";
constexpr std::string_view kChangedAfterAnswer =
    "{} 的主機金鑰在確認後又改變了(新指紋 {}),可能遭到中間人攻擊,已拒絕連線;剛才接受的金鑰沒有儲存";

Error denied(std::string text) {
  return Error(std::move(text), std::string(io_kind::kPermissionDenied));
}

}  // namespace

// The clock passed in dates only the rejections, so their expiry can be driven without waiting;
// the waits of `host_key_question` read the steady clock directly.
HostKeyMemory::HostKeyMemory(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

// Returns a copy made under the lock, so the caller can walk the keys while other slots accept or
// remove some.
std::vector<PublicKey> HostKeyMemory::accepted_keys(std::string_view host_text) const {
  std::lock_guard lock(accepted_mu_);
  auto it = accepted_.find(host_text);
  return it == accepted_.end() ? std::vector<PublicKey>{} : it->second;
}

bool HostKeyMemory::is_accepted(std::string_view host_text, const PublicKey& key) const {
  std::lock_guard lock(accepted_mu_);
  auto it = accepted_.find(host_text);
  return it != accepted_.end() && std::any_of(it->second.begin(), it->second.end(),
                                              [&](const PublicKey& k) { return same_key(k, key); });
}

void HostKeyMemory::accept(std::string_view host_text, const PublicKey& key) {
  std::lock_guard lock(accepted_mu_);
  auto it = accepted_.find(host_text);
  if (it == accepted_.end())
    it = accepted_.emplace(std::string(host_text), std::vector<PublicKey>{}).first;
  for (const auto& k : it->second)
    if (same_key(k, key)) return;
  it->second.push_back(key);
}

void HostKeyMemory::accepted_keys_remove(std::string_view host_text, const PublicKey& key) {
  std::lock_guard lock(accepted_mu_);
  auto it = accepted_.find(host_text);
  if (it == accepted_.end()) return;
  std::erase_if(it->second, [&](const PublicKey& k) { return same_key(k, key); });
  // An emptied entry goes too, so that a host text is in the map only while it has at least one
  // accepted key.
  if (it->second.empty()) accepted_.erase(it);
}

Result<void> HostKeyMemory::rejection_check(std::string_view host_text,
                                            std::string_view fingerprint) {
  std::lock_guard lock(rejected_mu_);
  const auto now = clock_();
  // Sweeping first leaves only live entries, so the lookup below needs no time test, and it keeps
  // the map from growing. A refusal 59 s old still blocks; at exactly 60 s it is gone and the user
  // may be asked again.
  std::erase_if(rejected_, [&](const auto& entry) { return now - entry.second >= kRejectionHold; });
  if (rejected_.contains(std::pair{std::string(host_text), std::string(fingerprint)}))
    return fail(
        denied(fmt::format(kRecentlyRefused, host_text, fingerprint, kRejectionHold.count())));
  return {};
}

void HostKeyMemory::rejection_record(std::string_view host_text, std::string_view fingerprint) {
  std::lock_guard lock(rejected_mu_);
  // Assignment overwrites an earlier time for the same pair, which starts the full hold again.
  rejected_[std::pair{std::string(host_text), std::string(fingerprint)}] = clock_();
}

void HostKeyMemory::forget(std::string_view label) {
  {
    // The inner block releases this mutex before the other one is taken, since the two are never
    // held together.
    std::lock_guard lock(accepted_mu_);
    if (auto it = accepted_.find(label); it != accepted_.end()) accepted_.erase(it);
  }
  std::lock_guard lock(rejected_mu_);
  std::erase_if(rejected_, [&](const auto& entry) { return entry.first.first == label; });
}

namespace {

// Holds the slot's question lock until the question ends.
class QuestionLockHeld {
 public:
  // Takes over a lock that the caller has already won with `try_lock`; it does not lock by itself.
  explicit QuestionLockHeld(HostKeyQuestionLock& lock) : lock_(lock) {}
  QuestionLockHeld(const QuestionLockHeld&) = delete;
  QuestionLockHeld& operator=(const QuestionLockHeld&) = delete;
  ~QuestionLockHeld() { lock_.unlock(); }

 private:
  HostKeyQuestionLock& lock_;
};

// Runs the asker on a thread of its own, so that the caller's waits stay short and a cancel is
// seen at once; the question ends when `question_end` is raised. Nothing when the asker ended
// without an answer.
std::shared_future<std::optional<HostKeyDecision>> ask_on_own_thread(const HostKeyAsker& asker,
                                                                     HostKeyQuestion question,
                                                                     CancelToken question_end) {
  // Shared with the detached thread, which keeps its own reference and so can still set the value
  // whatever the caller does with its side.
  auto promise = std::make_shared<std::promise<std::optional<HostKeyDecision>>>();
  auto answer = promise->get_future().share();
  std::thread([asker, question = std::move(question), question_end = std::move(question_end),
               promise] {
    std::optional<HostKeyDecision> decision;
    // An exception leaving a detached thread would end the process. Caught here, it leaves
    // `decision` empty, just as an empty asker does, and the value is still set so that the
    // waiting caller wakes.
    try {
      if (asker) decision = asker(question, question_end);
    } catch (...) {
      // A question service that failed gave no answer.
    }
    promise->set_value(decision);
  }).detach();
  return answer;
}

}  // namespace

Result<void> host_key_question(HostKeyMemory& memory, HostKeyQuestionLock& question_lock,
                               HostKeyCallState& call, std::string_view host_text,
                               const PublicKey& key, const HostKeyAsker& asker,
                               const CancelToken& cancel, const HostKeyWaits& waits) {
  const std::string fingerprint = ssh_key_fingerprint_text(key);
  // A confirmed call that comes back with another unknown key means the key changed after the user
  // looked. The earlier key's pending save is withdrawn before the refusal, so it is neither
  // stored nor still accepted.
  if (call.confirmed) {
    withdraw_pending_save(memory, call);
    return fail(denied(fmt::format(kChangedAfterConfirm, host_text, fingerprint)));
  }
  TW_TRY(memory.rejection_check(host_text, fingerprint));

  // One question per slot at a time: a caller that finds one under way waits for its outcome.
  const auto lock_deadline = std::chrono::steady_clock::now() + waits.hostkey_wait;
  while (!question_lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= lock_deadline)
      return fail(Error(fmt::format(kOtherQuestionTimedOut, host_text, fingerprint),
                        std::string(kTimedOutKind)));
    if (cancel.sleep_for(waits.lock_poll)) return fail(cancelled_error());
  }
  QuestionLockHeld held(question_lock);

  // Checked again because the caller that held the lock may have got a refusal or no answer in the
  // meantime; without this the user would face the same question once per waiting caller.
  TW_TRY(memory.rejection_check(host_text, fingerprint));
  // Success without a question: `confirmed` stays false, as the user answered another call and not
  // this one.
  if (memory.is_accepted(host_text, key)) {
    // Another caller had the key accepted meanwhile.
    call.confirmed = false;
    return {};
  }

  CancelSource question_end({cancel});
  auto answer = ask_on_own_thread(asker, {std::string(host_text), fingerprint, key.algorithm},
                                  question_end.token());
  const auto answer_deadline = std::chrono::steady_clock::now() + waits.hostkey_wait;
  std::optional<HostKeyDecision> decision;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= answer_deadline) break;
    // Short waits, so that a cancel ends the call at once.
    const auto step =
        std::min<std::chrono::nanoseconds>(answer_deadline - now, std::chrono::milliseconds(50));
    if (answer.wait_for(step) == std::future_status::ready) {
      decision = answer.get();
      break;
    }
    if (cancel.cancelled()) break;
  }

  // Whatever ended the wait ends the question too, and the call waits for the service to let go
  // of it: the delegate the call lent it must not be used after the call returned. What it
  // answered after a cancel is not the user's decision.
  question_end.cancel();
  // Waiting again after `get` works only because the future is shared. An answer that arrives
  // during this wait is not read: `decision` stays empty and counts as no answer.
  answer.wait();
  if (cancel.cancelled()) return fail(cancelled_error());

  if (!decision) {
    memory.rejection_record(host_text, fingerprint);
    return fail(denied(fmt::format(kNoAnswer, host_text, fingerprint)));
  }
  // Names the two accepting answers instead of testing for reject, so that a value outside the
  // enumeration is refused as well.
  if (*decision != HostKeyDecision::Once && *decision != HostKeyDecision::Save) {
    memory.rejection_record(host_text, fingerprint);
    return fail(denied(fmt::format(kNotTrusted, host_text, fingerprint)));
  }
  // Accepted before the caller connects again, so that the next attempt finds the key known. For a
  // save this is provisional: a failed write or a withdrawal takes it back.
  memory.accept(host_text, key);
  if (*decision == HostKeyDecision::Save) call.pending = PendingSave{std::string(host_text), key};
  call.confirmed = true;
  return {};
}

Result<void> pending_save_write(std::string_view store, HostKeyMemory& memory,
                                HostKeyCallState& call) {
  if (!call.pending) return {};
  // Moved out and cleared before the write, so the save is gone from the call on success and
  // failure alike and cannot be written twice.
  const PendingSave save = std::move(*call.pending);
  call.pending.reset();
  auto written = known_hosts_learn(store, save.host_text, save.key);
  if (written) return {};
  memory.accepted_keys_remove(save.host_text, save.key);
  // Only the text is new; kind and system error code are carried over so that callers can still
  // tell why the write failed.
  Error e(fmt::format(kCannotWriteStore, store, written.error().message), written.error().kind);
  e.os_code = written.error().os_code;
  return fail(std::move(e));
}

void withdraw_pending_save(HostKeyMemory& memory, HostKeyCallState& call) {
  // Without a pending save nothing happens, so a key accepted for once stays accepted and a second
  // withdrawal does no harm.
  if (!call.pending) return;
  memory.accepted_keys_remove(call.pending->host_text, call.pending->key);
  call.pending.reset();
}

Error host_key_changed_error(std::string_view host_text, const PublicKey& presented,
                             std::string_view algorithm, bool unreadable_lines,
                             std::string_view store) {
  return denied(fmt::format(kChangedKey, host_text, ssh_key_fingerprint_text(presented), algorithm,
                            unreadable_lines ? kUnreadableLinesNote : "", store));
}

Error host_key_changed_after_answer_error(std::string_view host_text, const PublicKey& presented) {
  return denied(fmt::format(kChangedAfterAnswer, host_text, ssh_key_fingerprint_text(presented)));
}

Result<std::size_t> known_hosts_forget(std::string_view store, HostKeyMemory& memory,
                                       std::string_view label) {
  // A store error returns here, before the memory is touched. In the reverse order a failed
  // removal would leave the lines in the store with the memory already cleared.
  const std::size_t removed = TW_TRY(known_hosts_remove_lines(store, label));
  memory.forget(label);
  return removed;
}

}  // namespace tw::sftp
