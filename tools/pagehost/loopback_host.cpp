/*
 * Stands in for a desktop: windows are entries in a map, events are passed to the stream hub, and
 * pickers, clipboard and drags are answered from the scripted services. Opening a window stores
 * its entry, reports it and then pins it in the streams; destroying it undoes this. One mutex
 * guards the map and the event handler, and it is released before the streams, the window reports
 * or the handler are called.
 */
#include "tools/pagehost/loopback_host.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/threads.h"

namespace tw::pagehost {

bool token_matches(std::string_view given, std::string_view token) {
  // The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both sides.
  // The constant time therefore covers the contents, not the length.
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string random_token() {
  unsigned char bytes[16];
  // Ends the process rather than build a token from bytes that were not filled with random data.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

void LoopbackHost::emit(std::string_view event, const json& payload) {
  streams_.hub().emit(event, payload);
}

void LoopbackHost::emit_to(std::string_view window, std::string_view event, const json& payload) {
  streams_.hub().emit_to(window, event, payload);
}

std::vector<std::string> LoopbackHost::window_labels() {
  std::vector<std::string> labels = streams_.hub().windows();
  std::lock_guard lock(mu_);
  // An opened window is pinned in the hub too, so it is usually listed already. One whose opening
  // has not yet reached the pin is found only here.
  for (const auto& [label, _] : windows_)
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  return labels;
}

Result<void> LoopbackHost::open_window(const shell::WindowRequest& request) {
  {
    std::lock_guard lock(mu_);
    if (windows_.contains(request.label))
      return fail("a window labelled \"" + request.label + "\" already exists");
    VirtualWindow w{request, random_token(), request.visible, true, {}};
    // Set for every window from the start, and layout_window replaces it only with another size.
    // window_geometry and windows_json rely on this when they dereference it unchecked.
    w.layout.inner_size = {{request.width, request.height}};
    windows_.emplace(request.label, std::move(w));
  }
  window_gone().opened(request.label);
  streams_.pin(request.label);
  return {};
}

void LoopbackHost::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(mu_);
    // Only the call that really removes the entry goes on, so an unknown label or a second destroy
    // reports nothing.
    if (!windows_.erase(std::string(label))) return;
  }
  streams_.unpin(std::string(label));
  window_gone().gone(label);
}

void LoopbackHost::set_window_enabled(std::string_view label, bool enabled) {
  with(label, [&](VirtualWindow& w) { w.enabled = enabled; });
}

void LoopbackHost::layout_window(std::string_view label, const shell::WindowLayout& layout) {
  with(label, [&](VirtualWindow& w) {
    if (layout.inner_size) w.layout.inner_size = layout.inner_size;
    // Position and centring are replaced together, so neither outlives a newer placement. A window
    // at (10, 20) that is then centred with no position loses the 10 and 20, while a change of
    // size alone keeps them.
    if (layout.position || layout.center) {
      w.layout.position = layout.position;
      w.layout.center = layout.center;
    }
  });
}

void LoopbackHost::present_window(std::string_view label) {
  with(label, [](VirtualWindow& w) { w.visible = true; });
}

std::optional<shell::WindowGeometry> LoopbackHost::window_geometry(std::string_view label) {
  std::optional<shell::WindowGeometry> out;
  with(label, [&](VirtualWindow& w) {
    // A window never given a position counts as being at (0, 0); an unknown label gives no
    // geometry at all.
    auto [x, y] = w.layout.position.value_or(std::pair{0.0, 0.0});
    auto [width, height] = *w.layout.inner_size;
    out = shell::WindowGeometry{x, y, width, height};
  });
  return out;
}

void LoopbackHost::set_window_event_handler(shell::WindowEventHandler handler) {
  std::lock_guard lock(mu_);
  window_events_ = std::move(handler);
}

bool LoopbackHost::window_event(const shell::WindowEvent& event) {
  shell::WindowEventHandler handler;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs without the lock: a handler may then call back into methods that take
    // the mutex, such as destroy_window.
    handler = window_events_;
  }
  return !handler || handler(event);
}

bool LoopbackHost::message_box(const shell::MessageBoxRequest& request) {
  std::fprintf(stderr, "tw-pagehost: message box \"%s\" answered no\n", request.title.c_str());
  return false;
}

void LoopbackHost::pick(const shell::PickerRequest& request, shell::PickerDone done) {
  // The scripted answer is taken during this call and only its delivery is posted, so answers are
  // used up in the order of the pick calls.
  post_main([done = std::move(done), answer = services_.take_pick(request)]() mutable {
    done(std::move(answer));
  });
}

Result<void> LoopbackHost::set_clipboard_text(std::string_view text) {
  services_.set_clipboard(std::string(text));
  return {};
}

Result<void> LoopbackHost::set_clipboard_secret(const SecretText& text,
                                                std::chrono::seconds clear_after) {
  services_.set_clipboard_secret(std::string(text.reveal()), clear_after);
  return {};
}

void LoopbackHost::clipboard_text(std::function<void(std::optional<std::string>)> done) {
  ClipboardContent content = services_.clipboard();
  std::optional<std::string> text;
  // The clipboard holds one kind of content at a time, so copied files read as no text here, just
  // as text reads as no files in clipboard_files.
  if (auto* t = std::get_if<std::string>(&content)) text = std::move(*t);
  post_main([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
}

Result<void> LoopbackHost::set_clipboard_files(const shell::ClipboardFiles& files) {
  services_.set_clipboard(files);
  return {};
}

void LoopbackHost::clipboard_files(std::function<void(std::optional<shell::ClipboardFiles>)> done) {
  ClipboardContent content = services_.clipboard();
  std::optional<shell::ClipboardFiles> files;
  if (auto* f = std::get_if<shell::ClipboardFiles>(&content)) files = std::move(*f);
  post_main(
      [done = std::move(done), files = std::move(files)]() mutable { done(std::move(files)); });
}

void LoopbackHost::drag_out(std::string_view window, const std::vector<std::string>& paths,
                            shell::DragDone done) {
  // As in pick, the outcome is settled now and only the completion waits for the main loop.
  shell::DragOutcome outcome = services_.take_drag({std::string(window), paths});
  post_main([done = std::move(done), outcome] { done(outcome); });
}

std::optional<std::string> LoopbackHost::window_of_token(std::string_view token) {
  std::lock_guard lock(mu_);
  for (const auto& [label, w] : windows_)
    if (token_matches(token, w.token)) return label;
  return std::nullopt;
}

ojson LoopbackHost::windows_json(const std::string& origin) {
  std::lock_guard lock(mu_);
  ojson out = ojson::array();
  for (const auto& [label, w] : windows_) {
    ojson item = ojson::object();
    item["label"] = label;
    item["page"] = w.request.page;
    item["title"] = w.request.title;
    item["owner"] = w.request.owner ? ojson(*w.request.owner) : ojson(nullptr);
    item["visible"] = w.visible;
    item["enabled"] = w.enabled;
    item["width"] = w.layout.inner_size->first;
    item["height"] = w.layout.inner_size->second;
    // Null marks a window without a position, which window_geometry would give as 0.
    item["x"] = w.layout.position ? ojson(w.layout.position->first) : ojson(nullptr);
    item["y"] = w.layout.position ? ojson(w.layout.position->second) : ojson(nullptr);
    item["center"] = w.layout.center;
    item["url"] = origin + "/" + w.request.page + "?token=" + w.token;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tw::pagehost
