#pragma once
// Test support: opens the display for tests that make real windows, or says why it cannot.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

// Held by a test that owns the display's clipboard: the tests run side by side in processes of
// their own on one display, and two of them would take the one clipboard from each other.
class DisplayClipboardLock {
 public:
  DisplayClipboardLock() {
    const char* tmp = std::getenv("TMPDIR");
    const char* display = std::getenv("DISPLAY");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tw-test-clipboard-" +
                             (display && *display ? display : "wayland") + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DisplayClipboardLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DisplayClipboardLock(const DisplayClipboardLock&) = delete;
  DisplayClipboardLock& operator=(const DisplayClipboardLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tw::testing
