#pragma once
// The asking delegate: how work that runs away from the page puts a question to the user (a
// conflict, a host key, a password) and waits for the answer. A job asks through the page that
// started it; a location's operations ask through the delegate their context carries. The
// asking side never knows which window or dialog answers.

#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace tw {

class AskDelegate {
 public:
  virtual ~AskDelegate() = default;
  // Puts the question of kind `kind` (e.g. "conflict") with its facts to the user and blocks the
  // calling thread (never the main thread) until the answer comes. Fails with
  // `cancelled_error()` when `cancel` is raised first or the question can no longer be
  // answered.
  virtual Result<json> ask(std::string_view kind, const json& question,
                           const CancelToken& cancel) = 0;
};

}  // namespace tw
