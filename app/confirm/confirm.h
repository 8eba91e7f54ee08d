#pragma once
// Confirm windows: questions that must come from the person at the computer and never from page
// content (sending the AI key to a new endpoint, revealing stored keys, releasing the VPN kill
// switch, ...). The back end opens its own small window on the page confirm.html, which can only
// fetch its one question, size and show its window, and post one answer; the asking thread
// blocks until the answer comes. When no confirm window can be shown, a system message box asks
// instead, so callers always get a yes or a no.
//
// The asking thread must not be the main thread, which runs the confirm window and its commands;
// asked there, the question goes to the message box at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/confirm.h"
#include "shell/core/host.h"

namespace tw::app {

// The refusal of the confirm commands from any other window.
inline constexpr std::string_view kOnlyConfirmWindows = "只有確認視窗可以使用";

struct ConfirmButtons {
  std::string yes, no;
  bool operator==(const ConfirmButtons&) const = default;
};

// The button labels for the back-end language (none: not set): Chinese for none or exactly
// "zh-TW", English for anything else.
ConfirmButtons confirm_buttons(const std::optional<std::string>& lang, bool ok_cancel);

struct ConfirmTimings {
  // How often a waiting question checks that its window still exists.
  std::chrono::milliseconds poll{400};
  // How long a page may take to show its question. A window that stays hidden (its page never
  // loaded or never asked to be shown) is given up and the message box asks instead; without
  // this bound the caller, the hidden window and the disabled owner would wait for ever.
  std::chrono::milliseconds show_limit{10000};
};

class ConfirmService {
 public:
  explicit ConfirmService(ConfirmTimings timings = {});
  ~ConfirmService();
  ConfirmService(const ConfirmService&) = delete;
  ConfirmService& operator=(const ConfirmService&) = delete;

  // The host that shows the message boxes (and, once the context is set, the windows). Set
  // when the host exists, before the set-up step.
  void attach_host(shell::Host& host);
  // Written once by the set-up step right after the main window exists; later calls change
  // nothing. `webview_folder`: the profile folder of the windows (portable mode), or none.
  void set_context(shell::Host& host, std::optional<std::string> webview_folder);

  // Asks in a confirm window and waits for the answer; none ("unavailable") when no window was
  // shown and nothing was asked. `owner`: the label of the window the question belongs to.
  std::optional<bool> ask(const std::optional<std::string>& owner, const std::string& title,
                          const std::string& body, bool ok_cancel);
  // Yes/No and OK/Cancel questions that fall back to the message box (warning icon, the
  // refusing button as default, brought to the front); true only for Yes or OK.
  bool yes_no(const std::optional<std::string>& owner, const std::string& title,
              const std::string& body);
  bool ok_cancel(const std::optional<std::string>& owner, const std::string& title,
                 const std::string& body);

  // The commands' side, by the calling window's label.
  Result<void> require_confirm_window(std::string_view label);
  Result<ConfirmQuestion> ready(std::string_view label);
  Result<void> show(std::string_view label, double height);
  Result<void> answer(std::string_view label, bool yes);

  // How many questions took a label so far; the next one is "confirm-<that + 1>".
  std::uint64_t labels_taken() const { return counter_.load(); }

 private:
  struct Channel;
  struct Pending;

  bool fallback(const std::optional<std::string>& owner, const std::string& title,
                const std::string& body, bool ok_cancel);
  std::shared_ptr<Pending> take(const std::string& label);

  const ConfirmTimings timings_;
  std::atomic<shell::Host*> host_{nullptr};
  // The context: the host that opens the windows and their profile folder.
  std::mutex context_mu_;
  shell::Host* window_host_ = nullptr;
  std::optional<std::string> webview_folder_;
  std::atomic<std::uint64_t> counter_{0};
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pending>, std::less<>> table_;
};

// The program's confirm windows: the service its managed states hold (compose_entry adds it),
// made and added over `host` when they hold none yet.
std::shared_ptr<ConfirmService> confirm_service(ManagedStates& states, shell::Host& host);

// What the AI key question shows for an enterprise endpoint.
struct EndpointTarget {
  std::string shown;       // the address as shown
  std::string ascii_host;  // its host name in ASCII (punycode)
  bool non_ascii = false;  // the address held non-ASCII characters
};
struct Question {
  std::string title, body;
};
Question enterprise_endpoint_question(bool english, const EndpointTarget& target);
// Asks it as an OK/Cancel question of `service`.
bool confirm_enterprise_endpoint(ConfirmService& service, const std::optional<std::string>& owner,
                                 bool english, const EndpointTarget& target);

// `confirm_ready`, `confirm_show`, `confirm_answer` over the service of the calling program's
// managed states.
std::vector<CommandRow> confirm_command_rows();
// The same rows over `service` (tests).
std::vector<CommandRow> confirm_command_rows(ConfirmService& service);

}  // namespace tw::app
