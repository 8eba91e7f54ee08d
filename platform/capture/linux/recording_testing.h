#pragma once
// Test support for recordings: a private sound server whose null sink "twnull" gives the
// recordings their sound (this process's default sound server while it runs), and a recorded
// file's facts read back by ffprobe.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/process.h"

namespace tw::capture {

class SoundServer {
 public:
  // Runs in `dir` with `extra` arguments after the sink's (a tone to record). It never gets the
  // session bus, through which it would join the tests' own; `with_display` false keeps the
  // display from it as well, so it starts no session bus of its own through the X server.
  SoundServer(const std::string& dir, std::vector<std::string> extra, bool with_display) {
    using namespace std::chrono_literals;
    const std::string socket = dir + "/pa";
    std::vector<std::string> args = {
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--log-level=1",
        "--log-target=stderr",
        "--disable-shm=true",
        "-L",
        "module-null-sink sink_name=twnull",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env = {
        {"HOME", dir}, {"XDG_RUNTIME_DIR", dir}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
    if (!with_display) env["DISPLAY"] = "";
    child_ = std::make_unique<tw::testing::Child>("/usr/bin/pulseaudio", std::move(args),
                                                  tw::testing::environment_with(env));
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(ready_ = std::filesystem::exists(socket)) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
  }
  ~SoundServer() {
    child_.reset();
    ::unsetenv("PULSE_SERVER");
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  // What it has printed (its errors), for a failure's message.
  std::string output() {
    child_->wait(std::chrono::seconds(1));
    return child_->output();
  }

 private:
  std::unique_ptr<tw::testing::Child> child_;
  bool ready_ = false;
};

// ffprobe's `entries` of `stream` ("v:0", "a:0") of `path`, frames counted, as comma-separated
// values without a trailing separator.
inline std::string probe_stream(const std::string& path, const std::string& stream,
                                const std::string& entries, const std::string& home) {
  std::string out;
  tw::testing::run_tool("/usr/bin/ffprobe",
                        {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                         entries, "-of", "csv=p=0", path},
                        home, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

}  // namespace tw::capture
