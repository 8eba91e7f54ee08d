/*
 * Supplies the answers of a host that has no windows or desktop services, and queues events for
 * each window until the host collects them. An emitted payload is written to JSON once, and the
 * queues share that one event. An event that lands in an empty queue triggers the drain request,
 * and take then empties the queue. One mutex guards the queue map and the order list, which change
 * together.
 */
#include "shell/core/host.h"

#include <algorithm>

namespace tw::shell {

Result<void> Host::open_window(const WindowRequest& request) {
  return fail("this host cannot open the window \"" + request.label + "\"");
}
void Host::destroy_window(std::string_view) {}
void Host::set_window_enabled(std::string_view, bool) {}
void Host::layout_window(std::string_view, const WindowLayout&) {}
void Host::present_window(std::string_view) {}
std::optional<WindowGeometry> Host::window_geometry(std::string_view) { return std::nullopt; }
std::optional<WindowScreen> Host::window_screen(std::string_view) { return std::nullopt; }
bool Host::message_box(const MessageBoxRequest&) { return false; }
void Host::set_window_event_handler(WindowEventHandler) {}
// The completion runs before pick returns, so a caller must not hold a lock that its callback also
// takes.
void Host::pick(const PickerRequest&, PickerDone done) { done(std::nullopt); }
Result<void> Host::set_clipboard_text(std::string_view) { return fail("no clipboard here"); }
Result<void> Host::set_clipboard_secret(const SecretText&, std::chrono::seconds) {
  return fail("no clipboard here");
}
void Host::clipboard_text(std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}
Result<void> Host::set_clipboard_files(const ClipboardFiles&) { return fail("no clipboard here"); }
void Host::clipboard_files(std::function<void(std::optional<ClipboardFiles>)> done) {
  done(std::nullopt);
}
void Host::drag_out(std::string_view, const std::vector<std::string>&, DragDone done) {
  done(fail("dragging out is not possible here"));
}

EventHub::EventHub(DrainRequest request_drain) : request_drain_(std::move(request_drain)) {}

void EventHub::add_window(const std::string& label) {
  std::lock_guard lock(mu_);
  // Adding a label again keeps its queued events and does not list it twice, since emplace leaves
  // an existing entry alone.
  if (queues_.emplace(label, Queue{}).second) order_.push_back(label);
}

void EventHub::remove_window(const std::string& label) {
  std::lock_guard lock(mu_);
  queues_.erase(label);
  order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
}

std::vector<std::string> EventHub::windows() const {
  std::lock_guard lock(mu_);
  return order_;
}

void EventHub::emit(std::string_view event, const json& payload) {
  auto ev = std::make_shared<const Event>(Event{std::string(event), to_json_text(payload)});
  // One pass under one lock, so concurrent emits reach every window in the same order; only the
  // windows whose drain must be asked for are noted, and asked once the lock is released.
  std::vector<std::string> to_drain;
  {
    std::lock_guard lock(mu_);
    for (const auto& w : order_) {
      auto& items = queues_.find(w)->second.items;  // order_ lists exactly the queued windows
      if (items.empty()) to_drain.push_back(w);
      items.push_back(ev);
    }
  }
  // The callback may call take directly, which locks mu_ again and would deadlock if the lock were
  // still held here.
  if (request_drain_)
    for (const auto& w : to_drain) request_drain_(w);
}

void EventHub::emit_to(std::string_view window, std::string_view event, const json& payload) {
  auto ev = std::make_shared<const Event>(Event{std::string(event), to_json_text(payload)});
  push(std::string(window), ev);
}

void EventHub::push(const std::string& window, const std::shared_ptr<const Event>& ev) {
  bool first;
  {
    std::lock_guard lock(mu_);
    auto it = queues_.find(window);
    if (it == queues_.end()) return;  // a window that is gone gets nothing
    // Three events pushed before a take cause one drain request: only the first finds the queue
    // empty.
    first = it->second.items.empty();
    it->second.items.push_back(ev);
  }
  if (first && request_drain_) request_drain_(window);
}

EventHub::Batch EventHub::take(const std::string& window) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(window);
  if (it == queues_.end()) return {};
  // Leaves an empty queue behind, so the next event asks for a drain again. A second drain with
  // nothing queued just gets an empty batch.
  return std::exchange(it->second.items, {});
}

}  // namespace tw::shell
