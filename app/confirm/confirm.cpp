/*
 * Asks a question in a small window of its own and holds the asking thread until the answer comes.
 * `ask` files a Pending entry under a fresh label, opens the window and waits on a Channel; the
 * page's commands find the entry by that label and put the answer into the Channel. Once the entry
 * is removed, its label is refused. `yes_no` and `ok_cancel` turn to a message box when `ask`
 * returns none. `mu_` guards the table and `context_mu_` the window settings, and neither is held
 * while a question waits.
 */
#include "app/confirm/confirm.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>

#include "app/lang/lang.h"
#include "base/record.h"
#include "base/threads.h"
#include "core/settings/settings.h"

namespace tw::app {

ConfirmButtons confirm_buttons(const std::optional<std::string>& lang, bool ok_cancel) {
  bool chinese = !lang || *lang == "zh-TW";
  if (ok_cancel) return chinese ? ConfirmButtons{"確定", "取消"} : ConfirmButtons{"OK", "Cancel"};
  return chinese ? ConfirmButtons{"是", "否"} : ConfirmButtons{"Yes", "No"};
}

namespace {

constexpr std::string_view kPrefix = "confirm-";
constexpr double kWidth = 500;
// The height while the window is still hidden; `show` replaces it with the one the page asks for,
// kept between the two limits below.
constexpr double kInitialHeight = 240;
constexpr double kMinHeight = 120;
constexpr double kMaxHeight = 640;

// Asks the host anew on each call, because windows can come and go while a question waits.
bool has_label(shell::Host& host, std::string_view label) {
  auto labels = host.window_labels();
  return std::ranges::find(labels, label) != labels.end();
}

}  // namespace

// The answer of one question: sent at most once by the page, closed when the question's entry
// goes away, so its caller never waits on a question that no longer exists.
struct ConfirmService::Channel {
  // Silence says only that the time ran out; the caller must then check for itself whether the
  // window still exists.
  enum class Outcome { Answer, Closed, Silence };

  void send(bool yes) {
    {
      std::lock_guard lock(mu);
      // The first answer stands: a yes followed by a no stays a yes.
      if (!value) value = yes;
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
  Outcome wait_for(std::chrono::milliseconds limit, bool& out) {
    std::unique_lock lock(mu);
    // The condition is also tested before the first sleep, so an answer sent before the wait began
    // is not missed, and a spurious wake-up does not end the wait early.
    cv.wait_for(lock, limit, [&] { return value.has_value() || closed; });
    // Tested before `closed`, so an answer still counts when the entry went away right after it.
    if (value) {
      out = *value;
      return Outcome::Answer;
    }
    return closed ? Outcome::Closed : Outcome::Silence;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> value;
  bool closed = false;
  // Outside `mu`, hence atomic: `show` sets it on one thread while the loop in `ask` reads it on
  // another.
  std::atomic<bool> shown{false};
};

// One open question, with its texts fixed at the time of asking. It must not be copied: the
// destructor closes the channel, so the end of a copy would end a question still being asked.
struct ConfirmService::Pending {
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (sender) sender->close();
  }
  std::shared_ptr<Channel> sender;
  std::string title;
  std::string body;
  std::string yes;
  std::string no;
  std::optional<std::string> theme;
  std::optional<std::string> owner;
};

ConfirmService::ConfirmService(ConfirmTimings timings) : timings_(timings) {}
ConfirmService::~ConfirmService() = default;

// Enough for the message box only; `ask` goes on returning none until `set_context` has run. The
// host is borrowed, not owned.
void ConfirmService::attach_host(shell::Host& host) { host_.store(&host); }

void ConfirmService::set_context(shell::Host& host, std::optional<std::string> webview_folder) {
  std::lock_guard lock(context_mu_);
  // A set `window_host_` also marks the context as written, so the first call wins.
  if (window_host_) return;
  window_host_ = &host;
  webview_folder_ = std::move(webview_folder);
  host_.store(&host);
}

// Removes a question from the table and hands it over, or returns null for an unknown label. A
// caller that drops the result closes the channel, and does so after `mu_` is released.
std::shared_ptr<ConfirmService::Pending> ConfirmService::take(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = table_.find(label);
  if (it == table_.end()) return nullptr;
  auto pending = std::move(it->second);
  table_.erase(it);
  return pending;
}

std::optional<bool> ConfirmService::ask(const std::optional<std::string>& owner,
                                        const std::string& title, const std::string& body,
                                        bool ok_cancel) {
  shell::Host* host;
  std::optional<std::string> webview_folder;
  {
    // Copied out under the lock, so that the lock is free again during the long wait.
    std::lock_guard lock(context_mu_);
    host = window_host_;
    webview_folder = webview_folder_;
  }
  if (!host) return std::nullopt;
  // The main thread must stay free to build, show and serve the window.
  if (is_main_thread()) return std::nullopt;

  // Read once per question: a later change of language leaves an open question as it is.
  ConfirmButtons buttons = confirm_buttons(current_lang(), ok_cancel);
  std::optional<std::string> owner_window;
  // An owner that is not an open window is dropped, and the question is then asked as one without
  // an owner.
  if (owner && has_label(*host, *owner)) owner_window = owner;

  // Taken before anything can fail, so a number is never used twice.
  const std::string label = std::string(kPrefix) + std::to_string(++counter_);
  auto channel = std::make_shared<Channel>();
  auto pending = std::make_shared<Pending>();
  pending->sender = channel;
  pending->title = title;
  pending->body = body;
  pending->yes = std::move(buttons.yes);
  pending->no = std::move(buttons.no);
  pending->theme = settings::read_theme_setting();
  pending->owner = owner_window;
  {
    std::lock_guard lock(mu_);
    // Filed before the window opens, because its page may ask for the question as soon as it
    // loads.
    table_[label] = std::move(pending);
  }

  shell::WindowRequest request;
  request.label = label;
  request.page = "confirm.html";
  request.title = title;
  request.width = kWidth;
  request.height = kInitialHeight;
  request.resizable = false;
  request.visible = false;  // the page shows it once its question is laid out
  request.always_on_top = !owner_window;
  request.skip_taskbar = owner_window.has_value();
  request.owner = owner_window;
  request.webview_folder = webview_folder.value_or("");
  if (!host->open_window(request)) {
    // Without this the label would stay valid for a window that was never made.
    take(label);
    return std::nullopt;
  }
  // Only after the window has opened, so a failed opening never leaves the owner disabled.
  if (owner_window) host->set_window_enabled(*owner_window, false);

  assert_not_main_thread();
  const auto started = std::chrono::steady_clock::now();
  bool answer = false;
  bool given_up = false;
  for (;;) {
    // Wakes at once for an answer or a close; otherwise each poll interval ends in Silence and the
    // checks below run.
    auto outcome = channel->wait_for(timings_.poll, answer);
    if (outcome == Channel::Outcome::Answer) break;
    if (outcome == Channel::Outcome::Closed) {
      answer = false;
      break;
    }
    // Closed by the user (or destroyed) without an answer: a no.
    if (!has_label(*host, label)) {
      answer = false;
      break;
    }
    // Applies only until the page has called `show`; after that the user may take any time. It is
    // tested after a silent poll, so with the default times a hidden window is given up after
    // about 10 seconds.
    if (!channel->shown && std::chrono::steady_clock::now() - started >= timings_.show_limit) {
      given_up = true;
      break;
    }
  }

  // Clean-up for every way out of the loop. The entry goes first, so the page's further calls are
  // refused, and the owner is enabled before the window is destroyed so that it can take the focus
  // again.
  take(label);
  if (owner_window) host->set_window_enabled(*owner_window, true);
  host->destroy_window(label);
  if (owner_window) host->present_window(*owner_window);
  // None rather than no: the user never saw the question, so the caller may still ask it in a
  // message box.
  if (given_up) return std::nullopt;
  return answer;
}

bool ConfirmService::fallback(const std::optional<std::string>& owner, const std::string& title,
                              const std::string& body, bool ok_cancel) {
  // `host_` and not `window_host_`, since a message box can be asked for before the context is
  // set.
  shell::Host* host = host_.load();
  if (!host) {
    // No host to show anything: nobody can answer, so the answer is the refusing one.
    std::fprintf(stderr, "tarnwright: no window to ask \"%s\"; answered no\n", title.c_str());
    return false;
  }
  using Buttons = shell::MessageBoxRequest::Buttons;
  return host->message_box({title, body, ok_cancel ? Buttons::OkCancel : Buttons::YesNo, owner});
}

bool ConfirmService::yes_no(const std::optional<std::string>& owner, const std::string& title,
                            const std::string& body) {
  if (auto answer = ask(owner, title, body, false)) return *answer;
  return fallback(owner, title, body, false);
}

bool ConfirmService::ok_cancel(const std::optional<std::string>& owner, const std::string& title,
                               const std::string& body) {
  if (auto answer = ask(owner, title, body, true)) return *answer;
  return fallback(owner, title, body, true);
}

Result<void> ConfirmService::require_confirm_window(std::string_view label) {
  // The prefix alone is not enough; the label must also belong to a question still in the table.
  if (label.size() >= kPrefix.size() && label.starts_with(kPrefix)) {
    std::lock_guard lock(mu_);
    if (table_.contains(label)) return {};
  }
  return fail(std::string(kOnlyConfirmWindows));
}

Result<ConfirmQuestion> ConfirmService::ready(std::string_view label) {
  TW_TRY(require_confirm_window(label));
  // The check above has released the lock, so the question may have ended since; hence the second
  // search. Taking `mu_` before that check would lock it twice on one thread.
  std::lock_guard lock(mu_);
  auto it = table_.find(label);
  if (it == table_.end()) return fail(std::string(kOnlyConfirmWindows));
  const Pending& p = *it->second;
  return ConfirmQuestion{p.title, p.body, p.yes, p.no, p.theme};
}

Result<void> ConfirmService::show(std::string_view label, double height) {
  TW_TRY(require_confirm_window(label));
  shell::Host* host = host_.load();
  if (!host) return {};
  // For example, 50 becomes 120 and 2000 becomes 640.
  height = std::clamp(height, kMinHeight, kMaxHeight);
  std::optional<std::string> owner;
  {
    std::lock_guard lock(mu_);
    if (auto it = table_.find(label); it != table_.end()) {
      owner = it->second->owner;
      // Lifts the show limit for the thread waiting in `ask`.
      it->second->sender->shown = true;
    }
  }
  shell::WindowLayout layout;
  layout.inner_size = {{kWidth, height}};
  std::optional<shell::WindowGeometry> over;
  // Looked up again, as the owner may have closed since the question was asked.
  if (owner && has_label(*host, *owner)) over = host->window_geometry(*owner);
  // An owner of 800 by 600 at (0, 0) and a height of 240 give x = 300 / 2 = 150 and y = 360 / 3 =
  // 120. An owner smaller than the window can give a negative result, which becomes 0.
  if (over) {
    // Centred over the owner, one third down its free height.
    layout.position = {{std::max(over->x + (over->width - kWidth) / 2, 0.0),
                        std::max(over->y + (over->height - height) / 3, 0.0)}};
  } else {
    layout.center = true;
  }
  host->layout_window(label, layout);
  host->present_window(label);
  return {};
}

Result<void> ConfirmService::answer(std::string_view label, bool yes) {
  TW_TRY(require_confirm_window(label));
  // The channel's own lock is taken inside this one. The waiting thread holds the channel's lock
  // without asking for `mu_`, so the two cannot block each other.
  std::lock_guard lock(mu_);
  // The entry stays: the waiting caller removes it.
  if (auto it = table_.find(label); it != table_.end()) it->second->sender->send(yes);
  return {};
}

std::shared_ptr<ConfirmService> confirm_service(ManagedStates& states, shell::Host& host) {
  if (auto there = states.get<ConfirmService>()) return *there;
  auto fresh = std::make_shared<ConfirmService>();
  // Before `manage`, so whoever finds the service in the states can already get a message box.
  fresh->attach_host(host);
  states.manage(fresh);
  return *states.get<ConfirmService>();
}

// --- the enterprise endpoint question ----------------------------------------------------------

Question enterprise_endpoint_question(bool english, const EndpointTarget& target) {
  Question q;
  q.title = english ? "Tarnwright Desk: confirm the enterprise AI endpoint"
                    : "Tarnwright Desk:確認企業 AI 端點";
  q.body = english ? "Send your AI key and file names to this address?"
                   : "要把你的 AI 金鑰與檔案名稱送往這個位址嗎?";
  q.body += "\n\n        " + target.shown + "\n\n";
  q.body += (english ? "Host: " : "主機:") + target.ascii_host + "\n\n";
  // The host line above is there for every address; this note is added only when the shown form
  // and the real name can differ to the eye.
  if (target.non_ascii) {
    q.body += english ? "Note: the address has non-English characters; the lines above show its "
                        "real host name (punycode). Make sure it is not a look-alike."
                      : "注意:這個網址含非英文字元,上面是它真正的主機名稱(punycode)。"
                        "請確認不是長得很像的假網址。";
    q.body += "\n\n";
  }
  q.body += english ? "Press OK only if you are sure this is your company's AI service. This "
                      "window is shown by Tarnwright Desk itself; page content cannot answer it "
                      "for you."
                    : "只有在確定這是你公司的 AI 服務時才按「確定」。這個視窗由 Tarnwright Desk "
                      "本身顯示,網頁內容無法代你回答。";
  return q;
}

// Blocks the calling thread until the question is settled; Cancel, a closed window and a missing
// host all come back as false.
bool confirm_enterprise_endpoint(ConfirmService& service, const std::optional<std::string>& owner,
                                 bool english, const EndpointTarget& target) {
  Question q = enterprise_endpoint_question(english, target);
  return service.ok_cancel(owner, q.title, q.body);
}

// --- commands --------------------------------------------------------------------------------

namespace {

// Finds the service a call speaks to.
using ServiceOf = std::function<Result<std::shared_ptr<ConfirmService>>(Call&)>;

// The rows read their arguments themselves, after the caller check, so another window learns
// nothing of them.
std::vector<CommandRow> confirm_rows(ServiceOf service_of) {
  using Ready = cmd::ConfirmReady;
  using Show = cmd::ConfirmShow;
  using Answer = cmd::ConfirmAnswer;
  return {
      typed_row<Ready>([service_of](Call& call, const Ready::Args&) -> Result<ConfirmQuestion> {
        auto service = TW_TRY(service_of(call));
        return service->ready(call.window);
      }),
      {Show::name, Show::kind,
       [service_of](Call& call) -> Result<shell::Reply> {
         auto service = TW_TRY(service_of(call));
         TW_TRY(service->require_confirm_window(call.window));
         // Read only now, so a wrong window sending a malformed height gets the refusal and not a
         // message about the argument.
         const auto args = TW_TRY(Show::read(call.args()));
         TW_TRY(service->show(call.window, args.height));
         return json(nullptr);
       }},
      {Answer::name, Answer::kind,
       [service_of](Call& call) -> Result<shell::Reply> {
         auto service = TW_TRY(service_of(call));
         TW_TRY(service->require_confirm_window(call.window));
         const auto args = TW_TRY(Answer::read(call.args()));
         TW_TRY(service->answer(call.window, args.yes));
         return json(nullptr);
       }},
  };
}

}  // namespace

std::vector<CommandRow> confirm_command_rows(ConfirmService& service) {
  // The caller keeps the service alive; the rows only borrow it.
  std::shared_ptr<ConfirmService> borrowed(&service, [](ConfirmService*) {});
  return confirm_rows(
      [borrowed](Call&) -> Result<std::shared_ptr<ConfirmService>> { return borrowed; });
}

std::vector<CommandRow> confirm_command_rows() {
  return confirm_rows([](Call& call) -> Result<std::shared_ptr<ConfirmService>> {
    if (!call.context) return fail("the confirm windows are not set up");
    // Looked up on each call, so one set of rows serves whichever program's states the call
    // brings.
    return call.context->states.get<ConfirmService>();
  });
}

}  // namespace tw::app
