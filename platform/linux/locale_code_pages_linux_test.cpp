/*
 * Runs a table of locale names through code_pages_of_locale, covering spelling variants and near
 * misses.
 */
#include <gtest/gtest.h>

#include "platform/locale_code_pages.h"

namespace tw::platform {
namespace {

TEST(LocaleCodePages, TraditionalChineseElseWestern) {
  // "zhx_TW" shows that "zh" must be the whole language part; "zh_CN" shows that Chinese alone is
  // not enough.
  const std::pair<std::string_view, CodePages> cases[] = {
      {"zh_TW.UTF-8", {950, 950}},  {"zh_HK", {950, 950}},        {"zh_MO.utf8", {950, 950}},
      {"zh-Hant-TW", {950, 950}},   {"zh_TW.Big5@x", {950, 950}}, {"zh_CN.UTF-8", {1252, 437}},
      {"en_US.UTF-8", {1252, 437}}, {"C", {1252, 437}},           {"", {1252, 437}},
      {"zhx_TW", {1252, 437}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(code_pages_of_locale(name), want) << name;
}

}  // namespace
}  // namespace tw::platform
