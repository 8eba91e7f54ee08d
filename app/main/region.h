#pragma once
// The region flag: whether the user's region is one where the program withholds its VPN
// functions. The main page learns it at start (`__twRegionLock`); the VPN client's connect
// command refuses while it is set.

#include <optional>
#include <string>
#include <string_view>

namespace tw::app {

// What the flag is computed from; an absent value is left out.
struct RegionFacts {
  // The user's region code, where the system keeps one apart from the locale.
  std::optional<std::string> region;
  // The user's locale name ("th_TH.UTF-8", "th-TH").
  std::optional<std::string> locale;
  // The time zone's name ("Asia/Yangon").
  std::optional<std::string> time_zone;
};

// True when the region, or the locale's region subtag (the first subtag of two ASCII letters
// after "-" or "_"), is one of KH, LA, MM, PH, TH (ASCII case ignored), or when the time zone is
// Myanmar's ("Asia/Yangon", its older name "Asia/Rangoon", or the name "Myanmar Standard Time").
bool region_restricted_by(const RegionFacts& facts);

// The facts of this process: the locale from LC_ALL, LC_MESSAGES or LANG (the first one set),
// the time zone from TZ, /etc/timezone or the target of /etc/localtime. Linux keeps no region
// apart from the locale.
RegionFacts current_region_facts();

// The flag of this process, computed once on first use.
bool region_restricted();

}  // namespace tw::app
