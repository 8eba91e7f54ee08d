/*
 * Runs the key readers against the secret service that SecretServiceFixture provides, to pin that
 * the suite shares entries by name. Keys go in either through secret-tool, as a foreign client, or
 * through the store itself, and come back through the readers. The tests share that service and
 * the process-wide key store, so each starts from removed entries, and the one that swaps the
 * store puts it back.
 */
#include "core/ai/config/key_entries.h"

#include <gtest/gtest.h>

#include "base/testing/process.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::ai {
namespace {

using platform::testing::SecretServiceFixture;
using P = AiProvider;

// Writes an entry the way another program of the suite (or a user with secret-tool) would.
bool store_as_other_client(const std::string& entry, const std::string& secret) {
  tw::testing::TempDir scratch;
  tw::testing::write_text(scratch / "in", secret);
  // The entry name and the file path travel as $1 and $2, with "sh" filling $0, so the shell never
  // parses them as script. The secret reaches secret-tool on standard input, unchanged by quoting.
  tw::testing::Child child(
      "/bin/sh",
      {"-c", "exec /usr/bin/secret-tool store --label=x service tarnwright user \"$1\" < \"$2\"",
       "sh", entry, scratch / "in"},
      SecretServiceFixture::shared().environment());
  const auto code = child.wait(std::chrono::seconds(30));
  return code && *code == 0;
}

// A store that cannot be reached.
class BrokenStore final : public platform::NamedSecretStore {
 public:
  Result<std::optional<SecretText>> get(std::string_view) override { return fail(Error("down")); }
  Result<void> set(std::string_view, const SecretText&) override { return fail(Error("down")); }
  Result<void> remove(std::string_view) override { return fail(Error("down")); }
};

class KeyEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SecretServiceFixture::shared().ready());
    // Removal results are dropped because an entry may simply not exist yet.
    for (P p : kAllProviders) (void)key_store()->remove(key_entry_name(p));
    (void)key_store()->remove(kPreviousGatewayKeyEntry);
  }
};

TEST_F(KeyEntries, EachProviderReadsItsOwnEntryAsOtherClientsWroteIt) {
  struct Case {
    P provider;
    std::string entry;
  } cases[] = {{P::Veldra, "veldra-user-key"},
               {P::OpenAi, "openai-api-key"},
               {P::Anthropic, "anthropic-api-key"},
               {P::DeepSeek, "deepseek-api-key"},
               {P::Enterprise, "enterprise-api-key"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(store_as_other_client(c.entry, "key-of-" + c.entry)) << c.entry;
    const auto got = read_key_entry(c.provider);
    ASSERT_TRUE(got) << c.entry;
    EXPECT_EQ(std::string(got->reveal()), "key-of-" + c.entry);
  }
  // Written after the current key: the last check would fail if both gateway entries shared one
  // slot.
  ASSERT_TRUE(store_as_other_client("veldra-user-key-previous", "old"));
  EXPECT_EQ(std::string(load_previous_gateway_key()->reveal()), "old");
  EXPECT_EQ(std::string(load_api_key()->reveal()), "key-of-veldra-user-key");
}

TEST_F(KeyEntries, BlankSecretsAreNoKeyAndOthersKeepTheirWhiteSpace) {
  auto entry = provider_key_entry(P::OpenAi);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->store->set(entry->name, SecretText(std::string(" \t\n "))));
  EXPECT_FALSE(read_key_entry(P::OpenAi));
  ASSERT_TRUE(entry->store->set(entry->name, SecretText(std::string("  sk-x \n"))));
  const auto got = read_key_entry(P::OpenAi);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->reveal()), "  sk-x \n");
  ASSERT_TRUE(entry->store->remove(entry->name));
  EXPECT_FALSE(read_key_entry(P::OpenAi));
}

TEST_F(KeyEntries, AStoreThatFailsReadsAsNoKey) {
  ASSERT_TRUE(key_store()->set("deepseek-api-key", SecretText(std::string("sk-kept"))));
  set_key_store_for_tests(std::make_shared<BrokenStore>());
  EXPECT_FALSE(read_key_entry(P::DeepSeek));
  EXPECT_FALSE(load_api_key());
  // A null store brings the desktop's back; the key stored before the swap is then readable again,
  // so the failure lost nothing.
  set_key_store_for_tests(nullptr);
  EXPECT_TRUE(read_key_entry(P::DeepSeek));
}

}  // namespace
}  // namespace tw::ai
