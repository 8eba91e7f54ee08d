/*
 * Turns search results into JSON through their record_fields lists, keeping the hits in order.
 */
#include "core/search/query.h"

namespace tw::search {

json search_hits_json(std::span<const SearchHit> hits) {
  json out = json::array();
  for (const auto& hit : hits) out.push_back(record_json<json>(hit));
  return out;
}

json search_stats_json(const SearchStats& stats) { return record_json<json>(stats); }

}  // namespace tw::search
