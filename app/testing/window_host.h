/*
 * Stands in for a real windowing host: each override takes the one mutex, records its call in a
 * public container and returns at once, so code under test can run on other threads while the test
 * waits. Window operations leave a text line in the log, while events and message boxes go to
 * lists of their own. Tests steer the answers through plain fields set beforehand, and the wait
 * functions sleep on the condition variable until the recorded state matches or the time runs out.
 */
#pragma once
// Test support: a host with virtual windows that records every window operation, answers
// message boxes as told, and can be made to refuse new windows. Every event is checked against
// its declaration (the page contract), as the recording host does (`check_contract`).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/contract/contract_support.h"
#include "shell/core/host.h"

namespace tw::app::testing {

class WindowHost : public shell::Host {
 public:
  struct Emitted {
    std::string window;  // empty: every window
    std::string event;
    json payload;
  };

  void emit(std::string_view event, const json& payload) override {
    // The check runs before the lock is taken, and an event that breaks the contract is still
    // recorded: the failure is reported without stopping the test.
    check(event, payload);
    std::lock_guard lock(mu);
    emitted.push_back({"", std::string(event), payload});
    cv.notify_all();
  }
  void emit_to(std::string_view window, std::string_view event, const json& payload) override {
    check(event, payload);
    std::lock_guard lock(mu);
    emitted.push_back({std::string(window), std::string(event), payload});
    cv.notify_all();
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    // The map is ordered by label, so labels come out sorted, not in the order of opening.
    for (const auto& [label, _] : windows) out.push_back(label);
    return out;
  }

  Result<void> open_window(const shell::WindowRequest& request) override {
    std::lock_guard lock(mu);
    // Logged before the refusal, so a refused request still leaves its "open" line but enters
    // neither `windows` nor `opened`.
    log.push_back("open " + request.label);
    if (refuse_windows) return fail("no windows here");
    windows[request.label] = request;
    opened.push_back(request);
    cv.notify_all();
    return {};
  }
  void destroy_window(std::string_view label) override {
    std::lock_guard lock(mu);
    log.push_back("destroy " + std::string(label));
    windows.erase(std::string(label));
  }
  void set_window_enabled(std::string_view label, bool enabled) override {
    std::lock_guard lock(mu);
    log.push_back(std::string(enabled ? "enable " : "disable ") + std::string(label));
    cv.notify_all();
  }
  void layout_window(std::string_view label, const shell::WindowLayout& layout) override {
    std::lock_guard lock(mu);
    log.push_back("layout " + std::string(label));
    layouts[std::string(label)] = layout;
  }
  void present_window(std::string_view label) override {
    std::lock_guard lock(mu);
    log.push_back("present " + std::string(label));
  }
  std::optional<shell::WindowGeometry> window_geometry(std::string_view label) override {
    std::lock_guard lock(mu);
    // Geometries come only from the test; nothing here derives one from a layout or a window
    // request.
    auto it = geometries.find(std::string(label));
    if (it == geometries.end()) return std::nullopt;
    return it->second;
  }
  bool message_box(const shell::MessageBoxRequest& request) override {
    std::lock_guard lock(mu);
    boxes.push_back(request);
    return box_answer;
  }
  void set_window_event_handler(shell::WindowEventHandler handler) override {
    std::lock_guard lock(mu);
    // The handler is only stored. A test that calls it must not hold `mu`, since a handler that
    // calls back into this host would lock the same non-recursive mutex again.
    window_events = std::move(handler);
  }

  // Adds a window the test pretends exists (the main window, an owner).
  void add_window(const std::string& label) {
    std::lock_guard lock(mu);
    windows[label] = shell::WindowRequest{.label = label};
  }
  // Waits until `count` windows have been opened; returns the last one's label.
  std::optional<std::string> wait_opened(
      std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    // Counts every accepted request since the host was made, destroyed windows included, so a
    // window opened and closed before the call still satisfies the wait.
    if (!cv.wait_for(lock, limit, [&] { return opened.size() >= count; })) return std::nullopt;
    return opened[count - 1].label;
  }
  // Waits until `entry` is logged.
  bool wait_logged(const std::string& entry,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    // The whole log is searched, so an entry from before the call answers at once; a repeated
    // operation cannot be told from its first occurrence this way.
    return cv.wait_for(lock, limit, [&] { return std::ranges::find(log, entry) != log.end(); });
  }
  bool logged(const std::string& entry) {
    std::lock_guard lock(mu);
    return std::ranges::find(log, entry) != log.end();
  }

  // Guards the containers and switches below; a test that reads them directly while other threads
  // run takes it too.
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, shell::WindowRequest> windows;
  std::vector<shell::WindowRequest> opened;
  std::vector<std::string> log;
  std::map<std::string, shell::WindowLayout> layouts;
  std::map<std::string, shell::WindowGeometry> geometries;
  std::vector<shell::MessageBoxRequest> boxes;
  std::vector<Emitted> emitted;
  shell::WindowEventHandler window_events;
  bool refuse_windows = false;
  bool box_answer = false;

  bool check_contract = true;

 private:
  void check(std::string_view event, const json& payload) const {
    if (check_contract)
      if (auto problem = contract::payload_problem(event, payload))
        ADD_FAILURE() << "an event the page could not read: " << *problem;
  }
};

}  // namespace tw::app::testing
