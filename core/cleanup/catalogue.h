#pragma once
// The catalogue of cache and system folders the cleaning adviser knows on Linux: where the
// user's temporary files, browser caches, development tools' caches, the trash and the system's
// own caches and logs live, what each one is and what the user may safely do with it. Built anew
// for every scan from the environment; building it only reads the environment and lists a few
// folders.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cleanup/env.h"

namespace tw::cleanup {

// How an entry may be treated: `Safe` user-level temporary files or caches that programs rebuild
// (offered and pre-selected unless unusual); `Maybe` deletable, but downloaded again when next
// needed (offered, not pre-selected); `Admin` managed by the system and needing administrator
// rights (not offered; the page points to the system's tool); `Never` must not be deleted by hand
// (shown for its size only).
enum class Kind : std::uint8_t { Safe = 0, Maybe = 1, Admin = 2, Never = 3 };
std::string_view kind_name(Kind kind);

struct CacheEntry {
  std::string label;
  std::string note;
  // Folders or single files; never empty in the catalogue.
  std::vector<std::string> roots;
  std::string_view id;
  std::string_view group;
  // Items directly inside a location that changed fewer than this many days ago are left alone
  // (0: no age rule).
  std::uint64_t min_age_days = 0;
  // The tool the page names for this entry ("recycle": the trash), if any.
  std::optional<std::string_view> tool;
  Kind kind = Kind::Safe;
  // False for entries whose size is not measured.
  bool measure = true;
  // Set on "user_temp" from the known-folder guard.
  bool unusual = false;
};

// Appends the entry when `roots` is not empty; otherwise appends nothing.
void push_cache_entry(std::vector<CacheEntry>& catalogue, std::string_view id,
                      std::string_view label, std::string_view group, Kind kind,
                      std::string_view note, std::vector<std::string> roots,
                      std::uint64_t min_age_days, std::optional<std::string_view> tool);

// The cache names inside a Chromium-family profile, in the order they are listed.
inline constexpr std::string_view kChromiumCacheNames[] = {
    "Cache", "Code Cache", "GPUCache", "DawnCache", "GrShaderCache", "Service Worker/CacheStorage"};

// The cache folders of one Chromium-family browser folder: for each profile ("Default", or a name
// of at least 8 characters beginning with "Profile "), in name order, the profile joined with
// each cache name; then the folder's own "ShaderCache" and "GrShaderCache". No folder: nothing.
// Folders are listed whether they exist or not.
std::vector<std::string> add_chromium_caches(const std::optional<std::string>& user_data,
                                             std::span<const std::string_view> cache_names);

// The locations of `candidates` that exist (links followed), order kept.
std::vector<std::string> collect_present_paths(const std::vector<std::string>& candidates);

// The catalogue for the environment, in catalogue order.
std::vector<CacheEntry> known_cache_catalogue(const EnvLookup& env);

}  // namespace tw::cleanup
