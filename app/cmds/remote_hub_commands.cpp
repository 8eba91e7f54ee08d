// The remote hub's commands on saved connections: `remotes_list`, `remotes_save`,
// `remotes_delete`, `remotes_test`, `remotes_url`, `remote_status`, `remote_reconnect`,
// `remote_session_auth` and `hostkey_label`. Secrets arrive as arguments and go to the desktop's
// credential store or this run's memory only; no answer carries one.
#include <fmt/format.h>

#include "app/cmds/remote_commands.h"
#include "app/state/backends.h"
#include "app/state/remote_hub.h"
#include "base/io_kind.h"
#include "contract/remote_commands.h"
#include "core/dav/backend.h"
#include "core/fs/location.h"
#include "core/fs/place.h"
#include "core/ftp/backend.h"
#include "core/ftp/login.h"
#include "core/remotes/logins.h"
#include "core/sftp/known_hosts.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

inline constexpr std::string_view kUnknownConnectionText = "找不到這筆連線(可能已被刪除)";
inline constexpr std::string_view kNotRemoteText = "不是遠端位置";

// Fails when the call has no application context. Handlers that begin with this lookup can use
// `call.context->states` afterwards without a null test of their own.
Result<remotes::RemotesPtr> hub_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return remote_hub(call.context->states);
}

// Both conditions are tested before the dereference: a place that isn't remote, or a remote one
// without a server key, gives "invalid-input" instead of reading an empty value.
Result<vpath::RemoteKey> key_of_path(const fs::Place& place) {
  if (place.kind() != fs::LocationKind::Remote || !place.server_key())
    return fail(std::string(kNotRemoteText), "invalid-input");
  return *place.server_key();
}

// Asked without reading the secret, so listing connections never makes the desktop ask for the
// keyring's password.
bool has_secret(remotes::Remotes& hub, const std::string& id) {
  // A failed lookup counts as "no secret", so an unreachable credential store doesn't make listing
  // or status fail; it shows up as `has_secret` false.
  auto got = hub.secrets->has(id);
  return got && *got;
}

// Builds the row the page gets from a saved profile. The secret itself is not part of it, just the
// flag, which is asked from the credential store anew on every call and so reflects a secret
// stored or removed a moment earlier.
RemoteListEntry list_entry(remotes::Remotes& hub, const remotes::RemoteProfile& p) {
  return RemoteListEntry{.id = p.id,
                         .name = p.name,
                         .proto = p.proto,
                         .host = p.host,
                         .port = p.port,
                         .user = p.user,
                         .auth = p.auth,
                         .key_path = p.key_path,
                         .start_dir = p.start_dir,
                         .color = p.color,
                         .env = p.env,
                         .allow_plain = p.allow_plain,
                         .encoding = p.encoding,
                         .cert_pin = p.cert_pin,
                         .code_login = p.code_login,
                         .has_secret = has_secret(hub, p.id)};
}

// Looks up a connection that must exist. The credential entry is derived first for its error
// alone, so an id it refuses stops here before the settings are searched; an accepted id with no
// profile ends as "not-found".
Result<remotes::RemoteProfile> saved_by_id(remotes::Remotes& hub, std::string_view id) {
  TW_TRY(platform::remote_secret_entry(id));
  auto found = TW_TRY(remotes::remotes_find_by_id(*hub.settings, id));
  if (!found) return fail(std::string(kUnknownConnectionText), "not-found");
  return std::move(*found);
}

// Puts the secret argument into the credential store: none keeps what is stored, "" deletes it.
Result<void> store_secret(remotes::Remotes& hub, const std::string& id,
                          const std::optional<std::string>& secret) {
  // Three cases: nullopt returns success without touching the store, "" removes the entry, and
  // "abc" is written under the id. Callers must keep nullopt and "" apart, since merging them
  // would delete secrets nobody meant to change.
  if (!secret) return {};
  if (secret->empty()) return hub.secrets->remove(id);
  return hub.secrets->set(id, SecretText(*secret));
}

Result<std::vector<RemoteListEntry>> remotes_list(Call& call, const cmd::RemotesList::Args&) {
  auto hub = TW_TRY(hub_of(call));
  std::vector<RemoteListEntry> out;
  for (const auto& p : TW_TRY(remotes::remotes_list(*hub->settings)))
    out.push_back(list_entry(*hub, p));
  return out;
}

// Creates or updates a connection. The profile that `check_profile` returns is the one used from
// here on, not the raw JSON, and the answer is built after both stores were written.
Result<RemoteListEntry> remotes_save(Call& call, const cmd::RemotesSave::Args& args) {
  const auto& secret = args.secret;
  auto hub = TW_TRY(hub_of(call));
  remotes::RemoteProfile profile =
      TW_TRY(remotes::check_profile(TW_TRY(remotes::profile_from_json(args.conn))));
  // An empty id marks a new connection. The id has to exist before the secret is stored, because
  // the secret is filed under it.
  if (profile.id.empty()) profile.id = remotes::new_connection_id();
  // Read before the store overwrites it: an edit may change the host, port or user, and the old
  // key can't be derived afterwards.
  const auto before = TW_TRY(remotes::remotes_find_by_id(*hub->settings, profile.id));
  // The secret first: when the store refuses it, nothing is saved and the page may save the
  // connection without it.
  TW_TRY(store_secret(*hub, profile.id, secret));
  TW_TRY(remotes::remotes_store(*hub->settings, profile));
  // Sessions of both the old and the new key are dropped. If host "a" was edited to "b", the first
  // call ends the session to "a" and the second one to "b", so neither goes on with outdated
  // settings. For a new connection `before` is empty and the second call alone runs.
  if (before) forget_remote_session(call.context->states, remotes::sftp_key_from_profile(*before));
  forget_remote_session(call.context->states, remotes::sftp_key_from_profile(profile));
  return list_entry(*hub, profile);
}

// Removes the profile, then its secret, then its live session. The id is checked before anything
// is changed, and a failed removal from the settings returns early with the secret still in place.
Result<std::nullptr_t> remotes_delete(Call& call, const cmd::RemotesDelete::Args& args) {
  const auto& id = args.id;
  TW_TRY(platform::remote_secret_entry(id));
  auto hub = TW_TRY(hub_of(call));
  const auto removed = TW_TRY(remotes::remotes_remove(*hub->settings, id));
  // The secret goes with it; a credential store that cannot be reached keeps nothing else of it.
  (void)hub->secrets->remove(id);
  // The session's key comes from the removed profile, so with nothing removed there is no session
  // to forget and the command still succeeds.
  if (removed)
    forget_remote_session(call.context->states, remotes::sftp_key_from_profile(*removed));
  return nullptr;
}

Result<std::string> remotes_url(Call& call, const cmd::RemotesUrl::Args& args) {
  auto hub = TW_TRY(hub_of(call));
  const auto profile = TW_TRY(saved_by_id(*hub, args.id));
  return remotes::profile_location_url(profile);
}

// Gives the text under which this connection's host key is filed, for a saved connection and
// without connecting to it.
Result<std::string> hostkey_label(Call& call, const cmd::HostkeyLabel::Args& args) {
  auto hub = TW_TRY(hub_of(call));
  const auto profile = TW_TRY(saved_by_id(*hub, args.id));
  const vpath::RemoteKey key = remotes::sftp_key_from_profile(profile);
  // The name the server's key is kept under: as the SSH configuration resolves the host.
  std::optional<std::string> config;
  if (auto service = call.context->states.get<SftpService>())
    config = (*service)->protocol->options().ssh_config_path;
  // An alias has to be resolved first: with "Host box" set to HostName box.lan and Port 2222, the
  // label is made from box.lan and 2222, not from "box". If the settings can't be resolved, the
  // profile's own host and port are used.
  auto settings = sftp::ssh_settings_for({key.host, key.user, key.port}, config);
  if (!settings) return sftp::known_hosts_host_text(key.host, key.port);
  return sftp::known_hosts_host_text(settings->host_name, settings->port);
}

// Describes a remote location without opening it. The address fields come from the path, so they
// are filled even when no saved connection matches; `saved` and `needs_auth` are set just when one
// does.
Result<RemoteStatus> remote_status(Call& call, const cmd::RemoteStatus::Args& args) {
  const vpath::RemoteKey key = TW_TRY(key_of_path(args.path));
  auto hub = TW_TRY(hub_of(call));
  const auto saved = TW_TRY(remotes::remotes_find_for_location(*hub->settings, key));
  RemoteStatus out{.proto = std::string(vpath::scheme_text(key.kind)),
                   .host = key.host,
                   .port = key.port,
                   .user = key.user.value_or(""),
                   .path = args.path.normal};
  if (saved) {
    RemoteListEntry entry = list_entry(*hub, *saved);
    // Copied out now because `entry` is moved into the answer below.
    const bool stored = entry.has_secret;
    // A location whose saved connection lacks the secret it signs in with is asked for it by
    // the page before it connects; without a saved connection the connect asks by itself.
    const bool remembered = remotes::remotes_cached_secret(*hub, key).has_value();
    // Anonymous FTP signs in with the program's own guest password.
    const bool anonymous =
        (key.kind == vpath::RemoteKind::Ftp || key.kind == vpath::RemoteKind::Ftps) &&
        ftp::is_anonymous_ftp_user(key.user);
    // A "password" connection with nothing stored or remembered gives true; once a secret is
    // stored it gives false, unless `code_login` is set, which asks even then. A secret remembered
    // in this run, or an anonymous FTP user, turns the whole expression false.
    out.needs_auth =
        !remembered && !anonymous && ((saved->auth == "password" && !stored) || saved->code_login);
    out.saved = std::move(entry);
  }
  return out;
}

Result<std::nullptr_t> remote_reconnect(Call& call, const cmd::RemoteReconnect::Args& args) {
  const vpath::RemoteKey key = TW_TRY(key_of_path(args.path));
  auto registry = backend_registry(call.context->states);
  // The disconnect must come before the open, which could otherwise be served by the connection
  // that is to be replaced.
  registry->connections().disconnect(key);
  auto resolver = registry->resolver(key.kind);
  if (!resolver) return fail(std::string(kNotRemoteText), "invalid-input");
  fs::OpContext ctx = op_context(call);
  // The opened backend is discarded: what counts is that the sign-in worked, and a failure goes
  // back to the page as the command's error.
  TW_TRY(resolver->open(key, ctx));
  return nullptr;
}

// Takes the login the page asked for, keeps it in this run's memory for the location's key, and
// with `save` also writes a profile and its secret. It doesn't connect; the next open of the
// location uses what was remembered.
Result<RemoteSessionAuthDone> remote_session_auth(Call& call,
                                                  const cmd::RemoteSessionAuth::Args& args) {
  const vpath::RemoteKey key = TW_TRY(key_of_path(args.path));
  const auto& auth = args.auth;
  const auto& secret = args.secret;
  const auto& key_path = args.key_path;
  const bool save = args.save;
  const auto& name = args.name;
  const bool allow_plain = args.allow_plain;
  auto hub = TW_TRY(hub_of(call));

  const auto saved = TW_TRY(remotes::remotes_find_for_location(*hub->settings, key));
  std::optional<remotes::RemoteProfile> profile;
  if (save) {
    remotes::RemoteProfile p;
    // An existing profile is the starting point, so fields this form doesn't carry, such as the
    // start folder, colour and encoding, survive the save.
    if (saved) p = *saved;
    if (!saved) {
      p.id = remotes::new_connection_id();
      p.proto = std::string(vpath::scheme_text(key.kind));
      p.host = key.host;
      p.port = key.port;
      p.user = key.user.value_or("");
      p.name = fmt::format("{}@{}", p.user, key.host);
    }
    // A missing or blank name leaves the saved name, or the "user@host" default made above.
    if (name && !vpath::trim_spaces(*name).empty()) p.name = *name;
    p.auth = auth;
    p.key_path = key_path;
    // This can turn the permission on but not off: a profile that already allows plain connections
    // keeps that when the argument is false.
    if (allow_plain) p.allow_plain = true;
    profile = TW_TRY(remotes::check_profile(std::move(p)));
  } else if (auth != "password" && auth != "token" && auth != "key" && auth != "agent") {
    return fail(Error("不支援的登入方式", std::string(io_kind::kInvalidInput)));
  }
  // For these two kinds an empty secret is refused before the session or the memory is touched.
  // Key and agent logins pass without one.
  const bool secret_login = auth == "password" || auth == "token";
  if (secret_login && (!secret || secret->empty()))
    return fail(Error("請輸入密碼", std::string(io_kind::kInvalidInput)));

  // A session signed in with other data is dropped, so the retry signs in with this.
  forget_remote_session(call.context->states, key);
  if (secret_login) hub->memory.remember_secret(key, SecretText(*secret));
  if (auth == "key") {
    if (!key_path || vpath::trim_spaces(*key_path).empty())
      return fail(Error("請輸入私鑰檔路徑", std::string(io_kind::kInvalidInput)));
    remotes::RunMemory::KeyLogin login{std::string(vpath::trim_spaces(*key_path)), std::nullopt};
    // An absent or empty passphrase stays nullopt, which is the normal case for an unencrypted
    // key.
    if (secret && !secret->empty()) login.passphrase = SecretText(*secret);
    hub->memory.remember_key(key, std::move(login));
  }
  if (allow_plain) hub->memory.allow_plain(key);
  // Without `save` the login ends with this run, and the empty name tells the page that nothing
  // was stored.
  if (!profile) return RemoteSessionAuthDone{std::nullopt};

  // As in `remotes_save`, the secret goes first, so a refusal by the credential store leaves the
  // settings unwritten. A key login with "" removes a stored passphrase, while an absent one
  // leaves it alone.
  TW_TRY(store_secret(*hub, profile->id, secret ? secret : std::optional<std::string>()));
  TW_TRY(remotes::remotes_store(*hub->settings, *profile));
  return RemoteSessionAuthDone{profile->name};
}

// --- the connection test ---------------------------------------------------------------------

// Signs the test's connection in with what the form holds: the typed secret, else the one stored
// for the connection being edited. Nobody is asked for a password.
class TestSecretProvider final : public sftp::CredentialSource {
 public:
  TestSecretProvider(remotes::RemoteProfile profile, std::optional<SecretText> secret)
      : profile_(std::move(profile)), secret_(std::move(secret)) {}
  // Offers at most one candidate, chosen by the profile's `auth`; the key, SSH settings and
  // context are ignored, as the provider serves a single test connection.
  Result<std::vector<sftp::SignInCandidate>> resolve(const vpath::RemoteKey&,
                                                     const sftp::SshSettings&,
                                                     fs::OpContext&) override {
    using C = sftp::SignInCandidate;
    C c;
    if (profile_.auth == "key") {
      c.kind = C::Kind::KeyFile;
      c.path = profile_.key_path.value_or("");
      if (secret_ && !secret_->empty()) c.passphrase = *secret_;
    } else if (profile_.auth == "agent") {
      c.kind = C::Kind::Agent;
    } else {
      // Reached for every `auth` other than "key" and "agent". With no secret the list is empty,
      // so no blank password is tried.
      if (!secret_ || secret_->empty()) return std::vector<C>();
      c.kind = C::Kind::Password;
      c.password = *secret_;
    }
    return std::vector<C>{std::move(c)};
  }

 private:
  remotes::RemoteProfile profile_;
  std::optional<SecretText> secret_;
};

// A resolver of the test's own: a one-off protocol over a pool of the test's own, so nothing of
// it stays in the program's pools.
Result<fs::BackendResolverPtr> test_resolver(const Call& call,
                                             const remotes::RemoteProfile& profile,
                                             const std::optional<SecretText>& secret) {
  // The kind is read from the same derived key that `remotes_test` registers and opens, so the
  // resolver built here matches it. `call.context` is used untested, which relies on the caller
  // having gone through `hub_of`.
  const vpath::RemoteKind kind = remotes::sftp_key_from_profile(profile).kind;
  switch (kind) {
    case vpath::RemoteKind::Sftp: {
      auto service = TW_TRY(call.context->states.get<SftpService>());
      // A copy of the running service's options: host key handling and the SSH configuration stay
      // as in normal use, and replacing the credentials here doesn't affect the program's own
      // connections.
      sftp::SshClientOptions options = service->protocol->options();
      options.credentials = std::make_shared<TestSecretProvider>(profile, secret);
      return sftp::sftp_resolver(std::make_shared<sftp::SftpProtocol>(std::move(options)));
    }
    case vpath::RemoteKind::Ftp:
    case vpath::RemoteKind::Ftps: {
      ftp::FtpProtocolOptions options;
      const bool plain = profile.allow_plain;
      const auto pin = profile.cert_pin;
      const auto encoding = profile.encoding;
      // The callbacks capture copies because the resolver calls them after this function has
      // returned. They ignore the key they are given, since this resolver serves one profile.
      options.allow_plain = [plain](const vpath::RemoteKey&) { return plain; };
      options.cert_pin = [pin](const vpath::RemoteKey&) { return pin; };
      options.name_encoding = [encoding](const vpath::RemoteKey&) -> std::optional<std::string> {
        // An empty encoding in the profile means none was chosen, which the options express as
        // nullopt, not as an empty name.
        if (encoding.empty()) return std::nullopt;
        return encoding;
      };
      options.known_password = [secret](const vpath::RemoteKey&) { return secret; };
      return ftp::make_ftp_resolver(std::move(options));
    }
    case vpath::RemoteKind::Dav:
    case vpath::RemoteKind::Davs: {
      dav::DavProtocol::Options options;
      const bool plain = profile.allow_plain;
      const auto pin = profile.cert_pin;
      const bool token = profile.auth == "token";
      options.allow_plain = [plain](const vpath::RemoteKey&) { return plain; };
      options.cert_pin = [pin](const vpath::RemoteKey&) { return pin; };
      options.known_login =
          [secret,
           token](const vpath::RemoteKey&) -> std::optional<dav::DavProtocol::Options::KnownLogin> {
        // Without a secret no login is offered at all. Otherwise `token` tells whether the secret
        // is a token or a password.
        if (!secret) return std::nullopt;
        return dav::DavProtocol::Options::KnownLogin{token, *secret};
      };
      return dav::make_dav_resolver(std::move(options));
    }
  }
  return fail("unknown protocol");
}

// Tests the form's connection by signing in and listing one folder, without writing to the
// settings or the credential store.
Result<RemoteTestPassed> remotes_test(Call& call, const cmd::RemotesTest::Args& args) {
  const auto& typed = args.secret;
  auto hub = TW_TRY(hub_of(call));
  const remotes::RemoteProfile profile =
      TW_TRY(remotes::check_profile(TW_TRY(remotes::profile_from_json(args.conn))));
  std::optional<SecretText> secret;
  // Typed "abc" is used as it is. An absent secret falls back to the stored one if the profile has
  // an id. A typed "" matches neither branch, so the test runs without a secret, just as saving ""
  // would leave the connection.
  if (typed && !typed->empty()) {
    secret = SecretText(*typed);
  } else if (!typed && !profile.id.empty()) {
    // Testing a saved connection without retyping its secret: the stored one.
    if (auto stored = hub->secrets->get(profile.id); stored && *stored)
      secret = std::move(**stored);
  }
  auto resolver = TW_TRY(test_resolver(call, profile, secret));
  // A registry holding just the test's resolver; the context is pointed at it below, so lookups
  // made through the context don't reach the program's registry.
  auto registry = std::make_shared<fs::BackendRegistry>();
  const vpath::RemoteKey key = remotes::sftp_key_from_profile(profile);
  registry->register_resolver(key.kind, resolver);
  fs::OpContext ctx = op_context(call);
  // Nobody is asked for a password here (the form holds it); host keys and certificates are.
  ctx.registry = registry;
  auto backend = TW_TRY(resolver->open(key, ctx));
  // A successful sign-in isn't enough, the folder has to be readable too. With no start folder "/"
  // is listed and its error is passed on unchanged; with one set, the message says that the
  // connection worked and names the folder, keeping the original error kind.
  const std::string folder = profile.start_dir.empty() ? "/" : profile.start_dir;
  if (auto listed = backend->read_dir(folder, ctx.cancel); !listed) {
    if (profile.start_dir.empty()) return fail(std::move(listed).error());
    return fail(Error(fmt::format("已連線,但起始資料夾 {} 無法開啟:{}", profile.start_dir,
                                  listed.error().message),
                      listed.error().kind));
  }
  return RemoteTestPassed{.folder = folder, .ok = true};
}

}  // namespace

// Ties each handler to its contract type, whose `Args` is what the handler receives. A new command
// needs a row here as well as its handler.
std::vector<CommandRow> remote_hub_command_rows() {
  return {typed_row<cmd::RemotesList>(remotes_list),
          typed_row<cmd::RemotesSave>(remotes_save),
          typed_row<cmd::RemotesDelete>(remotes_delete),
          typed_row<cmd::RemotesTest>(remotes_test),
          typed_row<cmd::RemotesUrl>(remotes_url),
          typed_row<cmd::RemoteStatus>(remote_status),
          typed_row<cmd::RemoteReconnect>(remote_reconnect),
          typed_row<cmd::RemoteSessionAuth>(remote_session_auth),
          typed_row<cmd::HostkeyLabel>(hostkey_label)};
}

}  // namespace tw::app
