#include "app/jobs/stream.h"

#include "contract/jobs.h"

namespace tw::app {

std::optional<std::string_view> stream_array_key(EventName event) {
  if (event == kSearchHitsEvent) return "hits";
  if (event == kChecksumItemsEvent) return "items";
  return std::nullopt;
}

StreamBatcher::StreamBatcher(std::uint64_t id, Send send, Clock now)
    : id_(id), send_(std::move(send)), now_(std::move(now)), start_(now_()) {}

void StreamBatcher::add(EventName event, json row) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(event.text);
  if (it == streams_.end()) it = streams_.emplace(event.text, Pending{event, {}, start_}).first;
  Pending& p = it->second;
  p.rows.push_back(std::move(row));
  if (p.rows.size() >= kBatch ||
      std::chrono::duration_cast<std::chrono::milliseconds>(now_() - p.last) > kWait)
    send(p);
}

void StreamBatcher::flush() {
  std::lock_guard lock(mu_);
  for (auto& [_, p] : streams_) send(p);
}

void StreamBatcher::send(Pending& p) {
  if (p.rows.empty()) return;
  std::vector<json> rows;
  rows.swap(p.rows);
  p.last = now_();
  if (auto key = stream_array_key(p.event)) {
    json payload = json::object();
    payload["id"] = id_;
    payload[std::string(*key)] = json(std::move(rows));
    send_(p.event, payload);
    return;
  }
  for (json& row : rows) {
    json payload = json::object();
    payload["id"] = id_;
    if (row.is_object())
      for (auto& [k, v] : row.items()) payload[k] = std::move(v);
    send_(p.event, payload);
  }
}

}  // namespace tw::app
