// The remote hub's commands on saved connections: `remotes_list`, `remotes_save`,
// `remotes_delete`, `remotes_test`, `remotes_url`, `remote_status`, `remote_reconnect`,
// `remote_session_auth` and `hostkey_label`. Secrets arrive as arguments and go to the desktop's
// credential store or this run's memory only; no answer carries one.
#include <fmt/format.h>

#include "app/cmds/remote_commands.h"
#include "app/state/backends.h"
#include "app/state/remote_hub.h"
#include "base/io_kind.h"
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

Result<remotes::RemotesPtr> hub_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return remote_hub(call.context->states);
}

Result<vpath::RemoteKey> key_of_path(const Call& call) {
  const auto place = TW_TRY(call.args().get<fs::Place>("path"));
  if (place.kind() != fs::LocationKind::Remote || !place.server_key())
    return fail(std::string(kNotRemoteText), "invalid-input");
  return *place.server_key();
}

// Asked without reading the secret, so listing connections never makes the desktop ask for the
// keyring's password.
bool has_secret(remotes::Remotes& hub, const std::string& id) {
  auto got = hub.secrets->has(id);
  return got && *got;
}

ojson list_entry(remotes::Remotes& hub, const remotes::RemoteProfile& p) {
  ojson o = remotes::profile_json(p);
  o["hasSecret"] = has_secret(hub, p.id);
  return o;
}

shell::Reply ordered(const ojson& value) { return shell::JsonText{to_json_text(value)}; }

Result<remotes::RemoteProfile> saved_by_id(remotes::Remotes& hub, std::string_view id) {
  TW_TRY(platform::remote_secret_entry(id));
  auto found = TW_TRY(remotes::remotes_find_by_id(*hub.settings, id));
  if (!found) return fail(std::string(kUnknownConnectionText), "not-found");
  return std::move(*found);
}

// Puts the secret argument into the credential store: none keeps what is stored, "" deletes it.
Result<void> store_secret(remotes::Remotes& hub, const std::string& id,
                          const std::optional<std::string>& secret) {
  if (!secret) return {};
  if (secret->empty()) return hub.secrets->remove(id);
  return hub.secrets->set(id, SecretText(*secret));
}

Result<shell::Reply> remotes_list(Call& call) {
  auto hub = TW_TRY(hub_of(call));
  ojson out = ojson::array();
  for (const auto& p : TW_TRY(remotes::remotes_list(*hub->settings)))
    out.push_back(list_entry(*hub, p));
  return ordered(out);
}

Result<shell::Reply> remotes_save(Call& call) {
  auto args = call.args();
  const json conn = TW_TRY(args.get<json>("conn"));
  const auto secret = TW_TRY(args.get_optional<std::string>("secret"));
  auto hub = TW_TRY(hub_of(call));
  remotes::RemoteProfile profile =
      TW_TRY(remotes::check_profile(TW_TRY(remotes::profile_from_json(conn))));
  if (profile.id.empty()) profile.id = remotes::new_connection_id();
  const auto before = TW_TRY(remotes::remotes_find_by_id(*hub->settings, profile.id));
  // The secret first: when the store refuses it, nothing is saved and the page may save the
  // connection without it.
  TW_TRY(store_secret(*hub, profile.id, secret));
  TW_TRY(remotes::remotes_store(*hub->settings, profile));
  if (before) forget_remote_session(call.context->states, remotes::sftp_key_from_profile(*before));
  forget_remote_session(call.context->states, remotes::sftp_key_from_profile(profile));
  return ordered(list_entry(*hub, profile));
}

Result<shell::Reply> remotes_delete(Call& call) {
  const auto id = TW_TRY(call.args().get<std::string>("id"));
  TW_TRY(platform::remote_secret_entry(id));
  auto hub = TW_TRY(hub_of(call));
  const auto removed = TW_TRY(remotes::remotes_remove(*hub->settings, id));
  // The secret goes with it; a credential store that cannot be reached keeps nothing else of it.
  (void)hub->secrets->remove(id);
  if (removed)
    forget_remote_session(call.context->states, remotes::sftp_key_from_profile(*removed));
  return json(nullptr);
}

Result<shell::Reply> remotes_url(Call& call) {
  const auto id = TW_TRY(call.args().get<std::string>("id"));
  auto hub = TW_TRY(hub_of(call));
  const auto profile = TW_TRY(saved_by_id(*hub, id));
  return json(remotes::profile_location_url(profile));
}

Result<shell::Reply> hostkey_label(Call& call) {
  const auto id = TW_TRY(call.args().get<std::string>("id"));
  auto hub = TW_TRY(hub_of(call));
  const auto profile = TW_TRY(saved_by_id(*hub, id));
  const vpath::RemoteKey key = remotes::sftp_key_from_profile(profile);
  // The name the server's key is kept under: as the SSH configuration resolves the host.
  std::optional<std::string> config;
  if (auto service = call.context->states.get<SftpService>())
    config = (*service)->protocol->options().ssh_config_path;
  auto settings = sftp::ssh_settings_for({key.host, key.user, key.port}, config);
  if (!settings) return json(sftp::known_hosts_host_text(key.host, key.port));
  return json(sftp::known_hosts_host_text(settings->host_name, settings->port));
}

Result<shell::Reply> remote_status(Call& call) {
  const vpath::RemoteKey key = TW_TRY(key_of_path(call));
  const auto place = TW_TRY(call.args().get<fs::Place>("path"));
  auto hub = TW_TRY(hub_of(call));
  const auto saved = TW_TRY(remotes::remotes_find_for_location(*hub->settings, key));
  ojson out = ojson::object();
  out["proto"] = std::string(vpath::scheme_text(key.kind));
  out["host"] = key.host;
  out["port"] = key.port;
  out["user"] = key.user.value_or("");
  out["path"] = place.normal;
  bool needs_auth = false;
  if (saved) {
    ojson entry = list_entry(*hub, *saved);
    const bool stored = entry["hasSecret"].get<bool>();
    // A location whose saved connection lacks the secret it signs in with is asked for it by
    // the page before it connects; without a saved connection the connect asks by itself.
    const bool remembered = remotes::remotes_cached_secret(*hub, key).has_value();
    // Anonymous FTP signs in with the program's own guest password.
    const bool anonymous = (key.kind == vpath::RemoteKind::Ftp ||
                            key.kind == vpath::RemoteKind::Ftps) &&
                           ftp::is_anonymous_ftp_user(key.user);
    needs_auth = !remembered && !anonymous &&
                 ((saved->auth == "password" && !stored) || saved->code_login);
    out["saved"] = std::move(entry);
  } else {
    out["saved"] = nullptr;
  }
  out["needsAuth"] = needs_auth;
  return ordered(out);
}

Result<shell::Reply> remote_reconnect(Call& call) {
  const vpath::RemoteKey key = TW_TRY(key_of_path(call));
  auto registry = backend_registry(call.context->states);
  registry->connections().disconnect(key);
  auto resolver = registry->resolver(key.kind);
  if (!resolver) return fail(std::string(kNotRemoteText), "invalid-input");
  fs::OpContext ctx = op_context(call);
  TW_TRY(resolver->open(key, ctx));
  return json(nullptr);
}

Result<shell::Reply> remote_session_auth(Call& call) {
  auto args = call.args();
  const vpath::RemoteKey key = TW_TRY(key_of_path(call));
  const auto auth = TW_TRY(args.get<std::string>("auth"));
  const auto secret = TW_TRY(args.get_optional<std::string>("secret"));
  const auto key_path = TW_TRY(args.get_optional<std::string>("keyPath"));
  const bool save = TW_TRY(args.get_or<bool>("save", false));
  const auto name = TW_TRY(args.get_optional<std::string>("name"));
  const bool allow_plain = TW_TRY(args.get_or<bool>("allowPlain", false));
  auto hub = TW_TRY(hub_of(call));

  const auto saved = TW_TRY(remotes::remotes_find_for_location(*hub->settings, key));
  std::optional<remotes::RemoteProfile> profile;
  if (save) {
    remotes::RemoteProfile p;
    if (saved) p = *saved;
    if (!saved) {
      p.id = remotes::new_connection_id();
      p.proto = std::string(vpath::scheme_text(key.kind));
      p.host = key.host;
      p.port = key.port;
      p.user = key.user.value_or("");
      p.name = fmt::format("{}@{}", p.user, key.host);
    }
    if (name && !vpath::trim_spaces(*name).empty()) p.name = *name;
    p.auth = auth;
    p.key_path = key_path;
    if (allow_plain) p.allow_plain = true;
    profile = TW_TRY(remotes::check_profile(std::move(p)));
  } else if (auth != "password" && auth != "token" && auth != "key" && auth != "agent") {
    return fail(Error("不支援的登入方式", std::string(io_kind::kInvalidInput)));
  }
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
    if (secret && !secret->empty()) login.passphrase = SecretText(*secret);
    hub->memory.remember_key(key, std::move(login));
  }
  if (allow_plain) hub->memory.allow_plain(key);
  if (!profile) return json{{"name", nullptr}};

  TW_TRY(store_secret(*hub, profile->id, secret ? secret : std::optional<std::string>()));
  TW_TRY(remotes::remotes_store(*hub->settings, *profile));
  return json{{"name", profile->name}};
}

// --- the connection test ---------------------------------------------------------------------

// Signs the test's connection in with what the form holds: the typed secret, else the one stored
// for the connection being edited. Nobody is asked for a password.
class TestSecretProvider final : public sftp::CredentialSource {
 public:
  TestSecretProvider(remotes::RemoteProfile profile, std::optional<SecretText> secret)
      : profile_(std::move(profile)), secret_(std::move(secret)) {}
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
  const vpath::RemoteKind kind = remotes::sftp_key_from_profile(profile).kind;
  switch (kind) {
    case vpath::RemoteKind::Sftp: {
      auto service = TW_TRY(call.context->states.get<SftpService>());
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
      options.allow_plain = [plain](const vpath::RemoteKey&) { return plain; };
      options.cert_pin = [pin](const vpath::RemoteKey&) { return pin; };
      options.name_encoding = [encoding](const vpath::RemoteKey&) -> std::optional<std::string> {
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
        if (!secret) return std::nullopt;
        return dav::DavProtocol::Options::KnownLogin{token, *secret};
      };
      return dav::make_dav_resolver(std::move(options));
    }
  }
  return fail("unknown protocol");
}

Result<shell::Reply> remotes_test(Call& call) {
  auto args = call.args();
  const json conn = TW_TRY(args.get<json>("conn"));
  const auto typed = TW_TRY(args.get_optional<std::string>("secret"));
  auto hub = TW_TRY(hub_of(call));
  const remotes::RemoteProfile profile =
      TW_TRY(remotes::check_profile(TW_TRY(remotes::profile_from_json(conn))));
  std::optional<SecretText> secret;
  if (typed && !typed->empty()) {
    secret = SecretText(*typed);
  } else if (!typed && !profile.id.empty()) {
    // Testing a saved connection without retyping its secret: the stored one.
    if (auto stored = hub->secrets->get(profile.id); stored && *stored)
      secret = std::move(**stored);
  }
  auto resolver = TW_TRY(test_resolver(call, profile, secret));
  auto registry = std::make_shared<fs::BackendRegistry>();
  const vpath::RemoteKey key = remotes::sftp_key_from_profile(profile);
  registry->register_resolver(key.kind, resolver);
  fs::OpContext ctx = op_context(call);
  // Nobody is asked for a password here (the form holds it); host keys and certificates are.
  ctx.registry = registry;
  auto backend = TW_TRY(resolver->open(key, ctx));
  const std::string folder = profile.start_dir.empty() ? "/" : profile.start_dir;
  if (auto listed = backend->read_dir(folder, ctx.cancel); !listed) {
    if (profile.start_dir.empty()) return fail(std::move(listed).error());
    return fail(Error(fmt::format("已連線,但起始資料夾 {} 無法開啟:{}", profile.start_dir,
                                  listed.error().message),
                      listed.error().kind));
  }
  return json{{"ok", true}, {"folder", folder}};
}

}  // namespace

std::vector<CommandRow> remote_hub_command_rows() {
  constexpr auto kB = HandlerKind::Blocking;
  return {{"remotes_list", kB, remotes_list},
          {"remotes_save", kB, remotes_save},
          {"remotes_delete", kB, remotes_delete},
          {"remotes_test", kB, remotes_test},
          {"remotes_url", kB, remotes_url},
          {"remote_status", HandlerKind::Immediate, remote_status},
          {"remote_reconnect", kB, remote_reconnect},
          {"remote_session_auth", kB, remote_session_auth},
          {"hostkey_label", kB, hostkey_label}};
}

}  // namespace tw::app
