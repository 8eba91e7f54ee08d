#include "app/jobs/stream.h"

namespace tw::app {

std::optional<std::string_view> stream_array_key(std::string_view event) {
  if (event == "search-hits") return "hits";
  if (event == "checksum-items") return "items";
  return std::nullopt;
}

StreamBatcher::StreamBatcher(std::uint64_t id, Send send, Clock now)
    : id_(id), send_(std::move(send)), now_(std::move(now)), start_(now_()) {}

void StreamBatcher::add(std::string_view event, json row) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(event);
  if (it == streams_.end()) it = streams_.emplace(std::string(event), Pending{{}, start_}).first;
  Pending& p = it->second;
  p.rows.push_back(std::move(row));
  if (p.rows.size() >= kBatch ||
      std::chrono::duration_cast<std::chrono::milliseconds>(now_() - p.last) > kWait)
    send(it->first, p);
}

void StreamBatcher::flush() {
  std::lock_guard lock(mu_);
  for (auto& [event, p] : streams_) send(event, p);
}

void StreamBatcher::send(const std::string& event, Pending& p) {
  if (p.rows.empty()) return;
  std::vector<json> rows;
  rows.swap(p.rows);
  p.last = now_();
  if (auto key = stream_array_key(event)) {
    json payload = json::object();
    payload["id"] = id_;
    payload[std::string(*key)] = json(std::move(rows));
    send_(event, payload);
    return;
  }
  for (json& row : rows) {
    json payload = json::object();
    payload["id"] = id_;
    if (row.is_object())
      for (auto& [k, v] : row.items()) payload[k] = std::move(v);
    send_(event, payload);
  }
}

}  // namespace tw::app
