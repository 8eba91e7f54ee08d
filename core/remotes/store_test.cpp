/*
 * Runs the saved-connection functions against a real settings file in a temporary folder, and
 * RunMemory on its own. The file tests write raw JSON first, call the store functions, then read
 * the file back to see what changed and what stayed. Foreign entries and an unrelated setting are
 * planted so that a careless rewrite shows. Unparsable settings must give errors and keep their
 * text.
 */
#include "core/remotes/store.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "platform/fs.h"

namespace tw::remotes {
namespace {

using tw::testing::read_text;
using tw::testing::write_text;

// GoogleTest builds a new fixture for each test, so no settings carry over. dir_ must stay
// declared before store_, because members are initialised in that order and store_ takes its path
// from dir_.
class RemotesStore : public ::testing::Test {
 protected:
  std::string file() const { return dir_ / "settings.json"; }
  // Protocol and port keep their defaults; the location lookup below finds such a profile as SFTP
  // on port 22.
  RemoteProfile profile(std::string id, std::string host) {
    RemoteProfile p;
    p.id = std::move(id);
    p.name = "n-" + p.id;
    p.host = std::move(host);
    p.user = "u";
    return p;
  }
  tw::testing::TempDir dir_;
  settings::SettingsStore store_{dir_ / "settings.json"};
};

TEST_F(RemotesStore, SaveReplaceRemoveKeepTheRestOfTheFile) {
  // An entry that is no profile and the other settings stay as they are.
  write_text(file(), R"({"theme":"dark","remotes":[{"id":"x","port":"bad"},7]})");
  // Neither planted entry reads as a profile, so the list is empty although the stored array holds
  // two elements.
  EXPECT_TRUE(remotes_list(store_)->empty());

  auto replaced = remotes_store(store_, profile("a", "one"));
  ASSERT_TRUE(replaced) << replaced.error().message;
  // No entry had this id, so the profile was appended and nothing was replaced.
  EXPECT_EQ(*replaced, std::nullopt);
  ASSERT_TRUE(remotes_store(store_, profile("b", "two")));
  RemoteProfile changed = profile("a", "three");
  changed.env = "prod";
  replaced = remotes_store(store_, changed);
  // The first test is for a successful edit, the second for an entry that was really replaced.
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ((*replaced)->host, "one");

  auto all = remotes_list(store_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], changed);  // replaced in place
  EXPECT_EQ((*all)[1].id, "b");
  const json stored = json::parse(read_text(file()));
  EXPECT_EQ(stored["theme"], "dark");
  // The planted entries keep positions 0 and 1, since new profiles go to the end.
  EXPECT_EQ(stored["remotes"][0], json::parse(R"({"id":"x","port":"bad"})"));
  EXPECT_EQ(stored["remotes"][1], 7);

  EXPECT_TRUE(remote_is_prod(store_, "a"));
  EXPECT_FALSE(remote_is_prod(store_, "b"));
  EXPECT_FALSE(remote_is_prod(store_, "none"));

  auto found = remotes_find_for_location(store_, {"u", "three", 22, vpath::RemoteKind::Sftp});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "a");
  // The host and user fit, but the kind and port do not, so no profile serves this location.
  EXPECT_EQ(*remotes_find_for_location(store_, {"u", "three", 21, vpath::RemoteKind::Ftp}),
            std::nullopt);
  EXPECT_EQ((*remotes_find_by_id(store_, "b"))->host, "two");

  auto removed = remotes_remove(store_, "a");
  ASSERT_TRUE(removed && *removed);
  EXPECT_EQ((*removed)->host, "three");
  // Removing an unknown id succeeds with none; it is not an error.
  EXPECT_EQ(*remotes_remove(store_, "a"), std::nullopt);
  EXPECT_EQ(remotes_list(store_)->size(), 1u);
  // Four entries less the removed one: the two planted ones and b.
  EXPECT_EQ(json::parse(read_text(file()))["remotes"].size(), 3u);
}

TEST_F(RemotesStore, UnreadableSettingsAreAnErrorNotAnEmptyList) {
  write_text(file(), "{not json");
  EXPECT_FALSE(remotes_list(store_));
  // Saving must fail too; starting from an empty list here would overwrite text the user may still
  // want to repair.
  EXPECT_FALSE(remotes_store(store_, profile("a", "h")));
  EXPECT_EQ(read_text(file()), "{not json");
  EXPECT_FALSE(remote_is_prod(store_, "a"));
}

// A certificate the user trusts always is pinned in the saved connection that serves the
// location, and only there; a location no saved davs or ftps connection serves keeps nothing.
TEST_F(RemotesStore, CertPinGoesToTheProfileThatServesTheLocation) {
  using K = vpath::RemoteKind;
  write_text(file(), R"({"theme":"dark","remotes":[7]})");
  // Saved in mixed case, while the location below spells the host in lower case.
  RemoteProfile ftps = profile("f", "Box.Example");
  ftps.proto = "ftps";
  ftps.port = 990;
  RemoteProfile davs = profile("d", "box.example");
  davs.proto = "davs";
  davs.port = 443;
  // A different earlier pin makes the replacement visible.
  davs.cert_pin = std::string(64, 'a');
  RemoteProfile ftp = profile("p", "box.example");
  ftp.proto = "ftp";
  ftp.port = 21;
  for (const auto& p : {ftps, davs, ftp}) ASSERT_TRUE(remotes_store(store_, p));

  const std::string pin(64, 'b');
  // 64 digits once the colon is gone, and equal to `pin` after lower-casing.
  const std::string spelled = "BB:" + std::string(62, 'B');  // canonical once normalised
  struct Case {
    const char* name;
    vpath::RemoteKey key;
    std::string pin;
    bool stored;
  };
  // The cases run in order on one file, so the pins set by the first two are still there for the
  // checks after the loop.
  const Case cases[] = {
      {"ftps profile, host in another case", {"u", "box.example", 990, K::Ftps}, pin, true},
      {"davs profile replaces its old pin", {"u", "BOX.example", 443, K::Davs}, spelled, true},
      {"another user", {"v", "box.example", 990, K::Ftps}, pin, false},
      {"another port", {"u", "box.example", 991, K::Ftps}, pin, false},
      {"no user named", {std::nullopt, "box.example", 990, K::Ftps}, pin, false},
      {"plain ftp has no certificate", {"u", "box.example", 21, K::Ftp}, pin, false},
      {"not a pin", {"u", "box.example", 990, K::Ftps}, "zz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = read_text(file());
    auto stored = remotes_set_cert_pin(store_, c.key, c.pin);
    // A refused pin is a successful result that holds false; an error is reserved for settings
    // that cannot be read or written.
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, c.stored);
    if (!c.stored) {
      // Compares the whole text, so even a reformatting of the file would show.
      EXPECT_EQ(read_text(file()), before);
    }
  }
  EXPECT_EQ((*remotes_find_by_id(store_, "f"))->cert_pin, pin);
  // This pin was given in the colon spelling, so equality shows that the canonical form is what
  // gets stored.
  EXPECT_EQ((*remotes_find_by_id(store_, "d"))->cert_pin, pin);
  EXPECT_EQ((*remotes_find_by_id(store_, "p"))->cert_pin, std::nullopt);
  // Everything else stays as stored.
  const json stored = json::parse(read_text(file()));
  EXPECT_EQ(stored["theme"], "dark");
  EXPECT_EQ(stored["remotes"][0], 7);
  EXPECT_EQ(stored["remotes"].size(), 4u);
  RemoteProfile f = ftps;
  f.cert_pin = pin;
  // Comparing the whole profile shows that nothing but the pin changed, including the mixed-case
  // host.
  EXPECT_EQ(*remotes_find_by_id(store_, "f"), f);

  // Settings that cannot be read are an error, and the file is left alone.
  write_text(file(), "{not json");
  // The kind and pin are valid, so the call gets as far as the settings. The expectation is about
  // the result being an error, not about the bool inside it.
  EXPECT_FALSE(remotes_set_cert_pin(store_, {"u", "box.example", 990, K::Ftps}, pin));
  EXPECT_EQ(read_text(file()), "{not json");
}

TEST(RunMemory, SecretsAndPlainAllowancesByLocation) {
  RunMemory memory;
  const vpath::RemoteKey a{"u", "h", 21, vpath::RemoteKind::Ftp};
  // Differs from the first location in its port alone, which is enough to share neither the secret
  // nor the allowance.
  const vpath::RemoteKey other_port{"u", "h", 2121, vpath::RemoteKind::Ftp};
  memory.remember_secret(a, SecretText("s"));
  memory.allow_plain(a);
  EXPECT_EQ(memory.cached_secret(a)->reveal(), "s");
  EXPECT_EQ(memory.cached_secret(other_port), std::nullopt);
  EXPECT_TRUE(memory.plain_allowed(a));
  EXPECT_FALSE(memory.plain_allowed(other_port));
  memory.forget_secret(a);
  EXPECT_EQ(memory.cached_secret(a), std::nullopt);
}

}  // namespace
}  // namespace tw::remotes
