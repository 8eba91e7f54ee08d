#pragma once
// Test support: a Wayland session as the capture sees it. A private session bus and a private
// PipeWire daemon under a scratch folder, the process pointed at that bus and told it runs
// under Wayland, and the stand-in portal (TW_FAKE_PORTAL, the test program's define) started
// with each test's answers. One bed per process (`shared()`), living to the process's end.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::capture {

class PortalTestBed {
 public:
  static PortalTestBed& shared() {
    static PortalTestBed bed;
    return bed;
  }

  bool ready() const { return ready_; }
  std::string pipewire_socket() const { return dir_ / "run/pipewire-0"; }
  std::vector<std::string> environment() const {
    return tw::testing::environment_with({{"HOME", dir_.path()},
                                          {"XDG_RUNTIME_DIR", dir_ / "run"},
                                          {"PIPEWIRE_RUNTIME_DIR", dir_ / "run"}});
  }

  // Starts the stand-in portal with `args`; none when it does not come up.
  std::unique_ptr<tw::testing::Child> start_portal(std::vector<std::string> args) const {
    auto portal =
        std::make_unique<tw::testing::Child>(TW_FAKE_PORTAL, std::move(args), environment());
    if (!portal->read_until(
            [](const std::string& s) { return s.find("ready\n") != std::string::npos; },
            std::chrono::seconds(20)))
      return nullptr;
    return portal;
  }

 private:
  PortalTestBed() {
    using namespace std::chrono_literals;
    ::mkdir((dir_ / "run").c_str(), 0700);
    bus_ = std::make_unique<tw::testing::Child>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--nosyslog", "--print-address=1",
                                 "--address=unix:path=" + (dir_ / "run/bus")},
        tw::testing::environment_with({}));
    if (!bus_->read_until([](const std::string& s) { return s.find('\n') != std::string::npos; },
                          20s))
      return;
    const std::string address = bus_->output().substr(0, bus_->output().find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "tw-test-wayland", 1);
    ::unsetenv("XDG_SESSION_TYPE");

    // The least a daemon needs to carry one client's stream to another: the clients' protocol,
    // their nodes and the links the stand-in makes itself (no session manager runs).
    tw::testing::write_text(dir_ / "pipewire.conf", R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    mem.allow-mlock = false
}
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-access args = { } }
]
)");
    pipewire_ = std::make_unique<tw::testing::Child>(
        "/usr/bin/pipewire", std::vector<std::string>{"-c", dir_ / "pipewire.conf"}, environment());
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(pipewire_socket())) {
      if (std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(10ms);
    }
    ready_ = true;
  }

  tw::testing::TempDir dir_;
  std::unique_ptr<tw::testing::Child> bus_, pipewire_;
  bool ready_ = false;
};

}  // namespace tw::capture
