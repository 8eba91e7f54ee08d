#pragma once
// One item of a folder listing, as every backend reports it and the pages receive it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"

namespace tw::vpath {

struct Entry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;  // the item itself is a symbolic link
  bool hidden = false;
  bool system = false;
  bool readonly = false;
  std::uint64_t size = 0;                // 0 for folders
  std::optional<std::int64_t> modified;  // milliseconds since 1970-01-01 UTC
  std::optional<std::int64_t> created;
  std::string ext;  // lower case, empty for folders
  bool encrypted = false;

  bool operator==(const Entry&) const = default;
};

// The keys the pages read, in order. Listings write entries through their own writer
// (core/listing/entry.h), which keeps to these keys.
inline auto record_fields(const Entry*) {
  using E = Entry;
  return record<E>("Entry", field("name", &E::name), field("isDir", &E::is_dir),
                   field("isSymlink", &E::is_symlink), field("hidden", &E::hidden),
                   field("system", &E::system), field("readonly", &E::readonly),
                   field("size", &E::size), field("modified", &E::modified),
                   field("created", &E::created), field("ext", &E::ext),
                   field("encrypted", &E::encrypted));
}

}  // namespace tw::vpath
