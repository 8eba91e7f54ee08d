/*
 * Checks region_restricted_by against a table of facts and expected answers. The facts are written
 * out in each row, so the result does not depend on the locale or time zone of the machine running
 * the test.
 */
#include "app/main/region.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

TEST(RegionRestricted, ReadsTheRegionTheLocaleAndTheTimeZone) {
  struct Case {
    RegionFacts facts;
    bool want;
  };
  // One match is enough: "001" is not a listed region, yet the locale "th-TH" beside it restricts.
  // The padded " kh " matches because codes are trimmed, while "THA" fails on its length.
  const Case cases[] = {
      {{}, false},
      {{"TH", std::nullopt, std::nullopt}, true},
      {{" kh ", std::nullopt, std::nullopt}, true},
      {{"THA", std::nullopt, std::nullopt}, false},
      {{"001", "th-TH", std::nullopt}, true},
      {{std::nullopt, "th_TH.UTF-8", std::nullopt}, true},
      {{std::nullopt, "my_MM.UTF-8@calendar", std::nullopt}, true},
      {{std::nullopt, "fil_PH", std::nullopt}, true},
      {{std::nullopt, "lo-la", std::nullopt}, true},
      {{std::nullopt, "zh-Hant-TW", std::nullopt}, false},
      {{"TW", "zh_TW.UTF-8", "Asia/Taipei"}, false},
      // The first two-letter subtag decides.
      {{std::nullopt, "en-US-TH", std::nullopt}, false},
      {{std::nullopt, "th", std::nullopt}, false},
      {{std::nullopt, "C.UTF-8", std::nullopt}, false},
      {{"US", "en-US", "Myanmar Standard Time"}, true},
      {{"US", "en_US.UTF-8", "Asia/Yangon"}, true},
      {{std::nullopt, std::nullopt, " asia/rangoon\n"}, true},
      {{std::nullopt, std::nullopt, "Asia/Bangkok"}, false},
      {{std::nullopt, std::nullopt, "  "}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(region_restricted_by(c.facts), c.want)
        << c.facts.region.value_or("-") << " " << c.facts.locale.value_or("-") << " "
        << c.facts.time_zone.value_or("-");
}

}  // namespace
}  // namespace tw::app
