#pragma once
// The listing records answered through the listing's own writer (core/listing), which appends a
// folder of many entries to one text instead of building a document first.

#include <span>
#include <string>
#include <vector>

#include "app/contract/contract_support.h"
#include "core/listing/entry.h"
#include "core/listing/listing.h"

namespace tw::app {

template <>
struct ResultText<listing::ListResult> {
  static std::string write(const listing::ListResult& result) {
    return listing::list_result_json(result);
  }
};

template <>
struct ResultText<vpath::Entry> {
  static std::string write(const vpath::Entry& entry) { return listing::entry_json(entry); }
};

template <>
struct ResultText<std::vector<vpath::Entry>> {
  static std::string write(const std::vector<vpath::Entry>& entries) {
    std::string out;
    listing::append_entries_json(out, entries);
    return out;
  }
};

}  // namespace tw::app
