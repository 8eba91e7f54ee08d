#pragma once
// The name of a declared event. The generated contract headers (contract/<area>.h) hold one
// constant per event and the typed emit functions over it; nothing else names an event.

#include <string_view>

#include "base/json.h"
#include "shell/core/host.h"

namespace tw::app {

struct EventName {
  std::string_view text;
  bool operator==(const EventName&) const = default;
};

namespace detail {
inline void emit_event(shell::Host& host, EventName event, const json& payload) {
  host.emit(event.text, payload);
}
inline void emit_event_to(shell::Host& host, std::string_view window, EventName event,
                          const json& payload) {
  host.emit_to(window, event.text, payload);
}
}  // namespace detail

}  // namespace tw::app
