#include "core/remotes/logins.h"

#include <fmt/format.h>

#include "base/io_kind.h"

namespace tw::remotes {

namespace {

Result<std::optional<RemoteProfile>> profile_for(Remotes& remotes, const vpath::RemoteKey& key) {
  if (!remotes.settings) return std::optional<RemoteProfile>();
  return remotes_find_for_location(*remotes.settings, key);
}

std::optional<RemoteProfile> profile_or_none(Remotes& remotes, const vpath::RemoteKey& key) {
  auto found = profile_for(remotes, key);
  return found ? std::move(*found) : std::nullopt;
}

// The stored secret of a profile; none when none is stored or the store cannot be read.
std::optional<SecretText> stored_secret(Remotes& remotes, const RemoteProfile& profile) {
  if (!remotes.secrets) return std::nullopt;
  auto got = remotes.secrets->get(profile.id);
  if (!got) return std::nullopt;
  return std::move(*got);
}

}  // namespace

std::string no_login_text(std::string_view host) {
  return fmt::format("需要連線設定:尚未設定 {} 的登入方式(密碼、私鑰或 ssh-agent)", host);
}

Result<std::vector<LoginMethod>> remote_login_credentials(Remotes& remotes,
                                                          const vpath::RemoteKey& key) {
  const std::optional<RemoteProfile> profile = TW_TRY(profile_for(remotes, key));
  std::vector<LoginMethod> out;
  if (profile) {
    LoginMethod m;
    std::optional<SecretText> secret = stored_secret(remotes, *profile);
    if (profile->auth == "key") {
      m.kind = LoginMethod::Kind::KeyFile;
      m.key_path = profile->key_path.value_or("");
      if (secret) m.secret = std::move(*secret);
      out.push_back(std::move(m));
    } else if (profile->auth == "agent") {
      m.kind = LoginMethod::Kind::Agent;
      out.push_back(std::move(m));
    } else if (secret) {
      m.kind = profile->auth == "token" ? LoginMethod::Kind::Token : LoginMethod::Kind::Password;
      m.secret = std::move(*secret);
      out.push_back(std::move(m));
    }
  }
  if (auto remembered = remotes.memory.cached_key(key)) {
    LoginMethod m;
    m.kind = LoginMethod::Kind::KeyFile;
    m.key_path = remembered->path;
    if (remembered->passphrase) m.secret = std::move(*remembered->passphrase);
    out.push_back(std::move(m));
  }
  if (auto remembered = remotes_cached_secret(remotes, key)) {
    LoginMethod m;
    m.kind = profile && profile->auth == "token" ? LoginMethod::Kind::Token
                                                 : LoginMethod::Kind::Password;
    m.secret = std::move(*remembered);
    out.push_back(std::move(m));
  }
  if (out.empty())
    return fail(Error(no_login_text(key.host), std::string(io_kind::kPermissionDenied)));
  return out;
}

bool remote_allow_plain(Remotes& remotes, const vpath::RemoteKey& key) {
  if (key.kind != vpath::RemoteKind::Dav && key.kind != vpath::RemoteKind::Ftp) return false;
  if (remotes.memory.plain_allowed(key)) return true;
  auto found = profile_for(remotes, key);
  return found && *found && (*found)->allow_plain;
}

std::optional<std::string> remote_name_encoding(Remotes& remotes, const vpath::RemoteKey& key) {
  auto profile = profile_or_none(remotes, key);
  if (!profile || profile->encoding.empty()) return std::nullopt;
  return profile->encoding;
}

std::optional<std::string> remote_cert_pin(Remotes& remotes, const vpath::RemoteKey& key) {
  if (key.kind != vpath::RemoteKind::Davs && key.kind != vpath::RemoteKind::Ftps)
    return std::nullopt;
  auto profile = profile_or_none(remotes, key);
  if (!profile) return std::nullopt;
  return profile->cert_pin;
}

bool remote_keep_cert_pin(Remotes& remotes, const vpath::RemoteKey& key, std::string_view pin) {
  if (!remotes.settings) return false;
  auto stored = remotes_set_cert_pin(*remotes.settings, key, pin);
  return stored && *stored;
}

namespace {

class ProfileCredentials final : public sftp::CredentialSource {
 public:
  explicit ProfileCredentials(RemotesPtr remotes) : remotes_(std::move(remotes)) {}

  bool asks_password() const override { return true; }

  Result<std::vector<sftp::SignInCandidate>> resolve(const vpath::RemoteKey& key,
                                                     const sftp::SshSettings& settings,
                                                     fs::OpContext&) override {
    using C = sftp::SignInCandidate;
    std::vector<C> out;
    auto methods = remote_login_credentials(*remotes_, key);
    if (!methods && methods.error().kind != io_kind::kPermissionDenied)
      return fail(methods.error());
    bool saved = false;
    if (methods) {
      for (auto& m : *methods) {
        C c;
        switch (m.kind) {
          case LoginMethod::Kind::Password:
            c.kind = C::Kind::Password;
            c.password = std::move(m.secret);
            break;
          case LoginMethod::Kind::Token:
            c.kind = C::Kind::HttpToken;
            break;
          case LoginMethod::Kind::KeyFile:
            c.kind = C::Kind::KeyFile;
            c.path = m.key_path;
            if (!m.secret.empty()) c.passphrase = std::move(m.secret);
            saved = true;
            break;
          case LoginMethod::Kind::Agent:
            c.kind = C::Kind::Agent;
            saved = true;
            break;
        }
        out.push_back(std::move(c));
      }
    }
    if (saved) return out;
    // As a typed location: the agent when one runs and the configuration's identity files.
    for (auto& c : sftp::typed_location_candidates(settings)) out.push_back(std::move(c));
    return out;
  }

  void code_login_succeeded(const vpath::RemoteKey& key) override {
    // A verification code is good once: what was remembered for it is dropped, and the saved
    // connection notes that its server asks for codes.
    remotes_->memory.forget_secret(key);
    if (!remotes_->settings) return;
    auto found = remotes_find_for_location(*remotes_->settings, key);
    if (!found || !*found || (*found)->code_login) return;
    RemoteProfile updated = **found;
    updated.code_login = true;
    (void)remotes_store(*remotes_->settings, updated);
  }

 private:
  RemotesPtr remotes_;
};

}  // namespace

sftp::CredentialSourcePtr profile_credentials(RemotesPtr remotes) {
  return std::make_shared<ProfileCredentials>(std::move(remotes));
}

}  // namespace tw::remotes
