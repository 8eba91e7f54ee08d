#include "core/remotes/logins.h"

#include <gtest/gtest.h>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::remotes {
namespace {

using platform::testing::SecretServiceFixture;
using K = vpath::RemoteKind;

class RemoteLogins : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SecretServiceFixture::shared().ready()); }
  void save(std::string id, std::string proto, std::uint16_t port, std::string auth,
            std::function<void(RemoteProfile&)> more = {}) {
    RemoteProfile p;
    p.id = std::move(id);
    p.name = p.id;
    p.proto = std::move(proto);
    p.host = "h";
    p.port = port;
    p.user = "u";
    p.auth = std::move(auth);
    if (more) more(p);
    ASSERT_TRUE(remotes_store(*remotes_->settings, p));
  }
  std::vector<std::pair<LoginMethod::Kind, std::string>> methods(const vpath::RemoteKey& key) {
    auto got = remote_login_credentials(*remotes_, key);
    std::vector<std::pair<LoginMethod::Kind, std::string>> out;
    if (!got) {
      out.emplace_back(LoginMethod::Kind::Agent, "error: " + got.error().message);
      return out;
    }
    for (const auto& m : *got)
      out.emplace_back(m.kind, m.kind == LoginMethod::Kind::KeyFile
                                   ? m.key_path + "|" + std::string(m.secret.reveal())
                                   : std::string(m.secret.reveal()));
    return out;
  }

  tw::testing::TempDir dir_;
  RemotesPtr remotes_ =
      std::make_shared<Remotes>(std::make_shared<settings::SettingsStore>(dir_ / "settings.json"),
                                platform::desktop_secret_store());
};

TEST_F(RemoteLogins, MethodsFromProfileStoreAndRunMemory) {
  using M = LoginMethod::Kind;
  save("lp", "sftp", 22, "password");
  save("lk", "sftp", 23, "key", [](RemoteProfile& p) { p.key_path = "/keys/id"; });
  save("la", "sftp", 24, "agent");
  save("lt", "davs", 443, "token");
  auto& store = *remotes_->secrets;
  ASSERT_TRUE(store.set("lp", SecretText("pw")));
  ASSERT_TRUE(store.set("lk", SecretText("phrase")));
  ASSERT_TRUE(store.set("lt", SecretText("tok")));
  const vpath::RemoteKey unsaved{"u", "h", 2200, K::Sftp};
  remotes_->memory.remember_secret({"u", "h", 24, K::Sftp}, SecretText("typed"));
  remotes_->memory.remember_secret(unsaved, SecretText("given"));

  using V = std::vector<std::pair<M, std::string>>;
  EXPECT_EQ(methods({"u", "h", 22, K::Sftp}), (V{{M::Password, "pw"}}));
  EXPECT_EQ(methods({"u", "h", 23, K::Sftp}), (V{{M::KeyFile, "/keys/id|phrase"}}));
  EXPECT_EQ(methods({"u", "h", 24, K::Sftp}), (V{{M::Agent, ""}, {M::Password, "typed"}}));
  EXPECT_EQ(methods({"u", "h", 443, K::Davs}), (V{{M::Token, "tok"}}));
  EXPECT_EQ(methods(unsaved), (V{{M::Password, "given"}}));
  // Nothing known: the location's host in the text, as permission denied.
  auto none = remote_login_credentials(*remotes_, {"u", "h", 9, K::Ftp});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, no_login_text("h"));
  EXPECT_EQ(none.error().kind, io_kind::kPermissionDenied);
  // A saved password connection without a stored secret knows nothing either.
  ASSERT_TRUE(store.remove("lp"));
  EXPECT_FALSE(remote_login_credentials(*remotes_, {"u", "h", 22, K::Sftp}));
}

TEST_F(RemoteLogins, PlainEncodingAndPinCallbacks) {
  const std::string pin(64, 'c');
  save("pd", "dav", 80, "password", [](RemoteProfile& p) { p.allow_plain = true; });
  save("pf", "ftp", 21, "password", [](RemoteProfile& p) { p.encoding = "big5"; });
  save("ps", "ftps", 990, "password", [&](RemoteProfile& p) { p.cert_pin = pin; });
  save("px", "davs", 443, "password", [&](RemoteProfile& p) { p.cert_pin = pin; });

  EXPECT_TRUE(remote_allow_plain(*remotes_, {"u", "h", 80, K::Dav}));
  EXPECT_FALSE(remote_allow_plain(*remotes_, {"u", "h", 21, K::Ftp}));
  remotes_->memory.allow_plain({"u", "h", 21, K::Ftp});
  EXPECT_TRUE(remote_allow_plain(*remotes_, {"u", "h", 21, K::Ftp}));
  // Never for the encrypted kinds, whatever was allowed.
  remotes_->memory.allow_plain({"u", "h", 990, K::Ftps});
  EXPECT_FALSE(remote_allow_plain(*remotes_, {"u", "h", 990, K::Ftps}));

  EXPECT_EQ(remote_name_encoding(*remotes_, {"u", "h", 21, K::Ftp}), "big5");
  EXPECT_EQ(remote_name_encoding(*remotes_, {"u", "h", 80, K::Dav}), std::nullopt);
  EXPECT_EQ(remote_cert_pin(*remotes_, {"u", "h", 990, K::Ftps}), pin);
  EXPECT_EQ(remote_cert_pin(*remotes_, {"u", "h", 443, K::Davs}), pin);
  EXPECT_EQ(remote_cert_pin(*remotes_, {"u", "h", 21, K::Ftp}), std::nullopt);
  EXPECT_EQ(remote_cert_pin(*remotes_, {"x", "h", 990, K::Ftps}), std::nullopt);
}

TEST_F(RemoteLogins, SftpSourceAndCodeLogin) {
  save("sc", "sftp", 22, "password");
  ASSERT_TRUE(remotes_->secrets->set("sc", SecretText("pw")));
  const vpath::RemoteKey key{"u", "h", 22, K::Sftp};
  remotes_->memory.remember_secret(key, SecretText("code"));
  auto source = profile_credentials(remotes_);
  EXPECT_TRUE(source->asks_password());
  sftp::SshSettings settings;
  settings.identity_files = {"/id_a"};
  fs::OpContext ctx;
  auto got = source->resolve(key, settings, ctx);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_GE(got->size(), 3u);
  EXPECT_EQ((*got)[0].kind, sftp::SignInCandidate::Kind::Password);
  EXPECT_EQ((*got)[0].password.reveal(), "pw");
  EXPECT_EQ((*got)[1].password.reveal(), "code");
  EXPECT_EQ(got->back().path, "/id_a");

  // A sign-in by verification code: the remembered code is gone, the profile says so.
  source->code_login_succeeded(key);
  EXPECT_EQ(remotes_->memory.cached_secret(key), std::nullopt);
  EXPECT_TRUE((*remotes_find_by_id(*remotes_->settings, "sc"))->code_login);

  // A location without a saved connection signs in as a typed one.
  auto typed = source->resolve({"u", "other", 22, K::Sftp}, settings, ctx);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->back().path, "/id_a");
}

}  // namespace
}  // namespace tw::remotes
