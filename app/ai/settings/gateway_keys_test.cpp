/*
 * Tests the time parser and the key forms on tables of inputs, then key saving against the key
 * store of a shared secret service fixture. The saving tests point XDG_CONFIG_HOME at a temporary
 * folder, so the time file can be checked and removed freely.
 */
#include "app/ai/settings/gateway_keys.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/ai/config/key_entries.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::app {
namespace {

using ai::AiProvider;

// The two twenty-digit cases lie on either side of the overflow check. "++1" fails because only
// one sign is removed and the second is then no digit.
TEST(TopupAt, OnlyAnUnsignedDecimalNumberCounts) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"1767052800", 1767052800},
      {"+1767052800\n", 1767052800},
      {"  42 ", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_topup_at(text), value) << text;
}

TEST(GatewayKeyForm, LengthPrefixAndCharacters) {
  // Six prefix characters and seven more make 13, one too few; adding "b" makes 14. At the upper
  // end 6 + 200 is 206 and passes, while 207 does not.
  const std::string body13 = "vdr-u-" + std::string(7, 'a');
  const std::pair<std::string, bool> cases[] = {
      {body13, false},
      {body13 + "b", true},
      {"vdr-u-" + std::string(200, 'x'), true},
      {"vdr-u-" + std::string(201, 'x'), false},
      {"vdr-u-abc_def-GHI9", true},
      {"vdr-u-abc def-GHI9", false},
      {"VDR-U-abcdefghijkl", false},
      {"vdr-p-abcdefghijkl", false},
  };
  for (const auto& [key, ok] : cases) EXPECT_EQ(gateway_key_form_ok(key), ok) << key;
  EXPECT_TRUE(partner_key_form_ok("vdr-p-abcdefghijkl"));
  EXPECT_FALSE(partner_key_form_ok("vdr-u-abcdefghijkl"));
}

class GatewayKeys : public ::testing::Test {
 protected:
  // The fixture is shared, so keys from an earlier test could still be there. The results are
  // ignored because there may be nothing to remove.
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SecretServiceFixture::shared().ready());
    (void)ai::key_store()->remove(ai::kGatewayKeyEntry);
    (void)ai::key_store()->remove(ai::kPreviousGatewayKeyEntry);
  }
  static std::string held(std::optional<SecretText> key) {
    return key ? std::string(key->reveal()) : std::string("(none)");
  }
  std::string topup_file() const { return config / "tarnwright/topup_at.txt"; }
  // Must stay declared before `home`: members are built in this order, and `home` needs the
  // folder's path.
  tw::testing::TempDir config;
  tw::testing::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
};

TEST_F(GatewayKeys, AnAutomaticSaveNeverReplacesADifferentKey) {
  ASSERT_TRUE(store_gateway_key("vdr-u-first-key-1", true));
  EXPECT_FALSE(std::filesystem::exists(topup_file()));  // automatic: no top-up time
  // The refusal comes before either entry is written, so the first key stays in use and no
  // previous key appears.
  const auto kept = store_gateway_key("vdr-u-other-key-2", true);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, kKeepExisting);
  EXPECT_EQ(held(ai::load_api_key()), "vdr-u-first-key-1");
  EXPECT_EQ(held(ai::load_previous_gateway_key()), "(none)");
  // The same key again is no replacement.
  EXPECT_TRUE(store_gateway_key("vdr-u-first-key-1", true));
}

TEST_F(GatewayKeys, ADifferentKeyPushesTheOldOneAsideTheSameKeyDoesNot) {
  ASSERT_TRUE(store_gateway_key("vdr-u-first-key-1", false));
  ASSERT_TRUE(std::filesystem::exists(topup_file()));
  EXPECT_TRUE(parse_topup_at(tw::testing::read_text(topup_file())));
  ASSERT_TRUE(store_gateway_key("vdr-u-second-key2", false));
  EXPECT_EQ(held(ai::load_api_key()), "vdr-u-second-key2");
  EXPECT_EQ(held(ai::load_previous_gateway_key()), "vdr-u-first-key-1");
  // With the file removed, finding it again proves that the next save wrote it, although the key
  // did not change.
  std::filesystem::remove(topup_file());
  ASSERT_TRUE(store_gateway_key("vdr-u-second-key2", false));
  EXPECT_EQ(held(ai::load_previous_gateway_key()), "vdr-u-first-key-1");
  EXPECT_TRUE(std::filesystem::exists(topup_file()));  // rewritten by every save by hand
}

}  // namespace
}  // namespace tw::app
