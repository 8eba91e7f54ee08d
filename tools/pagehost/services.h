#pragma once
// The page host's stand-in for the desktop services of the Host interface, scripted by the
// tests: a picker answers the next answer a test queued (and cancels when none is left), the
// clipboard lives in memory (text, or a file list with its cut flag), and a drag out answers the
// next queued outcome (nothing dropped when none is left). Every picker and drag request is kept,
// so a test can check what the back end asked for.
//
// The JSON forms below are the page host's test routes' (see pagehost.h); the test client in
// testing/services.h speaks them too.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/core/host.h"

namespace tw::pagehost {

// The chosen paths; none: cancelled.
using PickAnswer = std::optional<std::vector<std::string>>;

struct DragRequest {
  std::string window;
  std::vector<std::string> paths;
  bool operator==(const DragRequest&) const = default;
};

// What the clipboard holds: nothing, text, or files (one at a time, as on the desktop).
using ClipboardContent = std::variant<std::monostate, std::string, shell::ClipboardFiles>;

class ScriptedServices {
 public:
  void queue_pick_answers(std::vector<PickAnswer> answers);
  void queue_drag_answers(std::vector<shell::DragOutcome> answers);
  // Keeps the request and takes the next answer.
  PickAnswer take_pick(const shell::PickerRequest& request);
  shell::DragOutcome take_drag(DragRequest request);

  void set_clipboard(ClipboardContent content);
  ClipboardContent clipboard() const;
  // Puts a secret's text on the clipboard with the password managers' hint, to be taken off
  // after `clear_after` by `clear_due_secret`.
  void set_clipboard_secret(std::string text, std::chrono::seconds clear_after);
  // Runs the pending clear of a secret as if its time had come: the clipboard is emptied when it
  // still holds that secret. True when it did.
  bool clear_due_secret();

  // {"picks": [picker request], "drags": [{"window", "paths"}], "clipboard": clipboard,
  //  "clipboardHint": "secret" or null, "clipboardClearAfter": seconds of the pending clear or
  //  null}
  json state() const;

 private:
  mutable std::mutex mu_;
  // Queued answers in order; the next one is at `next_pick_` (`next_drag_`).
  std::vector<PickAnswer> pick_answers_;
  std::size_t next_pick_ = 0;
  std::vector<shell::DragOutcome> drag_answers_;
  std::size_t next_drag_ = 0;
  std::vector<shell::PickerRequest> picks_;
  std::vector<DragRequest> drags_;
  ClipboardContent clipboard_;
  // The secret the clipboard holds, by its number (0: none), and the one a clear is pending for.
  std::uint64_t secret_held_ = 0;
  std::uint64_t secret_pending_ = 0;
  std::uint64_t secrets_made_ = 0;
  std::chrono::seconds clear_after_{0};
};

// {"kind": "openFile"|"openFiles"|"folder"|"save", "owner": label|null, "title", "folder",
//  "name", "filters": [{"name", "extensions": [text]}]}; absent keys keep their defaults.
json picker_request_json(const shell::PickerRequest& request);
Result<shell::PickerRequest> picker_request_from_json(const json& value);
// [path] or null (cancelled).
json pick_answer_json(const PickAnswer& answer);
Result<PickAnswer> pick_answer_from_json(const json& value);
// {"effect": "none"|"copy"|"move"|"link", "shift": bool, "ctrl": bool}; shift and ctrl may be
// left out.
json drag_outcome_json(const shell::DragOutcome& outcome);
Result<shell::DragOutcome> drag_outcome_from_json(const json& value);
// {"window", "paths": [path]}
json drag_request_json(const DragRequest& request);
Result<DragRequest> drag_request_from_json(const json& value);
// {"paths": [path], "cut": bool}; cut may be left out.
json clipboard_files_json(const shell::ClipboardFiles& files);
Result<shell::ClipboardFiles> clipboard_files_from_json(const json& value);
// null, {"text": text} or {"files": clipboard files}.
json clipboard_json(const ClipboardContent& content);
Result<ClipboardContent> clipboard_from_json(const json& value);

// Reads a JSON array of items with `read`; the error names the bad item.
template <class T, class Read>
Result<std::vector<T>> list_from_json(const json& value, Read read) {
  if (!value.is_array()) return fail("expected a JSON array");
  std::vector<T> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read(value[i]);
    if (!item) return fail("item " + std::to_string(i) + ": " + item.error().message);
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace tw::pagehost
