#include "app/prompts/prompts.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/record.h"
#include "base/threads.h"
#include "contract/prompts.h"

namespace tw::app {

struct PromptBroker::Question {
  std::string window;
  std::string kind;
  // Host keys: the fingerprint shown, which the answer must name.
  std::string fingerprint;
  // Set by `answer`; left empty by a dismissal, a closed window or the program's stop.
  std::optional<json> answer;
  bool ended = false;
};

namespace {

// 128 random bits as 32 lower-case hexadecimal digits: an id the page cannot guess.
std::string new_prompt_id() {
  std::random_device device;
  std::string id;
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", static_cast<std::uint32_t>(device()));
  return id;
}

}  // namespace

PromptBroker::PromptBroker(shell::Host& host, std::chrono::nanoseconds answer_limit)
    : host_(host), answer_limit_(answer_limit) {}

void PromptBroker::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (auto& [id, q] : questions_) q->ended = true;
  questions_.clear();
  cv_.notify_all();
}

namespace {

// The events of each kind of question: the question, and its withdrawal.
struct PromptEvents {
  std::string_view kind;
  EventName asked;
  void (*ask)(shell::Host&, std::string_view, const Prompt&);
  void (*withdraw)(shell::Host&, std::string_view, const PromptWithdrawn&);
};

constexpr PromptEvents kPromptEvents[] = {
    {kHostKeyPrompt, kHostKeyPromptEvent, emit_host_key_prompt_to, emit_host_key_cancel_to},
    {kPasswordPrompt, kPasswordPromptEvent, emit_password_prompt_to, emit_password_cancel_to},
    {kCodePrompt, kCodePromptEvent, emit_code_prompt_to, emit_code_cancel_to},
    {kCertPrompt, kCertPromptEvent, emit_cert_prompt_to, emit_cert_cancel_to},
};

const PromptEvents* prompt_events(std::string_view kind) {
  for (const auto& events : kPromptEvents)
    if (events.kind == kind) return &events;
  return nullptr;
}

// The question as the page reads it: the facts with its kind (and, once it has one, the id its
// answer names). Facts the question's record does not declare are refused, so the page never
// gets a question it cannot read.
// What every question carries besides its facts; the id is given when the question is put.
struct PromptHead {
  std::string id;
  std::string kind;
};
inline auto record_fields(const PromptHead*) {
  return record<PromptHead>("PromptHead", field("id", &PromptHead::id),
                            field("kind", &PromptHead::kind));
}

Result<Prompt> prompt_of(const PromptEvents& events, const json& facts) {
  json event = facts.is_object() ? facts : json::object();
  record_into(event, PromptHead{"", std::string(events.kind)});
  if (auto problem = contract::payload_problem(events.asked.text, event))
    return fail(fmt::format("the facts of a {} prompt do not fit it: {}", events.kind, *problem));
  auto prompt = ArgValue<Prompt>::read(event);
  if (!prompt)
    return fail(fmt::format("the facts of a {} prompt do not fit it: {}", events.kind,
                            prompt.error().message));
  return prompt;
}

}  // namespace

Result<json> PromptBroker::ask(std::string_view window, std::string_view kind, const json& facts,
                               const CancelToken& cancel) {
  assert_not_main_thread();
  if (!facts.is_object() && !facts.is_null())
    return fail(fmt::format("the facts of a {} prompt must be an object", kind));
  const PromptEvents* events = prompt_events(kind);
  if (!events) return fail(fmt::format("no prompt of kind {} is declared", kind));
  if (cancel.cancelled()) return fail(cancelled_error());
  // Work the program started itself, or a window that is gone, has no one to ask.
  const auto open = host_.window_labels();
  if (window.empty() || std::find(open.begin(), open.end(), window) == open.end())
    return fail(cancelled_error());

  Prompt prompt = TW_TRY(prompt_of(*events, facts));

  auto q = std::make_shared<Question>();
  q->window = std::string(window);
  q->kind = std::string(kind);
  if (kind == kHostKeyPrompt && facts.is_object())
    if (auto it = facts.find("fingerprint"); it != facts.end() && it->is_string())
      q->fingerprint = it->get<std::string>();
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return fail(cancelled_error());
    do id = new_prompt_id();
    while (questions_.contains(id));
    questions_.emplace(id, q);
  }
  // A window that goes, or is gone already, ends the question as cancelled.
  auto window_end =
      host_.window_gone().subscribe(window, [this, w = std::string(window)] { window_closed(w); });
  prompt.id = id;
  events->ask(host_, window, prompt);

  bool withdraw = false;
  std::optional<json> answer;
  {
    std::unique_lock lock(mu_);
    cancel.wait_for(cv_, lock, answer_limit_, [&] { return q->ended; });
    if (!q->ended) {
      // Cancelled or out of time: the page still shows the question and must close it.
      questions_.erase(id);
      q->ended = true;
      withdraw = !stopped_;
    }
    answer = std::move(q->answer);
  }
  if (withdraw) events->withdraw(host_, window, PromptWithdrawn{id});
  if (!answer) return fail(cancelled_error());
  return std::move(*answer);
}

Result<void> PromptBroker::answer(std::string_view window, std::string_view id, json answer,
                                  const std::optional<std::string>& fingerprint) {
  std::lock_guard lock(mu_);
  auto it = questions_.find(id);
  // A question of another window is not this window's to answer; a host key is accepted only
  // under the fingerprint the user was shown.
  if (it == questions_.end() || it->second->window != window ||
      (fingerprint && *fingerprint != it->second->fingerprint))
    return fail(std::string(kNoSuchPromptText));
  auto q = it->second;
  questions_.erase(it);
  if (!answer.is_null()) q->answer = std::move(answer);
  q->ended = true;
  cv_.notify_all();
  return {};
}

void PromptBroker::window_closed(std::string_view window) {
  std::lock_guard lock(mu_);
  for (auto it = questions_.begin(); it != questions_.end();) {
    if (it->second->window == window) {
      it->second->ended = true;
      it = questions_.erase(it);
    } else {
      ++it;
    }
  }
  cv_.notify_all();
}

std::size_t PromptBroker::pending() const {
  std::lock_guard lock(mu_);
  return questions_.size();
}

std::shared_ptr<PromptBroker> prompt_broker(ManagedStates& states, shell::Host& host) {
  // Every blocking call asks for it: the common case takes no start lock.
  if (auto there = states.get<PromptBroker>()) return *there;
  auto started = states.start(std::make_shared<PromptBroker>(host));
  // Starting the broker starts nothing that can fail.
  return started ? *started : nullptr;
}

namespace {

class WindowAsker final : public AskDelegate {
 public:
  WindowAsker(std::shared_ptr<PromptBroker> broker, std::string window, AskDelegate* others)
      : broker_(std::move(broker)), window_(std::move(window)), others_(others) {}

  Result<json> ask(std::string_view kind, const json& question,
                   const CancelToken& cancel) override {
    if (is_prompt_kind(kind)) {
      if (!broker_) return fail(cancelled_error());
      return broker_->ask(window_, kind, question, cancel);
    }
    if (!others_) return fail(cancelled_error());
    return others_->ask(kind, question, cancel);
  }

 private:
  std::shared_ptr<PromptBroker> broker_;
  std::string window_;
  AskDelegate* others_;
};

}  // namespace

std::shared_ptr<AskDelegate> window_asker(std::shared_ptr<PromptBroker> broker, std::string window,
                                          AskDelegate* others) {
  return std::make_shared<WindowAsker>(std::move(broker), std::move(window), others);
}

}  // namespace tw::app
