#pragma once
// Test support: a throw-away credential store. A private session bus (dbus-daemon) and a GNOME
// keyring daemon of its own, both under a scratch folder (home, data and runtime folders there),
// so the desktop's own keyring is never touched. The test process is pointed at the private bus
// through DBUS_SESSION_BUS_ADDRESS; `lookup` reads an item back with secret-tool, the way a user
// would see it.
//
// GLib keeps one session-bus connection per process and by default ends the process when that
// bus goes away; the fixture therefore is one per process (`shared()`), lives to the process's
// end and turns that default off.

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::platform::testing {

class SecretServiceFixture {
 public:
  static SecretServiceFixture& shared() {
    static SecretServiceFixture fixture;
    return fixture;
  }

  bool ready() const { return ready_; }
  const std::string& bus_address() const { return address_; }
  // The environment the fixture's helpers run in (and a page host may be started in).
  std::vector<std::string> environment() const {
    return tw::testing::environment_with({{"DBUS_SESSION_BUS_ADDRESS", address_},
                                          {"HOME", dir_ / "home"},
                                          {"XDG_DATA_HOME", dir_ / "data"},
                                          {"XDG_RUNTIME_DIR", dir_ / "run"}});
  }

  // The secret stored for the connection id, as secret-tool finds it; none when none.
  std::optional<std::string> lookup(const std::string& id) const {
    tw::testing::Child child("/usr/bin/secret-tool",
                             {"lookup", "service", "tarnwright", "user", "remote/" + id},
                             environment());
    auto code = child.wait(std::chrono::seconds(30));
    if (!code || *code != 0) return std::nullopt;
    return child.output();
  }

  // Stores a secret the way another client of the store would.
  bool store(const std::string& id, const std::string& secret) const {
    const std::string input = dir_ / "input";
    tw::testing::write_text(input, secret);
    tw::testing::Child child(
        "/bin/sh",
        {"-c",
         "exec /usr/bin/secret-tool store --label=\"$1\" service tarnwright user \"$2\" < \"$3\"",
         "sh", "tarnwright/remote/" + id, "remote/" + id, input},
        environment());
    auto code = child.wait(std::chrono::seconds(30));
    return code && *code == 0;
  }

 private:
  SecretServiceFixture() {
    for (const char* sub : {"home", "data", "run"}) ::mkdir((dir_ / sub).c_str(), 0700);
    bus_ = std::make_unique<tw::testing::Child>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--nosyslog", "--print-address=1",
                                 "--address=unix:path=" + (dir_ / "run/bus")},
        tw::testing::environment_with({}));
    if (!bus_->read_until([](const std::string& s) { return s.find('\n') != std::string::npos; },
                          std::chrono::seconds(20)))
      return;
    address_ = bus_->output().substr(0, bus_->output().find('\n'));
    // A non-empty password: an empty one makes the daemon prompt for a new keyring and fail.
    const std::string password = dir_ / "password";
    tw::testing::write_text(password, "throwaway");
    keyring_ = std::make_unique<tw::testing::Child>(
        "/bin/sh",
        std::vector<std::string>{"-c",
                                 "exec /usr/bin/gnome-keyring-daemon --foreground --unlock "
                                 "--components=secrets < \"$1\"",
                                 "sh", password},
        environment());
    if (!wait_for_store()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    GError* error = nullptr;
    bus_connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_connection_) {
      if (error) g_error_free(error);
      return;
    }
    g_dbus_connection_set_exit_on_close(bus_connection_, FALSE);
    ready_ = true;
  }

  // The keyring answers once its name is on the bus.
  bool wait_for_store() {
    for (int i = 0; i < 200; ++i) {
      tw::testing::Child ask(
          "/usr/bin/dbus-send",
          {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
          environment());
      auto code = ask.wait(std::chrono::seconds(10));
      if (code && *code == 0 && ask.output().find("boolean true") != std::string::npos) return true;
      if (keyring_->exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  tw::testing::TempDir dir_;
  std::unique_ptr<tw::testing::Child> bus_, keyring_;
  std::string address_;
  GDBusConnection* bus_connection_ = nullptr;
  bool ready_ = false;
};

}  // namespace tw::platform::testing
