#pragma once
// "ai-usage.stamp" in the data folder: the time of the last finished chat request to the credit
// gateway, through which the pages learn that the balance they show may have changed. Exactly 16
// bytes: nanoseconds since 1970-01-01 UTC as an unsigned 128-bit number, little-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::ai {

inline constexpr std::string_view kUsageStampFile = "ai-usage.stamp";

using UsageStampBytes = std::array<unsigned char, 16>;

UsageStampBytes usage_stamp_bytes(unsigned __int128 nanos);
// The number of the first 16 bytes in plain decimal digits (no sign, no leading zeros); none for
// fewer than 16 bytes.
std::optional<std::string> usage_stamp_text(std::string_view bytes);

// Nanoseconds since 1970 now; 0 for a clock set before 1970.
unsigned __int128 usage_stamp_now();

// Writes the stamp (created or replaced); every failure is ignored.
void write_usage_stamp(unsigned __int128 nanos);
// The stamp of the data folder as decimal text; none when it is missing, unreadable or short.
std::optional<std::string> read_usage_stamp();

}  // namespace tw::ai
