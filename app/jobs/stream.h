#pragma once
// The rows a job streams to the page while it runs (search hits, folder sizes, ...), held back
// and sent in batches so that a fast walk does not flood the page with events: a stream's rows
// go out at once when 200 are waiting or when a row comes more than 150 ms after that stream's
// last batch went out; the rest waits for `flush` at the end of the job. No timer.
//
// What an event looks like stays what the page listens for: an event with an array key sends a
// batch as one event {id, <key>: [rows]}; any other event sends each row as an event of its own
// with the job's id added ({id, ...row}).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/contract/event_name.h"
#include "base/json.h"

namespace tw::app {

class StreamBatcher {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Send = std::function<void(EventName event, const json& payload)>;

  static constexpr std::size_t kBatch = 200;
  static constexpr std::chrono::milliseconds kWait{150};

  StreamBatcher(std::uint64_t id, Send send, Clock now = std::chrono::steady_clock::now);
  // Any thread may add; the events of one job leave in the order their batches were decided.
  void add(EventName event, json row);
  // Sends every waiting row.
  void flush();

 private:
  struct Pending {
    EventName event;
    std::vector<json> rows;
    std::chrono::steady_clock::time_point last;
  };
  // With `mu_` held.
  void send(Pending& p);

  const std::uint64_t id_;
  const Send send_;
  const Clock now_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::map<std::string_view, Pending> streams_;
};

}  // namespace tw::app
