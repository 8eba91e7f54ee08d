#include "shell/core/request_body.h"

#include <exception>
#include <string>

namespace tw::shell {

Result<json> window_operation_arguments(std::string_view op, std::string_view body) {
  if (body.empty()) return json::object();
  auto refused = [&] {
    return fail("window operation \"" + std::string(op) + "\" needs a JSON object");
  };
  // The reader may throw on what it cannot hold (a number out of range); that is a bad body.
  try {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return refused();
    return std::move(*parsed);
  } catch (...) {
    return refused();
  }
}

std::uint64_t ArrivalOrder::take() {
  std::lock_guard lock(mu_);
  return next_ticket_++;
}

void ArrivalOrder::ready(std::uint64_t ticket, Step step) {
  std::unique_lock lock(mu_);
  waiting_.emplace(ticket, std::move(step));
  // Another call already runs the steps in turn; it takes this one too when its turn comes.
  if (running_) return;
  running_ = true;
  for (auto it = waiting_.find(next_to_run_); it != waiting_.end();
       it = waiting_.find(next_to_run_)) {
    Step next = std::move(it->second);
    waiting_.erase(it);
    ++next_to_run_;
    lock.unlock();
    // A step that throws still lets the later ones go.
    try {
      next();
    } catch (...) {
    }
    lock.lock();
  }
  running_ = false;
}

}  // namespace tw::shell
