#pragma once
// Test support: one loopback page host process (tw-pagehost) and requests to it as a page makes
// them. The host prints one ready line `http://127.0.0.1:<port>/?token=<token>`; requests carry
// the token in X-Tw-Token and may name the window they speak for in X-Tw-Window.

#include <httplib.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "base/testing/process.h"

namespace tw::testing {

class HostProcess {
 public:
  struct Answer {
    int status = 0;  // 0 when no answer came
    std::string body;
    bool operator==(const Answer&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
      return os << a.status << " " << a.body;
    }
  };

  // Starts `binary` with `args` and the current environment with `env` applied (see
  // environment_with), and waits up to 20 seconds for its ready line.
  explicit HostProcess(const std::string& binary, const std::vector<std::string>& args = {},
                       const std::map<std::string, std::string>& env = {})
      : child_(binary, args, environment_with(env)) {
    if (!child_.started()) return;
    auto has_line = [](const std::string& out) { return out.find('\n') != std::string::npos; };
    child_.read_until(has_line, std::chrono::seconds(20));
    const std::string& out = child_.output();
    line_ = out.substr(0, out.find('\n'));
    static const std::regex kReady(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$)");
    std::smatch m;
    if (std::regex_match(line_, m, kReady)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  // A host still running is asked to stop; one that does not in time is killed.
  ~HostProcess() { stop(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool ready() const { return port_ > 0; }
  pid_t pid() const { return child_.pid(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The first line the host wrote: the ready line, or what it said instead.
  const std::string& line() const { return line_; }

  // Sends SIGTERM and waits: the exit code (128 + signal), none when it did not end in time.
  std::optional<int> stop() {
    if (!stopped_ && child_.started()) {
      child_.terminate();
      code_ = child_.wait(std::chrono::seconds(10));
    }
    stopped_ = true;
    return code_;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }

  // A command as a page calls it, speaking for `window` ("main" when empty).
  Answer call(const std::string& command, const std::string& body, const std::string& window = "",
              const std::string& content_type = "application/json") const {
    return post("/ipc/" + command, body, token_, window, content_type);
  }
  std::future<Answer> call_async(const std::string& command, const std::string& body) const {
    return std::async(std::launch::async, [=, this] { return call(command, body); });
  }

  // A POST to any path with the token given (a window's own, or a wrong one).
  Answer post(const std::string& path, const std::string& body, const std::string& token,
              const std::string& window = "",
              const std::string& content_type = "application/json") const {
    httplib::Headers headers = {{"X-Tw-Token", token}};
    if (!window.empty()) headers.emplace("X-Tw-Window", window);
    return answer(client().Post(path, headers, body, content_type.c_str()));
  }
  // A GET with the host's token.
  Answer get(const std::string& path) const {
    return answer(client().Get(path, {{"X-Tw-Token", token_}}));
  }

 private:
  static Answer answer(const httplib::Result& r) {
    if (!r) return {};
    return {r->status, r->body};
  }

  Child child_;
  std::string line_;
  int port_ = 0;
  std::string token_;
  bool stopped_ = false;
  std::optional<int> code_;
};

}  // namespace tw::testing
