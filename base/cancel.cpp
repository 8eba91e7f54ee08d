#include "base/cancel.h"

#include <mutex>
#include <vector>

namespace tw {

namespace {

// Raises a child source when its parent token is raised.
struct RaiseChild {
  std::stop_source child;
  void operator()() noexcept { child.request_stop(); }
};

using Link = std::stop_callback<RaiseChild>;

}  // namespace

CancelCallback CancelToken::on_cancel(std::function<void()> fn) const {
  CancelCallback registration;
  registration.callback_ =
      std::make_unique<std::stop_callback<std::function<void()>>>(stop_, std::move(fn));
  return registration;
}

bool CancelToken::sleep_for(std::chrono::nanoseconds timeout) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop_, timeout, [] { return false; });
  return cancelled();
}

CancelSource::CancelSource(std::initializer_list<CancelToken> parents) {
  // The links, and the parents' own links up the chain, live as long as this source or any of
  // its tokens: work that holds only a token is still raised with its window or the program.
  struct Chain {
    std::vector<std::unique_ptr<Link>> links;
    std::vector<std::shared_ptr<const void>> parents;
  };
  auto chain = std::make_shared<Chain>();
  for (const CancelToken& parent : parents) {
    if (!parent.can_cancel()) continue;
    if (parent.links_) chain->parents.push_back(parent.links_);
    chain->links.push_back(std::make_unique<Link>(parent.stop_, RaiseChild{source_}));
  }
  links_ = std::move(chain);
}

}  // namespace tw
