#pragma once
// One panel entry as the AI prompts describe it (name and metadata, never content), and the
// compact JSON list of entries that the selection, rename and what-is prompts send.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/record.h"

namespace tw::ai {

struct AiEntry {
  std::uint64_t id = 0;  // unique within one request, chosen by the caller
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::string> modified;  // as the caller formats it
  std::optional<bool> empty;
  std::optional<std::vector<std::string>> children;
  std::optional<std::uint64_t> children_total;
  std::optional<std::uint64_t> dir_bytes;
  std::optional<std::uint64_t> dir_files;
  std::optional<std::string> newest;
  std::optional<std::vector<std::string>> top_exts;
  std::optional<bool> partial;
};

inline auto record_fields(const AiEntry*) {
  using E = AiEntry;
  return record<E>(
      "AiEntry", field("id", &E::id), field("name", &E::name), field("isDir", &E::is_dir),
      field("size", &E::size), field("modified", &E::modified),
      field("empty", &E::empty, Absent::omit), field("children", &E::children, Absent::omit),
      field("childrenTotal", &E::children_total, Absent::omit),
      field("dirBytes", &E::dir_bytes, Absent::omit),
      field("dirFiles", &E::dir_files, Absent::omit), field("newest", &E::newest, Absent::omit),
      field("topExts", &E::top_exts, Absent::omit), field("partial", &E::partial, Absent::omit));
}

// The entries as one compact JSON array, keys in field order, `modified` null when absent and
// the other absent fields left out.
std::string entry_list_json(std::span<const AiEntry> entries);

}  // namespace tw::ai
