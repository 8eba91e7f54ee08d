#pragma once
// Test support: a host that records events and a way to call a command entry and wait for its
// one answer. The host checks every event against its declaration (the page contract): a test
// whose code sends an event the page could not read fails, unless it says it sends such events
// on purpose (`check_contract = false`).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/contract/contract_support.h"
#include "shell/core/command.h"
#include "shell/core/host.h"

namespace tw::app::testing {

class RecordingHost : public shell::Host {
 public:
  void emit(std::string_view event, const json& payload) override {
    if (check_contract)
      if (auto problem = contract::payload_problem(event, payload))
        ADD_FAILURE() << "an event the page could not read: " << *problem;
    std::lock_guard lock(mu);
    events.push_back({std::string(event), to_json_text(payload)});
  }
  void emit_to(std::string_view window, std::string_view event, const json& payload) override {
    emit(event, payload);
  }
  std::vector<std::string> window_labels() override { return {"main"}; }

  std::mutex mu;
  std::vector<shell::Event> events;
  bool check_contract = true;
};

// A text as the JSON string literal a command argument takes.
inline std::string quoted(const std::string& text) { return to_json_text(json(text)); }

// The wire form of the answer (status and body), waited for up to a minute (a large request
// under the thread sanitizer on a busy machine takes several seconds).
inline shell::WireResponse call_entry(shell::CommandEntry& entry, std::string command,
                                      std::string body = "{}", std::string window = "main",
                                      bool body_is_json = true) {
  auto answered = std::make_shared<std::promise<shell::WireResponse>>();
  auto result = answered->get_future();
  entry.invoke(
      {std::move(window), std::move(command), std::move(body), body_is_json},
      [answered](Result<shell::Reply> reply) { answered->set_value(shell::to_wire(reply)); });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return {0, "", "no answer"};
  return result.get();
}

}  // namespace tw::app::testing
