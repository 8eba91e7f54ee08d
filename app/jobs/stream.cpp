#include "app/jobs/stream.h"

#include "base/record.h"
#include "contract/jobs.h"

namespace tw::app {

namespace {

// A batch of rows as its event declares it: the job's id and the rows (each written already).
struct SearchHitsBatch {
  std::uint64_t id = 0;
  std::vector<json> hits;
};
inline auto record_fields(const SearchHitsBatch*) {
  return record<SearchHitsBatch>("SearchHitsBatch", field("id", &SearchHitsBatch::id),
                                 field("hits", &SearchHitsBatch::hits));
}

struct ChecksumItemsBatch {
  std::uint64_t id = 0;
  std::vector<json> items;
};
inline auto record_fields(const ChecksumItemsBatch*) {
  return record<ChecksumItemsBatch>("ChecksumItemsBatch", field("id", &ChecksumItemsBatch::id),
                                    field("items", &ChecksumItemsBatch::items));
}

// The job's id, which every row of a one-row-per-event stream carries before its own keys.
struct StreamedRowOf {
  std::uint64_t id = 0;
};
inline auto record_fields(const StreamedRowOf*) {
  return record<StreamedRowOf>("StreamedRowOf", field("id", &StreamedRowOf::id));
}

// The one event that carries a batch of `event`'s rows; none for a stream of one event per row.
std::optional<json> batch_payload(EventName event, std::uint64_t id, std::vector<json>& rows) {
  if (event == kSearchHitsEvent) return record_json<json>(SearchHitsBatch{id, std::move(rows)});
  if (event == kChecksumItemsEvent)
    return record_json<json>(ChecksumItemsBatch{id, std::move(rows)});
  return std::nullopt;
}

}  // namespace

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
  if (auto payload = batch_payload(p.event, id_, rows)) {
    send_(p.event, *payload);
    return;
  }
  for (json& row : rows) {
    json payload = record_json<json>(StreamedRowOf{id_});
    if (row.is_object())
      for (auto& [k, v] : row.items()) payload[k] = std::move(v);
    send_(p.event, payload);
  }
}

}  // namespace tw::app
