/*
 * Plays back queued picker and drag answers, logs what was asked, holds a clipboard in memory, and
 * converts all of it to and from JSON. Queueing appends to a list, taking moves an index along it,
 * and the request logs only grow, so `state` can report the whole run. One mutex guards these
 * members, and the member functions take it themselves. The free functions below hold no state:
 * writers cannot fail, while readers check the shape first and stop at the first wrong value with
 * a message naming it.
 */
#include "tools/pagehost/services.h"

#include <utility>

namespace tw::pagehost {

void ScriptedServices::queue_pick_answers(std::vector<PickAnswer> answers) {
  std::lock_guard lock(mu_);
  // Appending leaves the read index valid: with two answers queued and one taken, `next_pick_` is
  // 1, and a third answer simply waits behind the second.
  for (auto& a : answers) pick_answers_.push_back(std::move(a));
}

void ScriptedServices::queue_drag_answers(std::vector<shell::DragOutcome> answers) {
  std::lock_guard lock(mu_);
  drag_answers_.insert(drag_answers_.end(), answers.begin(), answers.end());
}

PickAnswer ScriptedServices::take_pick(const shell::PickerRequest& request) {
  std::lock_guard lock(mu_);
  // Logged before the queue is looked at, so a request that finds no answer left still shows in
  // `state`.
  picks_.push_back(request);
  if (next_pick_ == pick_answers_.size()) return std::nullopt;
  // The emptied slot stays in the list, which keeps the index and the size comparable; the index
  // only grows, so the slot is not read again.
  return std::move(pick_answers_[next_pick_++]);
}

shell::DragOutcome ScriptedServices::take_drag(DragRequest request) {
  std::lock_guard lock(mu_);
  drags_.push_back(std::move(request));
  if (next_drag_ == drag_answers_.size()) return {};
  return drag_answers_[next_drag_++];
}

void ScriptedServices::set_clipboard(ClipboardContent content) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(content);
  // Whatever was put here is not the secret. `secret_pending_` stays set, and `clear_due_secret`
  // then finds the numbers differ and leaves the new content alone.
  secret_held_ = 0;
}

void ScriptedServices::set_clipboard_secret(std::string text, std::chrono::seconds clear_after) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(text);
  // Numbers start at 1, since 0 means none. A second secret replaces the pending clear of the
  // first, even when both have the same text.
  secret_held_ = secret_pending_ = ++secrets_made_;
  clear_after_ = clear_after;
}

bool ScriptedServices::clear_due_secret() {
  std::lock_guard lock(mu_);
  // After one secret both numbers are 1 and the clipboard is emptied; if `set_clipboard` ran in
  // between, they are 0 and 1 and it is kept.
  const bool ours = secret_pending_ != 0 && secret_held_ == secret_pending_;
  // Reset in either case, so a clear runs once per secret.
  secret_pending_ = 0;
  if (!ours) return false;
  clipboard_ = std::monostate{};
  secret_held_ = 0;
  return true;
}

ClipboardContent ScriptedServices::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

json ScriptedServices::state() const {
  // Held across the whole snapshot so its parts agree. The mutex is not recursive, so `clipboard_`
  // is read directly here; calling `clipboard()` would lock it twice.
  std::lock_guard lock(mu_);
  json picks = json::array(), drags = json::array();
  for (const auto& p : picks_) picks.push_back(picker_request_json(p));
  for (const auto& d : drags_) drags.push_back(drag_request_json(d));
  // The hint follows the secret held and the seconds follow the pending clear. Once a secret is
  // overwritten, the hint is null while the seconds remain until the clear runs.
  return json{{"picks", std::move(picks)},
              {"drags", std::move(drags)},
              {"clipboard", clipboard_json(clipboard_)},
              {"clipboardHint",
               secret_held_ ? json(std::string(shell::kPasswordManagerHintSecret)) : json()},
              {"clipboardClearAfter", secret_pending_ ? json(clear_after_.count()) : json()}};
}

namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

using Kind = shell::PickerRequest::Kind;
using Effect = shell::DragOutcome::Effect;

// Both directions read these tables, and their order is the order of names in the error text.
constexpr std::pair<Kind, const char*> kKinds[] = {{Kind::OpenFile, "openFile"},
                                                   {Kind::OpenFiles, "openFiles"},
                                                   {Kind::Folder, "folder"},
                                                   {Kind::Save, "save"}};
constexpr std::pair<Effect, const char*> kEffects[] = {
    {Effect::None, "none"}, {Effect::Copy, "copy"}, {Effect::Move, "move"}, {Effect::Link, "link"}};

template <class E, std::size_t N>
const char* name_of(const std::pair<E, const char*> (&names)[N], E value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  return "";
}

template <class E, std::size_t N>
Result<E> value_of(const std::pair<E, const char*> (&names)[N], const json& value,
                   std::string_view key) {
  if (value.is_string())
    for (const auto& [v, name] : names)
      if (value.get_ref<const std::string&>() == name) return v;
  // Reached by a value that is no string as well as by an unknown name, so both get the same list
  // of choices.
  std::string known;
  for (const auto& [v, name] : names) known += std::string(known.empty() ? "" : ", ") + name;
  return fail(quoted(key) + " must be one of: " + known);
}

// Optional members of an object, read only when they have the expected type.
Result<void> read_text(const json& object, std::string_view key, std::string& out) {
  auto it = object.find(key);
  // An absent key leaves `out` as the caller set it, but a key present with null is an error.
  if (it == object.end()) return {};
  if (!it->is_string()) return fail(quoted(key) + " must be a text");
  out = it->get_ref<const std::string&>();
  return {};
}

Result<void> read_bool(const json& object, std::string_view key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_boolean()) return fail(quoted(key) + " must be true or false");
  out = it->get<bool>();
  return {};
}

Result<std::vector<std::string>> texts_of(const json& value, std::string_view key) {
  if (!value.is_array()) return fail(quoted(key) + " must be an array of texts");
  std::vector<std::string> out;
  // One bad item refuses the whole array. `key` serves only the message.
  for (const auto& item : value) {
    if (!item.is_string()) return fail(quoted(key) + " must be an array of texts");
    out.push_back(item.get_ref<const std::string&>());
  }
  return out;
}

Result<void> read_texts(const json& object, std::string_view key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  out = TW_TRY(texts_of(*it, key));
  return {};
}

Result<void> need_object(const json& value, std::string_view what) {
  // Without this check an array or a number would read as an object with every key absent, and
  // pass with defaults.
  if (!value.is_object()) return fail(std::string(what) + " must be a JSON object");
  return {};
}

}  // namespace

json picker_request_json(const shell::PickerRequest& request) {
  json filters = json::array();
  for (const auto& f : request.filters)
    filters.push_back(json{{"name", f.name}, {"extensions", f.extensions}});
  return json{{"kind", name_of(kKinds, request.kind)},
              {"owner", request.owner ? json(*request.owner) : json(nullptr)},
              {"title", request.title},
              {"folder", request.folder},
              {"name", request.name},
              {"filters", std::move(filters)}};
}

Result<shell::PickerRequest> picker_request_from_json(const json& value) {
  TW_TRY(need_object(value, "a picker request"));
  shell::PickerRequest r;
  if (auto it = value.find("kind"); it != value.end())
    r.kind = TW_TRY(value_of(kKinds, *it, "kind"));
  // Null counts as absent here, matching the null the writer gives for a request without an owner.
  if (auto it = value.find("owner"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return fail("\"owner\" must be a window label or null");
    r.owner = it->get_ref<const std::string&>();
  }
  TW_TRY(read_text(value, "title", r.title));
  TW_TRY(read_text(value, "folder", r.folder));
  TW_TRY(read_text(value, "name", r.name));
  if (auto it = value.find("filters"); it != value.end()) {
    // Errors inside a filter gain its index: a first filter with a number as name gives: item 0:
    // "name" must be a text.
    r.filters = TW_TRY(list_from_json<shell::PickerRequest::Filter>(
        *it, [](const json& f) -> Result<shell::PickerRequest::Filter> {
          TW_TRY(need_object(f, "a filter"));
          shell::PickerRequest::Filter filter;
          TW_TRY(read_text(f, "name", filter.name));
          TW_TRY(read_texts(f, "extensions", filter.extensions));
          return filter;
        }));
  }
  return r;
}

json pick_answer_json(const PickAnswer& answer) { return answer ? json(*answer) : json(nullptr); }

Result<PickAnswer> pick_answer_from_json(const json& value) {
  // Null is a cancelled picker, while an empty array is an answer holding no paths; the two stay
  // distinct both ways.
  if (value.is_null()) return PickAnswer{};
  return PickAnswer{TW_TRY(texts_of(value, "paths"))};
}

json drag_outcome_json(const shell::DragOutcome& outcome) {
  return json{{"effect", name_of(kEffects, outcome.effect)},
              {"shift", outcome.shift},
              {"ctrl", outcome.ctrl}};
}

Result<shell::DragOutcome> drag_outcome_from_json(const json& value) {
  TW_TRY(need_object(value, "a drag outcome"));
  auto it = value.find("effect");
  // The effect has no default here, so a script that gives only `shift` is refused instead of
  // passing as a drag with no effect.
  if (it == value.end()) return fail("a drag outcome needs \"effect\"");
  shell::DragOutcome o;
  o.effect = TW_TRY(value_of(kEffects, *it, "effect"));
  TW_TRY(read_bool(value, "shift", o.shift));
  TW_TRY(read_bool(value, "ctrl", o.ctrl));
  return o;
}

json drag_request_json(const DragRequest& request) {
  return json{{"window", request.window}, {"paths", request.paths}};
}

Result<DragRequest> drag_request_from_json(const json& value) {
  TW_TRY(need_object(value, "a drag request"));
  DragRequest r;
  TW_TRY(read_text(value, "window", r.window));
  TW_TRY(read_texts(value, "paths", r.paths));
  return r;
}

json clipboard_files_json(const shell::ClipboardFiles& files) {
  return json{{"paths", files.paths}, {"cut", files.cut}};
}

Result<shell::ClipboardFiles> clipboard_files_from_json(const json& value) {
  TW_TRY(need_object(value, "clipboard files"));
  shell::ClipboardFiles files;
  TW_TRY(read_texts(value, "paths", files.paths));
  TW_TRY(read_bool(value, "cut", files.cut));
  return files;
}

json clipboard_json(const ClipboardContent& content) {
  if (auto* text = std::get_if<std::string>(&content)) return json{{"text", *text}};
  if (auto* files = std::get_if<shell::ClipboardFiles>(&content))
    return json{{"files", clipboard_files_json(*files)}};
  // An empty clipboard matches neither alternative and becomes null, which `clipboard_from_json`
  // reads back as empty.
  return nullptr;
}

Result<ClipboardContent> clipboard_from_json(const json& value) {
  if (value.is_null()) return ClipboardContent{};
  TW_TRY(need_object(value, "the clipboard"));
  // The size test makes the two forms exclusive: an object with both `text` and `files` has size
  // 2, fails both branches and gets the error at the end.
  if (auto it = value.find("text"); it != value.end() && value.size() == 1) {
    if (!it->is_string()) return fail("\"text\" must be a text");
    return ClipboardContent{it->get_ref<const std::string&>()};
  }
  if (auto it = value.find("files"); it != value.end() && value.size() == 1)
    return ClipboardContent{TW_TRY(clipboard_files_from_json(*it))};
  return fail("the clipboard is null, {\"text\": text} or {\"files\": {\"paths\", \"cut\"}}");
}

}  // namespace tw::pagehost
