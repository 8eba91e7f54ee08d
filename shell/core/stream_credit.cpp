/*
 * Bounds how far a stream's sent bytes may run ahead of the page. A host asks `available` before
 * it sends and records bytes with `sent`; the page's report enters through
 * `StreamRegistry::credit`, which looks the stream up by id and window and hands the total to
 * `consumed`, which in turn wakes the host's callback.
 */
#include "shell/core/stream_credit.h"

#include <algorithm>
#include <utility>

namespace tw::shell {

// With a window of 100, 100 sent and 60 consumed, 60 + 100 - 100 leaves 60. The sum is unsigned,
// so callers must keep what they send within this amount.
std::uint64_t StreamCredit::available() const {
  std::lock_guard lock(mu_);
  return consumed_ + window_ - sent_;
}

void StreamCredit::sent(std::uint64_t n) {
  std::lock_guard lock(mu_);
  sent_ += n;
}

Result<void> StreamCredit::consumed(std::uint64_t total) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    if (total > sent_) return fail("a page cannot consume more of a stream than it was sent");
    if (total <= consumed_) return {};
    consumed_ = total;
    // Copied under the lock but called after it is released, since the callback may ask
    // `available`, which takes the same non-recursive mutex.
    notify = on_credit_;
  }
  if (notify) notify();
  return {};
}

void StreamCredit::set_credit_callback(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  on_credit_ = std::move(fn);
}

std::uint64_t StreamRegistry::add(std::string window, const std::shared_ptr<StreamCredit>& credit) {
  std::lock_guard lock(mu_);
  // Ended streams leave the map at the next add; until then their expired pointers already make
  // them unknown to `credit`.
  std::erase_if(streams_, [](const auto& item) { return item.second.credit.expired(); });
  const std::uint64_t id = next_id_++;
  streams_.emplace(id, Entry{std::move(window), credit});
  return id;
}

Result<Reply> StreamRegistry::credit(std::string_view window, std::string_view body) {
  constexpr const char* kExpected = "expected {\"id\": stream id, \"consumed\": bytes}";
  std::uint64_t id = 0, total = 0;
  // The reader may throw on what it cannot hold; that is a bad body like any other.
  try {
    auto args = parse_json(body);
    if (!args || !args->is_object()) return fail(kExpected);
    auto id_at = args->find("id");
    auto consumed_at = args->find("consumed");
    if (id_at == args->end() || consumed_at == args->end() || !id_at->is_number_unsigned() ||
        !consumed_at->is_number_unsigned())
      return fail(kExpected);
    id = id_at->get<std::uint64_t>();
    total = consumed_at->get<std::uint64_t>();
  } catch (...) {
    return fail(kExpected);
  }
  std::shared_ptr<StreamCredit> credit;
  {
    std::lock_guard lock(mu_);
    auto it = streams_.find(id);
    // Another window's stream is as unknown as one that never was: an id proves nothing.
    if (it != streams_.end() && it->second.window == window) credit = it->second.credit.lock();
  }
  if (!credit) return fail("no such stream: " + std::to_string(id));
  TW_TRY(credit->consumed(total));
  return Reply{json(nullptr)};
}

}  // namespace tw::shell
