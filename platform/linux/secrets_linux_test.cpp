/*
 * Checks the id rules on their own, then the connection store against a Secret Service supplied by
 * a shared fixture. The fixture's lookup and store functions act as a second client, so the tests
 * see what really reached the service and not only what the store reads back. Since the fixture is
 * shared between tests, each uses ids that the others do not depend on. The last test runs in a
 * separate process with no service to reach.
 */
#include <gtest/gtest.h>

#include "platform/linux/secret_service_testing.h"
#include "platform/secrets.h"

namespace tw::platform {
namespace {

using testing::SecretServiceFixture;

TEST(RemoteSecretEntry, IdForms) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The lengths 64 and 65 sit on both sides of the limit. "é" fails because its bytes lie outside
  // ASCII, and the last case gives its length, 3, since a plain literal would end at the null.
  const Case cases[] = {
      {"a", true},
      {"Conn_01-x", true},
      {std::string(64, 'z'), true},
      {"", false},
      {std::string(65, 'z'), false},
      {"a b", false},
      {"a/b", false},
      {"a.b", false},
      {"é", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto entry = remote_secret_entry(c.id);
    EXPECT_EQ(entry.has_value(), c.ok) << c.id;
    if (!entry) {
      EXPECT_EQ(entry.error().message, kConnectionIdFormatText);
    }
  }
  auto entry = remote_secret_entry("abc");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->label, "tarnwright/remote/abc");
  EXPECT_EQ(entry->service, "tarnwright");
  EXPECT_EQ(entry->user, "remote/abc");
}

// Expects "conn-1" to be absent at the start, so no earlier test may leave it in the shared
// keyring.
TEST(DesktopSecretStore, SetGetReplaceDelete) {
  auto& keyring = SecretServiceFixture::shared();
  ASSERT_TRUE(keyring.ready());
  auto store = desktop_secret_store();

  auto none = store->get("conn-1");
  ASSERT_TRUE(none) << none.error().message;
  // The outer result says the service answered, the inner optional that it had no such item.
  EXPECT_FALSE(none->has_value());

  EXPECT_EQ(store->has("conn-1").value(), false);
  ASSERT_TRUE(store->set("conn-1", SecretText("pa ss:wörd")));
  EXPECT_EQ(store->has("conn-1").value(), true);
  EXPECT_EQ(keyring.lookup("conn-1"), "pa ss:wörd");
  auto got = store->get("conn-1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->reveal(), "pa ss:wörd");

  // Replacing keeps one item; another id is apart.
  ASSERT_TRUE(store->set("conn-1", SecretText("second")));
  ASSERT_TRUE(store->set("conn-2", SecretText("other")));
  EXPECT_EQ(keyring.lookup("conn-1"), "second");
  EXPECT_EQ(keyring.lookup("conn-2"), "other");

  ASSERT_TRUE(store->remove("conn-1"));
  EXPECT_EQ(keyring.lookup("conn-1"), std::nullopt);
  EXPECT_EQ(store->has("conn-1").value(), false);
  EXPECT_EQ(keyring.lookup("conn-2"), "other");
  // Deleting what is not there is done, too.
  EXPECT_TRUE(store->remove("conn-1"));
  auto gone = store->get("conn-1");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(DesktopSecretStore, ReadsWhatAnotherClientStored) {
  auto& keyring = SecretServiceFixture::shared();
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(keyring.store("typed", "from-outside"));
  auto got = desktop_secret_store()->get("typed");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->reveal(), "from-outside");
}

// Needs no keyring: the id check fails before any call to the service, so each of the four methods
// must return the format text.
TEST(DesktopSecretStore, BadIdTouchesNothing) {
  auto store = desktop_secret_store();
  for (auto r : {store->get("../x").error(), store->set("a b", SecretText("s")).error(),
                 store->remove("").error(), store->has("a/b").error()})
    EXPECT_EQ(r.message, kConnectionIdFormatText);
}

TEST(DesktopSecretStore, NoStoreAnsweringIsAClearError) {
  // A bus address nobody listens at: the store's error text, never a fallback. In a fresh
  // process, since GLib keeps the first session bus it reached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sets the address before its first store call and exits with 0 only if get names the
  // Secret Service in its error and set fails as well. _Exit reports that outcome without running
  // exit handlers.
  EXPECT_EXIT(
      {
        tw::testing::TempDir dir;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "none").c_str(), 1);
        auto got = desktop_secret_store()->get("conn-1");
        const bool clear = !got && got.error().message.find("Secret Service") != std::string::npos;
        const bool refused = !desktop_secret_store()->set("conn-1", SecretText("s"));
        std::_Exit(clear && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw::platform
