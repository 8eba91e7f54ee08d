/*
 * Turns a remote location into a signed-in SSH connection with an SFTP session on it, for the
 * connection pool. SftpProtocol::connect collects the settings and sign-in methods and runs
 * connect_once, again after the user accepts an unknown host key, and last with a password or code
 * asked from the user. connect_once checks host keys, signs in, starts SFTP and only then writes a
 * newly accepted key. Between calls the protocol keeps working passwords, guarded by mu_, and
 * accepted keys in memory_. The resolver at the end wraps pooled connections as file backends.
 */
#include "core/sftp/ssh_client.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/io_kind.h"
#include "base/json.h"
#include "core/sftp/hostkey_broker.h"
#include "core/sftp/login_support.h"
#include "core/sftp/runtime.h"
#include "core/sftp/sftp_backend.h"
#include "core/vpath/server_facts.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::sftp {

namespace {

// Joins without a trailing separator: "a" and "b" give "a;b", and no notes give an empty text.
std::string join_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& n : notes) {
    if (!out.empty()) out.push_back(';');
    out += n;
  }
  return out;
}

// How long the server is probed for a verification-code question before the user is asked.
constexpr std::chrono::seconds kCodeProbeLimit{5};

// Asks the user for the verification code of `key` through `ctx` (a "code" question with the
// host, port and user); a dismissed question ends the connect as cancelled.
Result<std::string> ask_code(const vpath::RemoteKey& key, fs::OpContext& ctx) {
  const json answer = TW_TRY(ctx.ask("code", record_json<json>(vpath::server_facts(key))));
  if (!answer.is_string()) return fail(cancelled_error());
  return answer.get<std::string>();
}

// The key of the password map. The "u" prefix keeps a location without a user ("-") apart from one
// whose user is named "-" ("u-"), and the unit separator keeps neighbouring fields from running
// together.
std::string key_text(const vpath::RemoteKey& key) {
  return fmt::format("{}\x1f{}\x1f{}\x1f{}", key.user ? "u" + *key.user : "-", key.host, key.port,
                     int(key.kind));
}

// A regular file at `path` (a folder or a link does not count).
bool regular_file(const std::string& path) {
  auto st = platform::stat_path(path, false);
  return st && st->is_regular();
}

}  // namespace

SshClientOptions ssh_client_defaults(std::string known_hosts_path, CredentialSourcePtr credentials,
                                     HostKeyAsker hostkey_asker) {
  SshClientOptions o;
  o.known_hosts_path = std::move(known_hosts_path);
  o.credentials = std::move(credentials);
  o.hostkey_asker = std::move(hostkey_asker);
  // HOME counts only when USERPROFILE is not set; with neither, the config path keeps its default.
  std::optional<std::string> home = platform::environment_variable("USERPROFILE");
  if (!home) home = platform::environment_variable("HOME");
  if (home) o.ssh_config_path = *home + "/.ssh/config";
  // An empty variable is treated like a missing one, so no agent socket is set.
  if (auto sock = platform::environment_variable("SSH_AUTH_SOCK"); sock && !sock->empty())
    o.agent_socket = *sock;
  return o;
}

// Sends a keepalive and waits for it at most probe_limit_, counted from this call.
Result<void> SshLink::probe(const CancelToken& cancel) {
  return connection_->keepalive(SshClock::now() + probe_limit_, cancel);
}

SftpProtocol::SftpProtocol(SshClientOptions options) : options_(std::move(options)) {}

fs::ConnectionTimes SftpProtocol::times() const {
  fs::ConnectionTimes t;
  t.keepalive = options_.keepalive_interval;
  return t;
}

// Opens the "sftp" subsystem on a signed-in connection and waits for the session's greeting. The
// calling thread blocks in both steps, and `cancel` can end either.
Result<SftpSession> SftpProtocol::start_sftp(const SshConnectionPtr& connection,
                                             std::string_view label, const CancelToken& cancel) {
  auto sftp_failed = [&](std::string_view why) {
    return fail(fmt::format("{} 無法啟動 SFTP:{}", label, why), std::string(io_kind::kOther));
  };
  // The subsystem and the SFTP greeting share what is left of the connect's time limit.
  auto deadline = SshClock::now() + options_.connect_timeout;
  auto channel = connection->open_subsystem("sftp", deadline, cancel);
  if (!channel) {
    // A cancel is passed on unchanged, so callers can still tell it from an SFTP failure.
    if (is_cancelled(channel.error())) return std::unexpected(channel.error());
    return sftp_failed(channel.error().message);
  }
  auto outcome = sftp_block_on(
      sftp_session_start(sftp_byte_channel(*channel), TimeLimit::from(options_.request_timeout),
                         connection->connection_number()),
      TimeLimit::from(options_.connect_timeout), cancel);
  // Three outcomes are told apart: a session, an error from the greeting, and no reply at all,
  // which is either a cancel or the time-out.
  if (auto* session = std::get_if<SftpSession>(&outcome)) {
    session->connection = connection;
    session->code_login = connection->code_login();
    return std::move(*session);
  }
  if (auto* e = std::get_if<ClientError>(&outcome))
    return sftp_failed(e->message.empty() ? "unexpected reply" : e->message);
  if (std::get<NoReplyOutcome>(outcome).cancelled) return fail(cancelled_error());
  return fail(
      fmt::format("無法在時限內連線並登入 {}(逾時 {} 秒)", label, options_.connect_timeout.count()),
      std::string(kTimedOutKind));
}

// Gives the one lock that questions about this host share, made on first use. mu_ is held only for
// the lookup, so a question that waits for the user does not block other hosts. The lock sits
// behind a unique_ptr, so the returned reference stays good when the map changes.
HostKeyQuestionLock& SftpProtocol::question_lock(const std::string& host_text) {
  std::lock_guard lock(mu_);
  auto& slot = question_locks_[host_text];
  if (!slot) slot = std::make_unique<HostKeyQuestionLock>();
  return *slot;
}

// Builds the user's message and the error kind for a failed connect. `notes` tells why prepared
// methods were unusable and appears only in the sign-in error, ahead of the notes the connection
// itself gathered.
Error connect_error_message(const SftpConnectError& e, std::string_view label,
                            std::string_view user, const std::vector<std::string>& notes,
                            std::chrono::seconds connect_timeout) {
  using K = SftpConnectError::Kind;
  switch (e.kind) {
    case K::Connect: {
      // The I/O error's kind and OS code are kept, so callers can still react to the cause behind
      // the new text.
      Error out(fmt::format("無法連線到 {}:{}", label, e.io.message), e.io.kind);
      out.os_code = e.io.os_code;
      return out;
    }
    case K::Ssh:
      return Error(fmt::format("與 {} 的 SSH 連線失敗:{}", label, e.text),
                   std::string(io_kind::kConnectionAborted));
    case K::SignIn: {
      std::vector<std::string> all = notes;
      all.insert(all.end(), e.notes.begin(), e.notes.end());
      std::string part = all.empty() ? std::string() : "(" + join_notes(all) + ")";
      return Error(fmt::format("SSH 登入失敗:{}@{} 的密碼或金鑰不正確{}", user, label, part),
                   std::string(io_kind::kPermissionDenied));
    }
    case K::Sftp:
      return Error(fmt::format("{} 無法啟動 SFTP:{}", label, e.text), std::string(io_kind::kOther));
    case K::Cancelled:
      return cancelled_error();
    // Both leave the switch for the time-out text below. connect_once deals with HostKey itself
    // and does not pass it here.
    case K::Elapsed:
    case K::HostKey:
      break;
  }
  return Error(fmt::format("無法在時限內連線並登入 {}(逾時 {} 秒)", label, connect_timeout.count()),
               std::string(kTimedOutKind));
}

// Works in stages: methods that need no question first, then one question to the user if those
// were turned down. The Attempt carries the state of the host key from one connect_once to the
// next.
Result<std::unique_ptr<fs::RemoteLink>> SftpProtocol::connect(const vpath::RemoteKey& key,
                                                              fs::OpContext& ctx) {
  if (key.kind != vpath::RemoteKind::Sftp) return fail(std::string(kNotSftpText), "invalid-input");
  SshSettings settings =
      TW_TRY(ssh_settings_for({key.host, key.user, key.port}, options_.ssh_config_path));
  if (!options_.credentials) return fail("需要連線設定:沒有可用的登入方式", "permission-denied");
  auto candidates = TW_TRY(options_.credentials->resolve(key, settings, ctx));
  // Both are needed: a credential source that allows a password question and a caller that can put
  // it to somebody.
  const bool may_ask = options_.credentials->asks_password() && ctx.asker;
  std::optional<SecretText> remembered;
  {
    // The password is copied out, so mu_ is not held while connecting.
    std::lock_guard lock(mu_);
    if (auto it = passwords_.find(key_text(key)); it != passwords_.end()) remembered = it->second;
  }
  // With nothing to try and nobody to ask, the call fails before it contacts the server.
  if (candidates.empty() && !may_ask && !remembered)
    return fail("需要連線設定:沒有可用的登入方式", "permission-denied");

  std::vector<SignInMethod> methods;
  std::vector<std::string> notes;
  // A candidate that cannot be used adds a note instead of ending the call, so the others still
  // get their turn and the note can explain a later sign-in failure.
  for (auto& c : candidates) {
    switch (c.kind) {
      case SignInCandidate::Kind::Password:
        methods.push_back(SignInMethod::with_password(std::move(c.password)));
        break;
      case SignInCandidate::Kind::KeyFile: {
        if (!regular_file(c.path)) {
          notes.push_back(fmt::format("找不到私鑰檔:{}", c.path));
          break;
        }
        // The note depends on what was supplied: an encrypted key asks for a passphrase; any other
        // failure is blamed on the format when no passphrase was given, and on the passphrase or
        // the format when one was.
        auto k = read_private_key_file(c.path, c.passphrase);
        if (k)
          methods.push_back(SignInMethod::with_key(std::move(*k)));
        else if (k.error() == KeyFileFailure::Encrypted)
          notes.push_back(fmt::format("私鑰檔已加密,需要密語:{}", c.path));
        else if (!c.passphrase)
          notes.push_back(fmt::format("私鑰檔格式無法解讀:{}", c.path));
        else
          notes.push_back(fmt::format("私鑰密語錯誤,或私鑰檔無法解讀:{}", c.path));
        c.passphrase.reset();  // wiped as it goes
        break;
      }
      case SignInCandidate::Kind::Agent:
        methods.push_back(SignInMethod::with_agent());
        break;
      case SignInCandidate::Kind::HttpToken:
        notes.emplace_back("HTTP 權杖不能用於 SSH 登入");
        break;
    }
  }
  // A password that worked earlier goes last, after the methods from the credential source.
  if (remembered) methods.push_back(SignInMethod::with_password(*remembered));

  // An accepted unknown key connects once more; a second question in one call is not asked.
  Attempt attempt;
  // `methods` is passed as a copy, because a repeat after an accepted host key needs the full list
  // again.
  auto made = connect_once(key, settings, methods, notes, ctx, attempt);
  while (!made && attempt.ask_again)
    made = connect_once(key, settings, methods, notes, ctx, attempt);
  // Only a refused sign-in leads to a question; after a time-out or a refused host key a password
  // would not help. From here on, each failing exit withdraws the host key that waits to be saved.
  if (made || !attempt.sign_in_failed || !may_ask) {
    if (!made) withdraw_pending_save(memory_, attempt.host_key);
    return made;
  }

  // Keys and agent did not do: the user's password, asked for this location; or, when the
  // server asks for a verification code instead, the code. A code is good for one sign-in only,
  // so it is never kept for a reconnect.
  const bool wants_code =
      sftp_probe_code_login(options_, settings.host_name, settings.port, settings.user,
                            std::chrono::milliseconds(kCodeProbeLimit), ctx.cancel);
  auto answer = wants_code ? ask_code(key, ctx) : fs::ask_password(key, ctx);
  if (!answer) {
    // A dismissed question ends the call: a key the user meant to save is no longer accepted
    // either, so the next call asks about it again instead of trusting it unsaved.
    withdraw_pending_save(memory_, attempt.host_key);
    return fail(std::move(answer.error()));
  }
  SecretText secret(std::move(*answer));
  // Only the user's answer is tried now; the methods gathered above have already had their
  // attempt.
  made = connect_once(key, settings, {SignInMethod::with_password(secret)}, notes, ctx, attempt);
  if (!made) withdraw_pending_save(memory_, attempt.host_key);
  if (made && !wants_code) {
    // Reconnects made inside a backend operation cannot ask; they sign in with this.
    std::lock_guard lock(mu_);
    // Stored only after a successful sign-in, so a mistyped password is not remembered and a new
    // one replaces an outdated one.
    passwords_[key_text(key)] = std::move(secret);
  }
  return made;
}

// Makes one connection attempt. Besides the link or the error, it reports through `attempt`
// whether the sign-in was refused (connect may then ask the user) or a host key was accepted
// (connect tries again).
Result<std::unique_ptr<fs::RemoteLink>> SftpProtocol::connect_once(
    const vpath::RemoteKey& key, const SshSettings& settings, std::vector<SignInMethod> methods,
    const std::vector<std::string>& notes, fs::OpContext& ctx, Attempt& attempt) {
  // The flags describe this attempt only. attempt.host_key is left as it is, since it carries the
  // user's confirmation from the attempt before.
  attempt.ask_again = false;
  attempt.sign_in_failed = false;
  std::string label = fmt::format("{}:{}", settings.host_name, settings.port);
  std::string host_text = known_hosts_host_text(settings.host_name, settings.port);
  KnownHostKeys known = TW_TRY(known_hosts_read(options_.known_hosts_path, host_text));
  // Keys accepted but not yet written to the file count as known too; without them the repeat
  // after an accepted question would meet an unknown key again.
  for (auto& k : memory_.accepted_keys(host_text)) known.keys.push_back(std::move(k));

  SshConnectRequest req;
  // Brackets around an IPv6 address are notation, not part of it: "[::1]" becomes "::1".
  std::string_view host = settings.host_name;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  req.host = std::string(host);
  req.port = settings.port;
  req.user = settings.user;
  req.methods = std::move(methods);
  req.known_keys = std::move(known.keys);
  req.unreadable_known_lines = known.unreadable > 0;
  req.agent_socket = options_.agent_socket;
  req.request_timeout = options_.request_timeout;
  // Taken before `req` is moved away; after a host key failure the reason is read through it.
  auto check = req.host_key_check;

  auto made =
      ssh_connect_session(std::move(req), SshClock::now() + options_.connect_timeout, ctx.cancel);
  if (made) {
    // Reported before SFTP starts, so a sign-in by code is known even when the SFTP start then
    // fails.
    if ((*made)->code_login() && options_.credentials)
      options_.credentials->code_login_succeeded(key);
    SftpSession session = TW_TRY(start_sftp(*made, label, ctx.cancel));
    // The accepted key reaches the known-hosts file only once sign-in and SFTP have both worked. A
    // failed write fails the connect as well.
    TW_TRY(pending_save_write(options_.known_hosts_path, memory_, attempt.host_key));
    return std::make_unique<SshLink>(std::move(*made), std::move(session),
                                     options_.keepalive_interval * 3);
  }
  attempt.sign_in_failed = made.error().kind == SftpConnectError::Kind::SignIn;
  // Other failures need no look at the host key and become a message at once.
  if (made.error().kind != SftpConnectError::Kind::HostKey)
    return fail(
        connect_error_message(made.error(), label, settings.user, notes, options_.connect_timeout));

  // The outcome and the presented key are read under the check's lock.
  std::unique_lock lock(check->mu);
  switch (check->outcome) {
    case HostKeyOutcome::None:
      return fail(fmt::format("{} 主機金鑰檢查失敗", label), std::string(io_kind::kOther));
    case HostKeyOutcome::Certificate:
      return fail(fmt::format("{} 使用主機憑證,尚未支援", host_text),
                  std::string(io_kind::kUnsupported));
    // Neither branch asks the user: a changed key is refused. `confirmed` separates a key that
    // differs from the one just accepted, whose pending save is withdrawn, from one that
    // contradicts the earlier records.
    case HostKeyOutcome::Changed: {
      std::string fp = ssh_key_fingerprint_text(*check->presented);
      if (attempt.host_key.confirmed) {
        withdraw_pending_save(memory_, attempt.host_key);
        return fail(fmt::format("{} 的主機金鑰在確認後又改變了(新指紋 {}),可能遭到中間人攻擊,"
                                "已拒絕連線;剛才接受的金鑰沒有儲存",
                                host_text, fp),
                    std::string(io_kind::kPermissionDenied));
      }
      return fail(
          fmt::format("警告:{} 的主機金鑰已變更!伺服器目前的金鑰指紋 {}({})與已知主機記錄不符{},"
                      "可能遭到中間人攻擊,已拒絕連線。若確定伺服器更換了金鑰,請用「忘記主機金鑰」"
                      "(或從 {} 刪除該主機的舊記錄)後再連線。",
                      host_text, fp, check->presented->algorithm,
                      known.unreadable ? "(該主機的記錄有無法解讀的行)" : "",
                      options_.known_hosts_path),
          std::string(io_kind::kPermissionDenied));
    }
    case HostKeyOutcome::Unknown:
      break;
  }
  // The key is copied and the lock released first, because the question below can wait a long time
  // for the user.
  PublicKey presented = *check->presented;
  lock.unlock();
  // The configured asker comes first, then the call's own. With neither, an unknown key is
  // refused.
  HostKeyAsker asker = options_.hostkey_asker;
  if (!asker) {
    if (!ctx.asker)
      return fail(fmt::format("未信任 {} 的主機金鑰({}),已拒絕連線", host_text,
                              ssh_key_fingerprint_text(presented)),
                  std::string(io_kind::kPermissionDenied));
    // The question ends before the call returns, so the call's delegate may be lent here.
    AskDelegate* delegate = ctx.asker;
    asker = [delegate](const HostKeyQuestion& q, const CancelToken& question_end) {
      return ask_host_key(*delegate, q, question_end);
    };
  }
  HostKeyWaits waits;
  waits.hostkey_wait = options_.hostkey_wait;
  // A question that does not end in acceptance returns its error here, with ask_again still false.
  TW_TRY(host_key_question(memory_, question_lock(host_text), attempt.host_key, host_text,
                           presented, asker, ctx.cancel, waits));
  // The connection that met the unknown key has failed, so an acceptance takes a new attempt. The
  // loop in connect looks at ask_again, not at this error's text.
  attempt.ask_again = true;
  return fail(std::string("host key accepted"), std::string("retry"));
}

// --- credentials of a typed location ---------------------------------------------------------

namespace {

// Holds no secrets of its own: it offers what the environment and the SSH settings name, and lets
// connect ask for a password when that is not enough.
class DefaultCredentials final : public CredentialSource {
 public:
  bool asks_password() const override { return true; }
  Result<std::vector<SignInCandidate>> resolve(const vpath::RemoteKey& key,
                                               const SshSettings& settings,
                                               fs::OpContext& ctx) override {
    return typed_location_candidates(settings);
  }
};

}  // namespace

std::vector<SignInCandidate> typed_location_candidates(const SshSettings& settings) {
  std::vector<SignInCandidate> out;
  // With a non-empty SSH_AUTH_SOCK a default-built candidate goes ahead of the key files.
  if (auto sock = platform::environment_variable("SSH_AUTH_SOCK"); sock && !sock->empty())
    out.push_back(SignInCandidate{});
  // The files keep the order of the settings and are not checked here; connect skips a missing one
  // with a note.
  for (const auto& file : settings.identity_files) {
    SignInCandidate c;
    c.kind = SignInCandidate::Kind::KeyFile;
    c.path = file;
    out.push_back(std::move(c));
  }
  return out;
}

CredentialSourcePtr default_credentials() { return std::make_shared<DefaultCredentials>(); }

// --- slot services ---------------------------------------------------------------------------

Result<fs::ConnectionPtr> sftp_pool_slot(fs::ConnectionPool& pool, const vpath::RemoteKey& key,
                                         const fs::RemoteProtocolPtr& protocol) {
  // Checked before the pool is touched, so a location of another kind is never paired with this
  // protocol.
  if (key.kind != vpath::RemoteKind::Sftp)
    return fail(std::string(kNotSftpText), std::string(io_kind::kInvalidInput));
  return pool.connection(key, protocol);
}

bool sftp_slot_is_live(const fs::Connection& slot) {
  return slot.state() == fs::ConnectionState::Connected;
}

// Resolves the location through the SSH config as connect_once's caller does, so a host alias
// leads to the same known-hosts text that connecting uses.
Result<std::string> sftp_slot_host_text(const fs::Connection& slot,
                                        const SshClientOptions& options) {
  const vpath::RemoteKey& key = slot.key();
  const SshSettings settings =
      TW_TRY(ssh_settings_for({key.host, key.user, key.port}, options.ssh_config_path));
  return known_hosts_host_text(settings.host_name, settings.port);
}

std::vector<vpath::RemoteKey> sftp_is_connected(const fs::ConnectionPool& pool) {
  std::vector<vpath::RemoteKey> out;
  for (auto& key : pool.connected())
    if (key.kind == vpath::RemoteKind::Sftp) out.push_back(std::move(key));
  return out;
}

}  // namespace tw::sftp

// --- the resolver ----------------------------------------------------------------------------

namespace tw::sftp {

namespace {

// Opens the location's pooled connection; a failure to reach the server reaches the page
// without its details (the address, the system's reason), which go to standard error instead.
class SftpResolver final : public fs::BackendResolver {
 public:
  SftpResolver(std::shared_ptr<SftpProtocol> protocol, SftpFeatureMaker features)
      : protocol_(std::move(protocol)), features_(std::move(features)) {}
  Result<fs::FileBackendPtr> open(const vpath::RemoteKey& key, fs::OpContext& ctx) override {
    auto connection = fs::pooled_connection(key, protocol_, ctx);
    if (!connection) {
      Error e = std::move(connection.error());
      // Only the text is replaced; the error's other fields stay, so the caller can still tell the
      // kinds of failure apart.
      e.message = redact_connect_error(e.message);
      return std::unexpected(std::move(e));
    }
    return make_sftp_backend(make_sftp_slot(*connection, protocol_->options()), features_);
  }

 private:
  // Shared by the backends this resolver opens, and with it the remembered passwords and accepted
  // host keys.
  std::shared_ptr<SftpProtocol> protocol_;
  SftpFeatureMaker features_;
};

}  // namespace

fs::BackendResolverPtr sftp_resolver(std::shared_ptr<SftpProtocol> protocol,
                                     SftpFeatureMaker features) {
  return std::make_shared<SftpResolver>(std::move(protocol), std::move(features));
}

bool sftp_probe_code_login(const SshClientOptions& options, std::string_view host,
                           std::uint16_t port, const std::string& user,
                           std::chrono::milliseconds limit, const CancelToken& cancel) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  auto known = known_hosts_read(options.known_hosts_path, known_hosts_host_text(host, port));
  // Without readable known-hosts data no probe is made, and the caller goes on as if no code were
  // wanted.
  if (!known) return false;
  // Only a result of 1 counts as a code prompt; any other result gives false.
  return probe_code_prompt_session(std::string(host), port, user, known->keys,
                                   known->unreadable > 0, SshClock::now() + limit, cancel) == 1;
}

}  // namespace tw::sftp
