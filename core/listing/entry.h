#pragma once
// Listing records: how a backend's item metadata becomes an `Entry`, and how entries are written
// as JSON for the pages. Listings can hold hundreds of thousands of entries, so the writers append
// to one text instead of building a JSON document first.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/fs/backend.h"
#include "core/vpath/entry.h"

namespace tw::listing {

using vpath::Entry;

// Milliseconds since 1970-01-01 UTC for a Windows file time: the distance to the epoch split
// into whole seconds and whole milliseconds, each truncated toward zero, with the distance's
// sign (1.5 ms before 1970 gives -1).
std::int64_t filetime_to_unix_ms(fs::FileTime ft);

// The extension of a file name: the text after its last '.', lower-cased with full Unicode
// rules; empty without a '.', or when the last '.' is the first or the last character.
std::string name_extension(std::string_view name);

// The entry of an item from its name and two descriptions of it: `own` is the item itself (links
// not followed), `resolved` the link's target when the item is a link whose target could be
// read, else the item itself again. The link flag, hidden and system come from the item; the
// folder flag, read-only, size (0 for a folder) and times from the resolved description. A name
// that is not valid UTF-8 gets U+FFFD in place of its bad bytes. Never fails.
Entry entry_from_stat(std::string name, const fs::ItemMeta& own, const fs::ItemMeta& resolved);

// Appends one entry as the JSON object the pages read: name, isDir, isSymlink, hidden, system,
// readonly, size, modified, created, ext, encrypted, in this order (times null when unknown).
void append_entry_json(std::string& out, const Entry& entry);
// Appends a JSON array of entries.
void append_entries_json(std::string& out, std::span<const Entry> entries);
// The length `append_entry_json` writes for `entry` when its texts need no escapes: what a
// writer reserves, so a large listing is written into one block without regrowing.
std::size_t entry_json_size(const Entry& entry);
std::string entry_json(const Entry& entry);

}  // namespace tw::listing
