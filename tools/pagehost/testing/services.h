#pragma once
// Test support: the page host's scripted desktop services (tools/pagehost/services.h). A test
// queues what the pickers and drags answer and sets the clipboard as another program would,
// drives its commands, then reads what the back end asked for; the Host's own services can be
// called as back-end code calls them. Every call answers the page host's error text when the
// request failed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/core/host.h"
#include "tools/pagehost/services.h"
#include "tools/pagehost/testing/host_process.h"

namespace tw::testing {

class HostServices {
 public:
  explicit HostServices(const HostProcess& host) : host_(host) {}

  // --- the script ---
  // The answers of the next pickers, in order: paths, or none to cancel.
  Result<void> queue_pick_answers(const std::vector<pagehost::PickAnswer>& answers) const {
    json list = json::array();
    for (const auto& a : answers) list.push_back(pagehost::pick_answer_json(a));
    return done(post("/test/picker-answers", list));
  }
  Result<void> queue_drag_answers(const std::vector<shell::DragOutcome>& answers) const {
    json list = json::array();
    for (const auto& a : answers) list.push_back(pagehost::drag_outcome_json(a));
    return done(post("/test/drag-answers", list));
  }
  // Sets the clipboard as another program would.
  Result<void> set_clipboard(const pagehost::ClipboardContent& content) const {
    return done(post("/test/clipboard", pagehost::clipboard_json(content)));
  }

  // --- what the back end did ---
  Result<std::vector<shell::PickerRequest>> picker_requests() const {
    json s = TW_TRY(state());
    return pagehost::list_from_json<shell::PickerRequest>(s["picks"],
                                                          pagehost::picker_request_from_json);
  }
  Result<std::vector<pagehost::DragRequest>> drag_requests() const {
    json s = TW_TRY(state());
    return pagehost::list_from_json<pagehost::DragRequest>(s["drags"],
                                                           pagehost::drag_request_from_json);
  }
  // The password managers' hint the clipboard carries ("secret"), or null; and the seconds after
  // which a pending clear of a secret runs, or null.
  Result<json> clipboard_hint() const { return TW_TRY(state())["clipboardHint"]; }
  Result<json> clipboard_clear_after() const { return TW_TRY(state())["clipboardClearAfter"]; }
  // Runs the pending clear of a secret now; true when it emptied the clipboard.
  Result<bool> clear_due_secret() const {
    json cleared = TW_TRY(post("/test/host/clipboard-secret-due", nullptr));
    if (!cleared.is_boolean()) return fail("the clear's answer is no boolean: " + cleared.dump());
    return cleared.get<bool>();
  }
  Result<pagehost::ClipboardContent> clipboard() const {
    json s = TW_TRY(state());
    return pagehost::clipboard_from_json(s["clipboard"]);
  }

  // --- the Host's services, called as back-end code calls them ---
  Result<pagehost::PickAnswer> pick(const shell::PickerRequest& request) const {
    return pagehost::pick_answer_from_json(
        TW_TRY(post("/test/host/pick", pagehost::picker_request_json(request))));
  }
  Result<void> set_clipboard_text(std::string_view text) const {
    return done(post("/test/host/set-clipboard-text", json{{"text", text}}));
  }
  Result<void> set_clipboard_secret(std::string_view text) const {
    return done(post("/test/host/set-clipboard-secret", json{{"text", text}}));
  }
  Result<std::optional<std::string>> clipboard_text() const {
    json text = TW_TRY(post("/test/host/clipboard-text", nullptr));
    if (text.is_null()) return std::nullopt;
    if (!text.is_string()) return fail("the clipboard text is no text: " + text.dump());
    return text.get<std::string>();
  }
  Result<void> set_clipboard_files(const shell::ClipboardFiles& files) const {
    return done(post("/test/host/set-clipboard-files", pagehost::clipboard_files_json(files)));
  }
  Result<std::optional<shell::ClipboardFiles>> clipboard_files() const {
    json files = TW_TRY(post("/test/host/clipboard-files", nullptr));
    if (files.is_null()) return std::nullopt;
    return pagehost::clipboard_files_from_json(files);
  }
  Result<shell::DragOutcome> drag_out(const std::string& window,
                                      const std::vector<std::string>& paths) const {
    return pagehost::drag_outcome_from_json(
        TW_TRY(post("/test/host/drag-out", pagehost::drag_request_json({window, paths}))));
  }

 private:
  static Result<json> answer(const HostProcess::Answer& a) {
    if (a.status != 200)
      return fail("the page host answered " + std::to_string(a.status) + ": " + a.body);
    return parse_json(a.body);
  }
  static Result<void> done(const Result<json>& r) {
    if (!r) return fail(r.error());
    return {};
  }
  Result<json> post(const std::string& path, const json& body) const {
    return answer(host_.post(path, to_json_text(body), host_.token()));
  }
  Result<json> state() const {
    json s = TW_TRY(answer(host_.get("/test/services")));
    if (!s.is_object()) return fail("the services' state is no object: " + s.dump());
    return s;
  }

  const HostProcess& host_;
};

}  // namespace tw::testing
