#include "core/sftp/ssh_session.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include "base/base64.h"
#include "base/io_kind.h"
#include "core/sftp/login_support.h"
#include "core/sftp/ppk.h"
#include "core/sftp/ssh_agent.h"
#include "platform/fd_wait.h"
#include "platform/fs.h"
#include "platform/tcp_client.h"

namespace tw::sftp {

// --- keys and secrets ----------------------------------------------------------------------

std::string key_algorithm_name(const PublicKey& key) { return key_algorithm_family(key.algorithm); }

class PrivateKey {
 public:
  explicit PrivateKey(ssh_key key) : key_(key) {}
  ~PrivateKey() { ssh_key_free(key_); }
  ssh_key get() const { return key_; }

 private:
  ssh_key key_;
};

namespace {

int no_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

// The key file holds an encrypted key: libssh answers both "wrong passphrase" and "garbled" with
// the same error, so the file's own markers tell them apart.
bool looks_encrypted(std::string_view text) {
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  static constexpr std::string_view kOpenSsh = "-----BEGIN OPENSSH PRIVATE KEY-----";
  std::size_t at = text.find(kOpenSsh);
  if (at == std::string::npos) return false;
  std::string b64;
  // The magic and the cipher name stand in the first 48 bytes, so only the first 64 digits are
  // decoded (a key whose later text is damaged is still told apart).
  for (std::size_t i = at + kOpenSsh.size(); i < text.size() && text[i] != '-' && b64.size() < 64;
       ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) b64.push_back(text[i]);
  b64.resize(b64.size() / 4 * 4);
  auto raw = base64_decode(b64);
  // "openssh-key-v1\0", then the cipher name: "none" for a plain key.
  static constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (!raw || !raw->starts_with(kMagic)) return false;
  std::string_view cipher = std::string_view(*raw).substr(kMagic.size());
  if (cipher.size() < 4) return false;
  return cipher.substr(4, 4) != "none";
}

}  // namespace

std::expected<PrivateKeyPtr, KeyFileFailure> read_private_key_file(
    const std::string& path, const std::optional<SecretText>& passphrase) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(KeyFileFailure::Unreadable);
  auto bytes = file->read_to_end();
  if (!bytes) return std::unexpected(KeyFileFailure::Unreadable);
  SecretText text(std::move(*bytes));
  if (is_ppk_text(text.reveal())) {
    // PuTTY's own format: read into the OpenSSH one, which the library reads unencrypted.
    std::optional<std::string_view> pass;
    if (passphrase) pass = passphrase->reveal();
    auto converted = ppk_to_openssh_key(text.reveal(), pass);
    if (!converted)
      return std::unexpected(converted.error() == PpkFailure::Encrypted
                                 ? KeyFileFailure::Encrypted
                                 : KeyFileFailure::Undecodable);
    text = SecretText(std::move(*converted));
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.reveal().c_str(), nullptr, no_prompt, nullptr, &key) ==
            SSH_OK &&
        key)
      return std::make_shared<const PrivateKey>(key);
    return std::unexpected(KeyFileFailure::Undecodable);
  }
  ssh_key key = nullptr;
  const char* pass = passphrase ? passphrase->reveal().c_str() : nullptr;
  int rc = ssh_pki_import_privkey_base64(text.reveal().c_str(), pass, no_prompt, nullptr, &key);
  if (rc == SSH_OK && key) return std::make_shared<const PrivateKey>(key);
  if (!passphrase && looks_encrypted(text.reveal()))
    return std::unexpected(KeyFileFailure::Encrypted);
  return std::unexpected(KeyFileFailure::Undecodable);
}

SignInMethod SignInMethod::with_password(SecretText text) {
  SignInMethod m;
  m.kind = Kind::Password;
  m.password = std::move(text);
  return m;
}
SignInMethod SignInMethod::with_key(PrivateKeyPtr key) {
  SignInMethod m;
  m.kind = Kind::Key;
  m.key = std::move(key);
  return m;
}
SignInMethod SignInMethod::with_agent() { return SignInMethod{}; }

// --- driving the library -------------------------------------------------------------------

namespace {

using Kind = SftpConnectError::Kind;
constexpr auto kTick = std::chrono::milliseconds(20);

// What ended a wait: nothing (go on), the deadline or the cancel.
std::optional<Kind> wait_session(ssh_session s, SshClock::time_point deadline,
                                 const CancelToken& cancel) {
  if (cancel.cancelled()) return Kind::Cancelled;
  if (SshClock::now() >= deadline) return Kind::Elapsed;
  int fd = ssh_get_fd(s);
  if (fd < 0) return std::nullopt;
  bool want_write = (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0;
  switch (platform::wait_fd(fd, {.read = true, .write = want_write}, deadline, cancel)) {
    case platform::FdReady::Ready:
      return std::nullopt;
    case platform::FdReady::Cancelled:
      return Kind::Cancelled;
    case platform::FdReady::TimedOut:
      break;
  }
  return Kind::Elapsed;
}

bool session_closed(ssh_session s) {
  return !ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// Calls `step` until it answers something other than `again`, waiting for the socket between.
// The lock (when given) is held only during the calls, never during the waits.
template <class Step>
std::expected<int, Kind> drive(ssh_session s, std::mutex* mu, int again, Step step,
                               SshClock::time_point deadline, const CancelToken& cancel) {
  for (;;) {
    int rc;
    {
      std::unique_lock lock = mu ? std::unique_lock(*mu) : std::unique_lock<std::mutex>();
      rc = step();
    }
    if (rc != again) return rc;
    // A connection the server ended never answers: the library would go on saying "again".
    if (session_closed(s)) return SSH_ERROR;
    if (auto end = wait_session(s, deadline, cancel)) return std::unexpected(*end);
  }
}

struct SessionDeleter {
  void operator()(ssh_session s) const {
    if (!s) return;
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionHandle = std::unique_ptr<ssh_session_struct, SessionDeleter>;

SftpConnectError error_of(Kind kind, std::string text = {}) {
  SftpConnectError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

std::string join(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out.push_back(sep);
    out += i;
  }
  return out;
}

// The TCP connection and the handshake over it. With `preference` empty the library's default
// host-key order stands.
std::expected<SessionHandle, SftpConnectError> open_session(
    const std::string& host, std::uint16_t port, const std::string& user,
    const std::vector<std::string>& preference, bool no_delay, SshClock::time_point deadline,
    const CancelToken& cancel) {
  auto fd = platform::tcp_connect(host, port, deadline, cancel, no_delay);
  if (!fd) {
    if (is_cancelled(fd.error())) return std::unexpected(error_of(Kind::Cancelled));
    if (fd.error().is(platform::kStreamTimedOut)) return std::unexpected(error_of(Kind::Elapsed));
    SftpConnectError e = error_of(Kind::Connect);
    e.io = std::move(fd.error());
    return std::unexpected(std::move(e));
  }
  SessionHandle s(ssh_new());
  if (!s) {
    platform::close_stream(*fd);
    return std::unexpected(error_of(Kind::Ssh, "out of memory"));
  }
  int quiet = SSH_LOG_NOLOG;
  bool no = false;
  socket_t sock = *fd;
  ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &quiet);
  // The user's OpenSSH configuration is read by our own reader, never by the library.
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s.get(), SSH_OPTIONS_FD, &sock);  // the session closes it from now on
  ssh_options_set(s.get(), SSH_OPTIONS_USER, user.c_str());
  if (!preference.empty()) {
    std::string list = join(preference, ',');
    ssh_options_set(s.get(), SSH_OPTIONS_HOSTKEYS, list.c_str());
  }
  ssh_set_blocking(s.get(), 0);
  auto rc = drive(
      s.get(), nullptr, SSH_AGAIN, [&] { return ssh_connect(s.get()); }, deadline, cancel);
  if (!rc) return std::unexpected(error_of(rc.error()));
  if (*rc != SSH_OK) return std::unexpected(error_of(Kind::Ssh, ssh_get_error(s.get())));
  return s;
}

// The server's host key as presented: its key, or none for a host certificate.
struct Presented {
  bool certificate = false;
  std::optional<PublicKey> key;
};
Presented presented_key(ssh_session s) {
  Presented out;
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) return out;
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  if (type && std::string_view(type).ends_with("-cert-v01@openssh.com"))
    out.certificate = true;
  else if (auto k = public_key_of(key))
    out.key = std::move(*k);
  ssh_key_free(key);
  return out;
}

bool known(const std::vector<PublicKey>& keys, const PublicKey& k) {
  return std::any_of(keys.begin(), keys.end(), [&](const PublicKey& x) { return same_key(x, k); });
}

// The checked connection: accepts a key equal to a known one, else records what it saw.
bool accept_host_key(ssh_session s, const SshConnectRequest& req) {
  Presented p = presented_key(s);
  if (!p.certificate && p.key && known(req.known_keys, *p.key)) return true;
  std::lock_guard lock(req.host_key_check->mu);
  if (p.certificate || !p.key) {
    req.host_key_check->outcome = HostKeyOutcome::Certificate;
    req.host_key_check->presented.reset();
    return false;
  }
  req.host_key_check->outcome = (!req.known_keys.empty() || req.unreadable_known_lines)
                                    ? HostKeyOutcome::Changed
                                    : HostKeyOutcome::Unknown;
  req.host_key_check->presented = std::move(p.key);
  return false;
}

// --- sign-in -------------------------------------------------------------------------------

struct SignInState {
  ssh_session s;
  const std::string& user;
  SshClock::time_point deadline;
  const CancelToken& cancel;
  std::vector<std::string> notes;
  bool code_login = false;
};

std::expected<bool, Kind> password_method(SignInState& st, const SecretString& password) {
  auto rc = drive(
      st.s, nullptr, SSH_AUTH_AGAIN,
      [&] { return ssh_userauth_password(st.s, nullptr, password.c_str()); }, st.deadline,
      st.cancel);
  if (!rc) return std::unexpected(rc.error());
  if (*rc == SSH_AUTH_SUCCESS) return true;
  if (session_closed(st.s)) return false;  // the caller reports the closed connection
  rc = drive(
      st.s, nullptr, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(st.s, nullptr, ""); },
      st.deadline, st.cancel);
  if (!rc) return std::unexpected(rc.error());
  if (*rc != SSH_AUTH_INFO || ssh_userauth_kbdint_getnprompts(st.s) != 1) return false;
  char echo = 0;
  const char* prompt = ssh_userauth_kbdint_getprompt(st.s, 0, &echo);
  if (!prompt || echo) return false;
  bool code = is_code_prompt(prompt);
  if (ssh_userauth_kbdint_setanswer(st.s, 0, password.c_str()) < 0) return false;
  auto answer = [&] {
    return drive(
        st.s, nullptr, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(st.s, nullptr, nullptr); },
        st.deadline, st.cancel);
  };
  rc = answer();
  // A server that signs in through PAM ends the exchange with an empty request (no prompt),
  // answered with no answers; it asks nothing, so it is not a further question.
  for (int empty = 0; rc && *rc == SSH_AUTH_INFO && empty < 4; ++empty) {
    if (ssh_userauth_kbdint_getnprompts(st.s) != 0) return false;
    rc = answer();
  }
  if (!rc) return std::unexpected(rc.error());
  if (*rc != SSH_AUTH_SUCCESS) return false;
  st.code_login = code;
  return true;
}

std::expected<bool, Kind> key_method(SignInState& st, const PrivateKey& key) {
  // For an RSA key the library picks rsa-sha2-512 or -256 from the server's "server-sig-algs".
  auto rc = drive(
      st.s, nullptr, SSH_AUTH_AGAIN,
      [&] { return ssh_userauth_publickey(st.s, nullptr, key.get()); }, st.deadline, st.cancel);
  if (!rc) return std::unexpected(rc.error());
  return *rc == SSH_AUTH_SUCCESS;
}

std::expected<bool, Kind> agent_method(SignInState& st, const std::optional<std::string>& socket) {
  if (!socket || socket->empty()) {
    st.notes.emplace_back(kNoAgentNote);
    return false;
  }
  auto fd = platform::unix_connect(*socket);
  if (!fd) {
    st.notes.emplace_back(kNoAgentNote);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { platform::close_stream(fd); }
  } closer{*fd};
  auto listed = agent_request_identities(*fd, st.deadline, st.cancel);
  if (!listed) {
    if (st.cancel.cancelled()) return std::unexpected(Kind::Cancelled);
    if (SshClock::now() >= st.deadline) return std::unexpected(Kind::Elapsed);
    st.notes.emplace_back(kAgentListNote);
    return false;
  }
  if (listed->empty()) {
    st.notes.emplace_back(kAgentEmptyNote);
    return false;
  }
  // The library's agent client sees the identities in the agent's order, each as the plain key
  // it signs with (a certificate's certified key); its signing requests go to the agent as sent.
  std::vector<AgentIdentity> plain;
  for (auto& id : *listed)
    if (auto blob = agent_identity_public_key(id.blob))
      plain.push_back({std::move(*blob), id.comment});
  if (plain.empty()) return false;
  AgentFilter filter(*fd, std::move(plain));
  if (filter.client_fd() < 0 || ssh_set_agent_socket(st.s, filter.client_fd()) != SSH_OK)
    return false;
  auto rc = drive(
      st.s, nullptr, SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(st.s, nullptr); }, st.deadline,
      st.cancel);
  if (!rc) return std::unexpected(rc.error());
  return *rc == SSH_AUTH_SUCCESS;
}

std::expected<void, SftpConnectError> sign_in(SignInState& st,
                                              const std::vector<SignInMethod>& methods,
                                              const std::optional<std::string>& agent_socket) {
  for (const SignInMethod& m : methods) {
    std::expected<bool, Kind> ok = false;
    switch (m.kind) {
      case SignInMethod::Kind::Password:
        ok = password_method(st, m.password.reveal());
        break;
      case SignInMethod::Kind::Key:
        ok = m.key ? key_method(st, *m.key) : false;
        break;
      case SignInMethod::Kind::Agent:
        ok = agent_method(st, agent_socket);
        break;
    }
    if (!ok) return std::unexpected(error_of(ok.error()));
    if (session_closed(st.s))
      return std::unexpected(error_of(Kind::Ssh, std::string(kClosedDuringSignIn)));
    if (*ok) return {};
  }
  SftpConnectError e = error_of(Kind::SignIn);
  e.notes = std::move(st.notes);
  return std::unexpected(std::move(e));
}

}  // namespace

// --- the connection ------------------------------------------------------------------------

struct SshConnection::State {
  std::mutex mu;
  SessionHandle session;
  std::uint64_t number = 0;
  bool code_login = false;
  std::atomic<bool> closed{false};

  // Waits of the byte channels on this connection, served by one pump thread that takes in what
  // the server sends and wakes a wait once its channel can make progress.
  struct Waiter {
    ssh_channel channel;
    ByteChannel::Interest interest;
    std::function<void()> ready;
  };
  std::vector<Waiter> waiters;
  std::thread pump;
  bool pump_stop = false;

  ~State() {
    {
      std::lock_guard lock(mu);
      pump_stop = true;
    }
    if (pump.joinable()) {
      if (pump.get_id() == std::this_thread::get_id())
        pump.detach();
      else
        pump.join();
    }
  }

  bool check_closed() {
    if (!closed && session && session_closed(session.get())) closed = true;
    return closed;
  }

  // With `mu` held: whether a wait can be woken now.
  bool can_progress(const Waiter& w) {
    if (!session || check_closed()) return true;
    if (w.interest == ByteChannel::Interest::Read)
      return ssh_channel_poll(w.channel, 0) != 0 || ssh_channel_is_eof(w.channel) ||
             !ssh_channel_is_open(w.channel);
    return ssh_channel_window_size(w.channel) > 0 || !ssh_channel_is_open(w.channel);
  }

  void run_pump() {
    for (;;) {
      std::vector<std::function<void()>> due;
      int fd = -1;
      bool want_write = false;
      {
        std::lock_guard lock(mu);
        if (pump_stop) return;
        for (std::size_t i = 0; i < waiters.size();) {
          if (can_progress(waiters[i])) {
            due.push_back(std::move(waiters[i].ready));
            waiters.erase(waiters.begin() + std::ptrdiff_t(i));
          } else {
            ++i;
          }
        }
        if (session && !closed) {
          fd = ssh_get_fd(session.get());
          want_write = (ssh_get_poll_flags(session.get()) & SSH_WRITE_PENDING) != 0;
        }
      }
      for (auto& f : due) f();
      if (fd >= 0)
        platform::wait_stream(fd, want_write, kTick);
      else
        std::this_thread::sleep_for(kTick);
    }
  }
};

SshConnection::SshConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
SshConnection::~SshConnection() { close(); }
std::uint64_t SshConnection::connection_number() const { return state_->number; }
bool SshConnection::code_login() const { return state_->code_login; }

bool SshConnection::closed() const {
  std::unique_lock lock(state_->mu, std::try_to_lock);
  if (!lock) return state_->closed;
  return state_->check_closed();
}

void SshConnection::close() {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->session.reset();
    for (auto& w : state_->waiters) woken.push_back(std::move(w.ready));
    state_->waiters.clear();
  }
  for (auto& f : woken) f();
}

struct SshChannel::Impl {
  std::shared_ptr<SshConnection::State> conn;
  ssh_channel channel = nullptr;
  ~Impl() {
    std::lock_guard lock(conn->mu);
    // A closed connection freed its channels with the session.
    if (channel && conn->session) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
  }
};

namespace {

Error timed_out_error() {
  return Error("the server did not answer in time", std::string(io_kind::kTimedOut));
}
Error lost_error(std::string text) {
  return Error(std::move(text), std::string(io_kind::kConnectionAborted));
}

Error error_of_wait(Kind k) { return k == Kind::Cancelled ? cancelled_error() : timed_out_error(); }

// Writes what the channel's window takes now (at most 1 MiB) without waiting; 0 when the window
// is shut. Called with `conn.mu` held on an open session; a failed write marks it closed.
Result<std::size_t> write_window(SshConnection::State& conn, ssh_channel channel,
                                 std::span<const char> data) {
  ssh_session s = conn.session.get();
  std::uint32_t room = ssh_channel_window_size(channel);
  std::size_t take = std::min<std::size_t>({data.size(), room, 1u << 20});
  if (take == 0) {
    ssh_channel_poll(channel, 0);  // takes in a window adjustment that has arrived
    return std::size_t(0);
  }
  int n = ssh_channel_write(channel, data.data(), std::uint32_t(take));
  if (n == SSH_ERROR) {
    conn.closed = true;
    return fail(lost_error(ssh_get_error(s)));
  }
  ssh_blocking_flush(s, 0);
  return std::size_t(n);
}

}  // namespace

Result<std::shared_ptr<SshChannel>> SshConnection::open_subsystem(std::string_view subsystem,
                                                                  SshClock::time_point deadline,
                                                                  const CancelToken& cancel) {
  auto impl = std::make_unique<SshChannel::Impl>();
  impl->conn = state_;
  ssh_session s;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->session) return fail(lost_error("the connection is closed"));
    s = state_->session.get();
    impl->channel = ssh_channel_new(s);
    if (!impl->channel) return fail(lost_error(ssh_get_error(s)));
  }
  ssh_channel ch = impl->channel;
  auto rc = drive(
      s, &state_->mu, SSH_AGAIN, [&] { return ssh_channel_open_session(ch); }, deadline, cancel);
  if (!rc) return fail(error_of_wait(rc.error()));
  if (*rc != SSH_OK) {
    std::lock_guard lock(state_->mu);
    return fail(lost_error(ssh_get_error(s)));
  }
  std::string name(subsystem);
  rc = drive(
      s, &state_->mu, SSH_AGAIN, [&] { return ssh_channel_request_subsystem(ch, name.c_str()); },
      deadline, cancel);
  if (!rc) return fail(error_of_wait(rc.error()));
  if (*rc != SSH_OK) {
    std::lock_guard lock(state_->mu);
    return fail(lost_error(ssh_get_error(s)));
  }
  return std::make_shared<SshChannel>(std::move(impl));
}

Result<void> SshConnection::keepalive(SshClock::time_point deadline, const CancelToken& cancel) {
  ssh_session s;
  ssh_channel ch;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->session || state_->check_closed())
      return fail(lost_error("the connection is closed"));
    s = state_->session.get();
    ch = ssh_channel_new(s);
    if (!ch) return fail(lost_error(ssh_get_error(s)));
  }
  auto rc = drive(
      s, &state_->mu, SSH_AGAIN, [&] { return ssh_channel_open_session(ch); }, deadline, cancel);
  std::lock_guard lock(state_->mu);
  if (rc && *rc == SSH_OK) ssh_channel_close(ch);
  ssh_channel_free(ch);
  if (rc && *rc == SSH_OK) return {};
  if (!rc && rc.error() == Kind::Cancelled) return fail(cancelled_error());
  // No answer in time, or a broken connection: either way it is of no more use.
  state_->closed = true;
  return fail(lost_error(rc ? ssh_get_error(s) : "the server did not answer the keepalive"));
}

SshChannel::SshChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshChannel::~SshChannel() = default;

bool SshChannel::eof() const {
  std::lock_guard lock(impl_->conn->mu);
  return !impl_->conn->session || ssh_channel_is_eof(impl_->channel);
}

void SshChannel::close() {
  std::lock_guard lock(impl_->conn->mu);
  if (impl_->conn->session && impl_->channel && ssh_channel_is_open(impl_->channel)) {
    ssh_channel_send_eof(impl_->channel);
    ssh_channel_close(impl_->channel);
  }
}

Result<std::size_t> SshChannel::read_some(std::span<char> out, SshClock::time_point deadline,
                                          const CancelToken& cancel) {
  auto& conn = *impl_->conn;
  for (;;) {
    ssh_session s;
    {
      std::lock_guard lock(conn.mu);
      if (!conn.session) return fail(lost_error("the connection is closed"));
      s = conn.session.get();
      int n = ssh_channel_read_nonblocking(
          impl_->channel, out.data(), std::uint32_t(std::min<std::size_t>(out.size(), 1u << 20)),
          0);
      if (n > 0) return std::size_t(n);
      if (n == SSH_ERROR) {
        conn.closed = true;
        return fail(lost_error(ssh_get_error(s)));
      }
      if (ssh_channel_is_eof(impl_->channel) || !ssh_channel_is_open(impl_->channel)) return 0;
      if (conn.check_closed()) return fail(lost_error("the connection is closed"));
    }
    if (auto end = wait_session(s, deadline, cancel)) return fail(error_of_wait(*end));
  }
}

Result<void> SshChannel::write_all(std::span<const char> data, SshClock::time_point deadline,
                                   const CancelToken& cancel) {
  auto& conn = *impl_->conn;
  while (!data.empty()) {
    ssh_session s;
    {
      std::lock_guard lock(conn.mu);
      if (!conn.session) return fail(lost_error("the connection is closed"));
      s = conn.session.get();
      int n = ssh_channel_write(impl_->channel, data.data(),
                                std::uint32_t(std::min<std::size_t>(data.size(), 1u << 20)));
      if (n == SSH_ERROR) {
        conn.closed = true;
        return fail(lost_error(ssh_get_error(s)));
      }
      data = data.subspan(std::size_t(n));
      ssh_blocking_flush(s, 0);
      if (data.empty()) return {};
      // The peer's window is full: let the library take in its adjustments.
      ssh_channel_poll(impl_->channel, 0);
    }
    if (auto end = wait_session(s, deadline, cancel)) return fail(error_of_wait(*end));
  }
  return {};
}

std::expected<SshConnectionPtr, SftpConnectError> ssh_connect_session(SshConnectRequest request,
                                                                      SshClock::time_point deadline,
                                                                      const CancelToken& cancel) {
  std::vector<std::string> names;
  for (const auto& k : request.known_keys) names.push_back(key_algorithm_name(k));
  auto s = open_session(request.host, request.port, request.user, preferred_algorithms(names), true,
                        deadline, cancel);
  if (!s) {
    // A handshake that failed after the check recorded an outcome is the check's refusal.
    if (s.error().kind == Kind::Ssh) {
      std::lock_guard lock(request.host_key_check->mu);
      if (request.host_key_check->outcome != HostKeyOutcome::None)
        return std::unexpected(error_of(Kind::HostKey));
    }
    return std::unexpected(std::move(s.error()));
  }
  if (!accept_host_key(s->get(), request)) return std::unexpected(error_of(Kind::HostKey));

  SignInState st{s->get(), request.user, deadline, cancel, {}, false};
  auto signed_in = sign_in(st, request.methods, request.agent_socket);
  if (!signed_in) return std::unexpected(std::move(signed_in.error()));

  auto state = std::make_unique<SshConnection::State>();
  state->session = std::move(*s);
  state->number = request.connection_number;
  state->code_login = st.code_login;
  return std::make_shared<SshConnection>(std::move(state));
}

std::uint8_t probe_code_prompt_session(const std::string& host, std::uint16_t port,
                                       const std::string& user,
                                       const std::vector<PublicKey>& known_keys,
                                       bool unreadable_known_lines, SshClock::time_point deadline,
                                       const CancelToken& cancel) {
  auto ended = [](Kind k) -> std::uint8_t { return k == Kind::Elapsed ? 255 : 2; };
  auto s = open_session(host, port, user, {}, false, deadline, cancel);
  if (!s) return ended(s.error().kind);
  // A key equal to a stored one, or any plain key of a server not stored yet, lets it go on.
  Presented p = presented_key(s->get());
  if (p.certificate || !p.key) return 2;
  if (!known(known_keys, *p.key) && (!known_keys.empty() || unreadable_known_lines)) return 2;
  auto rc = drive(
      s->get(), nullptr, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s->get(), nullptr, ""); },
      deadline, cancel);
  if (!rc) return ended(rc.error());
  if (*rc == SSH_AUTH_ERROR) return 2;
  if (*rc != SSH_AUTH_INFO) return 0;
  if (ssh_userauth_kbdint_getnprompts(s->get()) != 1) return 0;
  char echo = 0;
  const char* prompt = ssh_userauth_kbdint_getprompt(s->get(), 0, &echo);
  return (prompt && !echo && std::string_view(prompt) == kVerificationCodePrompt) ? 1 : 0;
}

}  // namespace tw::sftp

// --- the SFTP layer's byte channel ---------------------------------------------------------

namespace tw::sftp {

namespace {

class SshByteChannel final : public ByteChannel {
 public:
  explicit SshByteChannel(std::shared_ptr<SshChannel> channel) : channel_(std::move(channel)) {}
  ~SshByteChannel() override { close(); }

  Result<Read> read_some(std::span<char> into) override { return channel_->read_now(into); }
  Result<std::size_t> write_some(std::span<const char> data) override {
    return channel_->write_now(data);
  }
  void when_ready(Interest interest, std::function<void()> ready) override {
    channel_->when_ready(interest, std::move(ready));
  }
  void close() override { channel_->close(); }

 private:
  std::shared_ptr<SshChannel> channel_;
};

}  // namespace

std::shared_ptr<ByteChannel> sftp_byte_channel(std::shared_ptr<SshChannel> channel) {
  return std::make_shared<SshByteChannel>(std::move(channel));
}

Result<ByteChannel::Read> SshChannel::read_now(std::span<char> into) {
  auto& conn = *impl_->conn;
  std::lock_guard lock(conn.mu);
  if (!conn.session || conn.closed) return fail(lost_error("the connection is closed"));
  int n = ssh_channel_read_nonblocking(
      impl_->channel, into.data(), std::uint32_t(std::min<std::size_t>(into.size(), 1u << 20)), 0);
  if (n == SSH_ERROR) {
    conn.closed = true;
    return fail(lost_error(ssh_get_error(conn.session.get())));
  }
  ByteChannel::Read r;
  r.bytes = std::size_t(std::max(n, 0));
  r.eof =
      r.bytes == 0 && (ssh_channel_is_eof(impl_->channel) || !ssh_channel_is_open(impl_->channel));
  if (r.bytes == 0 && !r.eof && conn.check_closed())
    return fail(lost_error("the connection is closed"));
  return r;
}

Result<std::size_t> SshChannel::write_now(std::span<const char> data) {
  auto& conn = *impl_->conn;
  std::lock_guard lock(conn.mu);
  if (!conn.session || conn.closed) return fail(lost_error("the connection is closed"));
  return write_window(conn, impl_->channel, data);
}

void SshChannel::when_ready(ByteChannel::Interest interest, std::function<void()> ready) {
  auto& conn = *impl_->conn;
  {
    std::lock_guard lock(conn.mu);
    if (conn.session && !conn.closed) {
      conn.waiters.push_back({impl_->channel, interest, std::move(ready)});
      if (!conn.pump.joinable()) conn.pump = std::thread([state = &conn] { state->run_pump(); });
      return;
    }
  }
  ready();
}

// --- command channels ------------------------------------------------------------------------

struct SshExecChannel::Impl {
  std::shared_ptr<SshConnection::State> conn;
  ssh_channel channel = nullptr;
  std::uint64_t output_limit = 0;
  Seen seen;  // filled by the callbacks, which run under `conn->mu`
  ssh_channel_callbacks_struct callbacks{};
  bool released = false;

  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                     void* user) {
    auto* self = static_cast<Impl*>(user);
    if (is_stderr || self->seen.output_over_limit) return int(len);
    if (self->seen.output.size() + len > self->output_limit) {
      self->seen.output_over_limit = true;
      return int(len);
    }
    self->seen.output.append(static_cast<const char*>(data), len);
    return int(len);
  }
  static void on_close(ssh_session, ssh_channel, void* user) {
    static_cast<Impl*>(user)->seen.closed = true;
  }
  static void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    static_cast<Impl*>(user)->seen.exit_status = std::uint32_t(status);
  }
  static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*,
                             void* user) {
    static_cast<Impl*>(user)->seen.exit_signal = true;
  }

  // With `conn->mu` held.
  bool usable() { return conn->session && !conn->check_closed() && channel; }

  // With `conn->mu` held.
  void release_locked(bool exit_status_seen) {
    if (released) return;
    released = true;
    // A closed connection freed its channels with the session.
    if (!channel || !conn->session) return;
    if (!conn->closed && ssh_channel_is_open(channel)) {
      if (!exit_status_seen) ssh_channel_request_send_signal(channel, "TERM");
      ssh_channel_close(channel);
      ssh_blocking_flush(conn->session.get(), 0);
    }
    ssh_remove_channel_callbacks(channel, &callbacks);
    ssh_channel_free(channel);
    channel = nullptr;
  }
};

Result<std::shared_ptr<SshExecChannel>> SshConnection::new_exec_channel(
    std::uint64_t output_limit) {
  auto impl = std::make_unique<SshExecChannel::Impl>();
  impl->conn = state_;
  impl->output_limit = output_limit;
  std::lock_guard lock(state_->mu);
  if (!state_->session || state_->check_closed())
    return fail(lost_error("the connection is closed"));
  ssh_session s = state_->session.get();
  impl->channel = ssh_channel_new(s);
  if (!impl->channel) return fail(lost_error(ssh_get_error(s)));
  auto& cb = impl->callbacks;
  ssh_callbacks_init(&cb);
  cb.userdata = impl.get();
  cb.channel_data_function = &SshExecChannel::Impl::on_data;
  cb.channel_close_function = &SshExecChannel::Impl::on_close;
  cb.channel_exit_status_function = &SshExecChannel::Impl::on_exit_status;
  cb.channel_exit_signal_function = &SshExecChannel::Impl::on_exit_signal;
  ssh_set_channel_callbacks(impl->channel, &cb);
  return std::make_shared<SshExecChannel>(std::move(impl));
}

SshExecChannel::SshExecChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshExecChannel::~SshExecChannel() { release(false); }

SshExecChannel::Step SshExecChannel::open() {
  std::lock_guard lock(impl_->conn->mu);
  if (!impl_->usable()) return Step::Failed;
  int rc = ssh_channel_open_session(impl_->channel);
  if (rc == SSH_AGAIN) return Step::Again;
  return rc == SSH_OK ? Step::Done : Step::Failed;
}

SshExecChannel::Step SshExecChannel::exec(const std::string& command) {
  std::lock_guard lock(impl_->conn->mu);
  if (!impl_->usable() || impl_->seen.closed) return Step::Failed;
  int rc = ssh_channel_request_exec(impl_->channel, command.c_str());
  if (rc == SSH_AGAIN) return Step::Again;
  return rc == SSH_OK ? Step::Done : Step::Failed;
}

Result<std::size_t> SshExecChannel::write_now(std::span<const char> data) {
  std::lock_guard lock(impl_->conn->mu);
  if (!impl_->usable() || !ssh_channel_is_open(impl_->channel))
    return fail(lost_error("the channel is closed"));
  return write_window(*impl_->conn, impl_->channel, data);
}

Result<void> SshExecChannel::send_eof() {
  std::lock_guard lock(impl_->conn->mu);
  if (!impl_->usable() || !ssh_channel_is_open(impl_->channel))
    return fail(lost_error("the channel is closed"));
  if (ssh_channel_send_eof(impl_->channel) != SSH_OK)
    return fail(lost_error(ssh_get_error(impl_->conn->session.get())));
  ssh_blocking_flush(impl_->conn->session.get(), 0);
  return {};
}

SshExecChannel::Seen SshExecChannel::poll() {
  std::lock_guard lock(impl_->conn->mu);
  if (impl_->usable()) {
    if (ssh_channel_poll(impl_->channel, 0) == SSH_ERROR) impl_->conn->check_closed();
    if (ssh_channel_is_closed(impl_->channel)) impl_->seen.closed = true;
  }
  Seen out;
  out.output_over_limit = impl_->seen.output_over_limit;
  out.exit_status = impl_->seen.exit_status;
  out.exit_signal = impl_->seen.exit_signal;
  out.closed = impl_->seen.closed || !impl_->usable();
  return out;
}

std::string SshExecChannel::take_output() {
  std::lock_guard lock(impl_->conn->mu);
  return std::move(impl_->seen.output);
}

void SshExecChannel::release(bool exit_status_seen) {
  if (!impl_) return;
  std::lock_guard lock(impl_->conn->mu);
  impl_->release_locked(exit_status_seen);
}

}  // namespace tw::sftp
