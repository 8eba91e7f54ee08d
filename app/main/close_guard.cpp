/*
 * Decides by a chain of early returns: events that can never be held back pass first, then the
 * sources are asked in a fixed order, and the first one that objects emits its event and refuses
 * the close.
 */
#include "app/main/close_guard.h"

#include "app/gate/window_access.h"
#include "contract/main.h"

namespace tw::app {

bool window_close_guard(shell::Host& host, const CloseGuardSources& sources,
                        const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  if (gate::window_class(event.label) == gate::WindowClass::Viewer) return true;
  if (event.kind == Kind::Destroyed) {
    // Destroyed, not asked to close: the guard is not consulted for them.
    if (event.label == "main")
      for (const auto& label : host.window_labels())
        if (gate::window_class(label) == gate::WindowClass::Viewer) host.destroy_window(label);
    return true;
  }
  if (event.page_gone || event.label != "main") return true;

  // Asked before the exit confirmation, so a confirmed exit still cannot cut off a running
  // recording.
  if (sources.recording_active && sources.recording_active()) {
    emit_screen_recording_close_blocked(host);
    return false;
  }
  if (sources.exit_confirmed && sources.exit_confirmed()) return true;
  // Open edits come before the queue, and one refused close raises one question.
  if (sources.open_remote_edits) {
    const auto edits = sources.open_remote_edits();
    if (!edits.empty()) {
      emit_confirm_exit_edits(host, edits);
      return false;
    }
  }
  if (sources.active_queue_items)
    if (std::uint64_t n = sources.active_queue_items(); n > 0) {
      emit_confirm_exit_queue(host, n);
      return false;
    }
  return true;
}

}  // namespace tw::app
