#pragma once
// Test support: a host that records events and a way to call a command entry and wait for its
// one answer.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/command.h"
#include "shell/core/host.h"

namespace tw::app::testing {

class RecordingHost : public shell::Host {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mu);
    events.push_back({std::string(event), to_json_text(payload)});
  }
  void emit_to(std::string_view window, std::string_view event, const json& payload) override {
    emit(event, payload);
  }
  std::vector<std::string> window_labels() override { return {"main"}; }

  std::mutex mu;
  std::vector<shell::Event> events;
};

// A text as the JSON string literal a command argument takes.
inline std::string quoted(const std::string& text) { return to_json_text(json(text)); }

// The wire form of the answer (status and body), waited for up to ten seconds.
inline shell::WireResponse call_entry(shell::CommandEntry& entry, std::string command,
                                      std::string body = "{}", std::string window = "main",
                                      bool body_is_json = true) {
  auto answered = std::make_shared<std::promise<shell::WireResponse>>();
  auto result = answered->get_future();
  entry.invoke(
      {std::move(window), std::move(command), std::move(body), body_is_json},
      [answered](Result<shell::Reply> reply) { answered->set_value(shell::to_wire(reply)); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return {0, "", "no answer"};
  return result.get();
}

}  // namespace tw::app::testing
