#pragma once
// Test support: opens the display for tests that make real windows, or says why it cannot.

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/gtk/shell.h"

namespace tw::testing {

// Makes this thread the toolkit's main thread on the session's display; the reason to skip the
// test when there is no display or it cannot be opened.
inline std::optional<std::string> why_no_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(wayland && *wayland))
    return "no display (DISPLAY or WAYLAND_DISPLAY) to open windows on";
  int argc = 1;
  char arg0[] = "tw_shell_gtk_test";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  if (!shell::gtk::init_main_thread(&argc, &argv)) return "the display cannot be opened";
  return std::nullopt;
}

}  // namespace tw::testing
