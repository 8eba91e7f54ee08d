/*
 * Checks the stamp in memory, from number to bytes to decimal text, and then through a real file
 * under a temporary configuration folder. The cases cover both ends of the 128-bit range and input
 * one byte too short.
 */
#include "core/ai/config/usage_stamp.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace tw::ai {
namespace {

TEST(UsageStamp, BytesAreLittleEndianAndReadBackAsDecimal) {
  // All 128 bits set, the largest stamp; its text has 39 digits.
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  struct Case {
    unsigned __int128 value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {1767052800123456789ull, "1767052800123456789"},
      {max, "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    const auto bytes = usage_stamp_bytes(c.value);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(usage_stamp_text(view), c.text);
  }
  EXPECT_EQ(usage_stamp_bytes(0x0102)[0], 0x02);
  EXPECT_EQ(usage_stamp_bytes(0x0102)[1], 0x01);
  EXPECT_EQ(usage_stamp_text(std::string(15, '\x01')), std::nullopt);
  // Only the first 16 bytes count.
  EXPECT_EQ(usage_stamp_text(std::string(16, '\0') + "tail"), "0");
}

TEST(UsageStamp, TheFileOfTheDataFolder) {
  tw::testing::TempDir config;
  // Points the data folder into the temporary directory, so the user's own stamp is not touched;
  // it must be set before the first read.
  tw::testing::ScopedEnv home("XDG_CONFIG_HOME", config.path().c_str());
  EXPECT_EQ(read_usage_stamp(), std::nullopt);  // no data folder yet
  write_usage_stamp(42);
  const std::string file = config / "tarnwright/ai-usage.stamp";
  EXPECT_EQ(tw::testing::read_text(file).size(), 16u);
  EXPECT_EQ(read_usage_stamp(), "42");
  tw::testing::write_text(file, "short");
  EXPECT_EQ(read_usage_stamp(), std::nullopt);
}

}  // namespace
}  // namespace tw::ai
