#pragma once
// The prompt broker: how a blocking command or a job that works on a server asks the user a
// question only the user can answer (a host key not yet known, a password, a verification code,
// a server certificate nobody vouches for) while the page stays free. The question goes to the
// window that started the work as one event, `<kind>-prompt` {id, kind, ...facts}, which the
// page shows as one prompt; the page answers by id (`prompt_answer`, or `hostkey_answer` for host
// keys). The asking thread waits until then.
//
// A wait also ends, with `cancelled_error()`, when the work is cancelled, when the asked window
// closes, when the program stops, or when no answer comes within the time limit; the page is then
// told with `<kind>-cancel` {id}, so it closes the prompt. Only the window that was asked may
// answer: an answer from another window, or for an id that no longer waits, changes nothing.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/jobs/prompt_kinds.h"
#include "app/state/managed.h"
#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/host.h"

namespace tw::app {

// The answer of `prompt_answer` and `hostkey_answer` when no question of that id waits for the
// calling window.
inline constexpr std::string_view kNoSuchPromptText = "這個問題已不再等待回答";

class PromptBroker final : public RunningState {
 public:
  // How long a question waits for its answer before it is withdrawn.
  static constexpr std::chrono::seconds kAnswerLimit{120};

  explicit PromptBroker(shell::Host& host, std::chrono::nanoseconds answer_limit = kAnswerLimit);

  Result<void> start() override { return {}; }
  // Ends every wait as cancelled; questions asked afterwards fail at once.
  void stop() override;

  // Puts the question of kind `kind` with its facts (an object, whose keys the event carries
  // beside `id` and `kind`) to `window` and blocks (never the main thread) until it is answered.
  // Fails with `cancelled_error()` when it cannot be shown (no such window open), when it is
  // dismissed, or when the wait ends otherwise (see above); and with a text when the kind or a
  // fact is not one the question's declared record has (app/prompts/prompts.contract.json).
  Result<json> ask(std::string_view window, std::string_view kind, const json& facts,
                   const CancelToken& cancel);

  // The page's answer to question `id`, from `window`. A null answer dismisses the question.
  // For a host-key question, `fingerprint` must be the one the question showed.
  Result<void> answer(std::string_view window, std::string_view id, json answer,
                      const std::optional<std::string>& fingerprint = std::nullopt);

  // The window is gone: its questions end as cancelled. The host's report of a window's end
  // (`shell::Host::window_gone`) comes here for every question while it waits.
  void window_closed(std::string_view window);

  // Questions waiting for their answer.
  std::size_t pending() const;

 private:
  struct Question;

  shell::Host& host_;
  const std::chrono::nanoseconds answer_limit_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool stopped_ = false;
  std::map<std::string, std::shared_ptr<Question>, std::less<>> questions_;
};

// The broker of `states`, started the first time it is asked for.
std::shared_ptr<PromptBroker> prompt_broker(ManagedStates& states, shell::Host& host);

// The asking delegate of work started from `window`: the broker's kinds go to the window's
// prompt; any other kind goes to `others` (a job's own questions), and fails as cancelled
// without one. `others` must outlive the delegate.
std::shared_ptr<AskDelegate> window_asker(std::shared_ptr<PromptBroker> broker, std::string window,
                                          AskDelegate* others = nullptr);

}  // namespace tw::app
