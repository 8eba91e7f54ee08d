#pragma once
// Test support: one window's event stream of a page host (GET /events, server-sent events), read
// on a thread as a page reads it, and the calls that start a job and answer its questions.
//
// The stream is parsed into events (name, JSON payload, time of arrival) and also kept as raw
// text, for the tests of the stream's own form. Every wait has a limit and then answers what
// has come so far, so a missing event fails the test's own check instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "tools/pagehost/testing/host_process.h"

namespace tw::testing {

struct HostEvent {
  std::string name;
  json payload;  // discarded (null) when the data is no JSON
  std::chrono::steady_clock::time_point at;
};

class EventStream {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLimit{30};

  // Connects as `window` and waits up to ten seconds for the host's ": connected" comment.
  explicit EventStream(const HostProcess& host, std::string window = "main")
      : host_(host), window_(std::move(window)) {
    thread_ = std::thread([this] {
      auto c = host_.client();
      c.set_read_timeout(120, 0);
      c.Get("/events?token=" + host_.token() + "&window=" + window_,
            [this](const char* data, std::size_t n) {
              std::lock_guard lock(mu_);
              text_.append(data, n);
              parse();
              cv_.notify_all();
              return !stop_;
            });
    });
    wait_for_text(": connected", std::chrono::seconds(10));
  }
  // The reader stops at the next data it gets: the host is asked to send some.
  ~EventStream() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    host_.post("/test/emit", R"({"event":"bye","window":)" + to_json_text(json(window_)) + "}",
               host_.token());
    thread_.join();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits until `done` holds for the events so far; the events then.
  std::vector<HostEvent> wait(const std::function<bool(const std::vector<HostEvent>&)>& done,
                              Clock::duration limit = kLimit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return done(events_); });
    return events_;
  }
  std::vector<HostEvent> all() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The events whose payload names job `id` (its "id" member), once one named `until` has come.
  std::vector<HostEvent> of_job(std::uint64_t id, std::string_view until = "job-done",
                                Clock::duration limit = kLimit) {
    auto mine = [id](const std::vector<HostEvent>& events) {
      std::vector<HostEvent> out;
      for (const auto& e : events)
        if (e.payload.is_object() && e.payload.value("id", json()) == id) out.push_back(e);
      return out;
    };
    return mine(wait(
        [&](const std::vector<HostEvent>& events) {
          for (const auto& e : mine(events))
            if (e.name == until) return true;
          return false;
        },
        limit));
  }

  // The payload of the `nth` event `name` of job `id`, or null when it did not come.
  json wait_for(std::string_view name, std::uint64_t id, std::size_t nth = 1,
                Clock::duration limit = kLimit) {
    json found;
    wait(
        [&](const std::vector<HostEvent>& events) {
          std::size_t seen = 0;
          for (const auto& e : events)
            if (e.name == name && e.payload.is_object() && e.payload.value("id", json()) == id &&
                ++seen == nth) {
              found = e.payload;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }

  // The stream as the host wrote it, and a wait until it holds `what`.
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool wait_for_text(std::string_view what, Clock::duration limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return text_.find(what) != std::string::npos; });
  }

 private:
  // Takes every complete event ("event: " and "data: " lines, ended by a blank line) off the
  // text read so far; comments and events without a name are passed over.
  void parse() {
    for (std::size_t end; (end = text_.find("\n\n", parsed_)) != std::string::npos;) {
      const std::string block = text_.substr(parsed_, end - parsed_);
      parsed_ = end + 2;
      HostEvent e{"", json(), Clock::now()};
      for (std::size_t at = 0; at < block.size();) {
        const auto nl = std::min(block.find('\n', at), block.size());
        const std::string line = block.substr(at, nl - at);
        at = nl + 1;
        if (line.starts_with("event: ")) e.name = line.substr(7);
        if (line.starts_with("data: ")) e.payload = json::parse(line.substr(6), nullptr, false);
      }
      if (!e.name.empty()) events_.push_back(std::move(e));
    }
  }

  const HostProcess& host_;
  const std::string window_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::size_t parsed_ = 0;
  std::vector<HostEvent> events_;
  bool stop_ = false;
  std::thread thread_;
};

// Starts a job with `command` and opens its ready gate, as a page does once it listens: the job's
// id, or 0 (and a test failure) when the command refused.
inline std::uint64_t start_job(const HostProcess& host, const std::string& command,
                               const std::string& args) {
  const auto a = host.call(command, args);
  EXPECT_EQ(a.status, 200) << command << " " << args << ": " << a.body;
  if (a.status != 200) return 0;
  host.call("job_ready", R"({"id":)" + a.body + "}");
  return json::parse(a.body).get<std::uint64_t>();
}

// Answers the question job `id` asked (a conflict answer such as {"kind":"skip"}).
inline HostProcess::Answer answer_job(const HostProcess& host, std::uint64_t id,
                                      const json& answer) {
  return host.call("job_answer",
                   R"({"id":)" + std::to_string(id) + R"(,"answer":)" + to_json_text(answer) + "}");
}

}  // namespace tw::testing
