/*
 * Signs in to WebDAV locations and pools one client for each combination of kind, user, host and
 * port. A connect finds or builds the pooled entry, fills in its secret and probes the root; a
 * refused certificate can lead to a question and a second probe through a newly built, pinned
 * client. The pool's mutex guards the map of clients, while each entry's own mutex guards its
 * secret. Clients read the secret through a callback on that shared holder, so it has to be filled
 * before the probe.
 */
#include "core/dav/protocol.h"

#include <fmt/format.h>

#include <chrono>

#include "base/io_kind.h"
#include "core/cert_probe/cert_probe.h"
#include "core/dav/engine.h"

namespace tw::dav {

struct DavProtocol::Kept {
  std::mutex mu;
  std::optional<Secret> password;
  bool token = false;  // the secret is a bearer token, not a password
};

namespace {

// An absent user and an empty one give the same text, and so share a client: user amy, host h and
// port 8080 end in "|amy|h|8080", no user in "||h|8080".
std::string key_text(const vpath::RemoteKey& key) {
  return fmt::format("{}|{}|{}|{}", int(key.kind), key.user.value_or(""), key.host, key.port);
}

// How long looking at a refused certificate may take.
constexpr std::chrono::seconds kCertProbeLimit{10};

}  // namespace

Result<void> DavLink::probe(const CancelToken& cancel) {
  DavCall call;
  call.method = "OPTIONS";
  call.url = client_->base() + "/";
  // OPTIONS changes nothing on the server, so sending it twice does no harm.
  call.may_retry = true;
  call.cancel = cancel;
  TW_TRY(dav_send(*client_, std::move(call)));
  return {};
}

std::optional<std::string> DavProtocol::pin_for(const vpath::RemoteKey& key) const {
  if (key.kind != vpath::RemoteKind::Davs) return std::nullopt;
  return pins_.pin_for(key);
}

Result<std::shared_ptr<DavClient>> DavProtocol::make_client(const vpath::RemoteKey& key,
                                                            const std::shared_ptr<Kept>& kept,
                                                            std::optional<std::string> pin) const {
  DavClientConfig config;
  config.https = key.kind == vpath::RemoteKind::Davs;
  config.host = key.host;
  config.port = key.port;
  config.user = key.user.value_or("");
  config.connect_timeout_s = options_.connect_timeout_s;
  config.read_timeout_s = options_.read_timeout_s;
  if (config.https) config.cert_pin = std::move(pin);
  // The callback outlives this call, so it holds its own copies of the function and the key.
  if (options_.allow_plain)
    config.allow_plain = [allow = options_.allow_plain, key] { return allow(key); };
  // Reads the holder at call time, so a secret stored or dropped after the client was built counts
  // without a rebuild. With no secret the list is empty.
  config.login_methods = [kept]() -> Result<std::vector<LoginMethod>> {
    std::lock_guard lock(kept->mu);
    std::vector<LoginMethod> methods;
    if (kept->password)
      methods.push_back(
          {kept->token ? LoginMethod::Kind::token : LoginMethod::Kind::password, *kept->password});
    return methods;
  };
  return DavClient::create(std::move(config));
}

Result<DavProtocol::Entry> DavProtocol::entry(const vpath::RemoteKey& key) {
  if (key.kind != vpath::RemoteKind::Dav && key.kind != vpath::RemoteKind::Davs)
    return fail(std::string(kNotDavText), std::string(io_kind::kInvalidInput));
  std::lock_guard lock(mu_);
  const std::string id = key_text(key);
  if (auto it = clients_.find(id); it != clients_.end()) return it->second;
  auto kept = std::make_shared<Kept>();
  // Built under the pool's lock, so threads asking for one key at once get the same client. A
  // failure returns before the map is touched, and the next call tries again.
  auto client = TW_TRY(make_client(key, kept, pin_for(key)));
  Entry e{key, std::move(client), std::move(kept)};
  clients_.emplace(id, e);
  return e;
}

Result<std::shared_ptr<DavClient>> DavProtocol::ask_about_certificate(const vpath::RemoteKey& key,
                                                                      const Entry& e,
                                                                      fs::OpContext& ctx,
                                                                      const Error& refused) {
  // The probe's certificate is the one pinned, so a server that shows another one next is
  // refused as a changed certificate.
  auto probe = cert_probe::probe_server_cert(key.host, key.port, false, kCertProbeLimit);
  // When the probe fails, the caller gets the original refusal, not the probe's own error.
  if (!probe) return fail(refused);
  const remote::CertDecision decision = remote::ask_cert_pin(ctx, key, *probe);
  // Work cancelled while it waited is cancelled, not refused.
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  if (decision == remote::CertDecision::Reject) return fail(refused);
  // Shares the entry's secret holder, so the password already given also serves the pinned client.
  // Unless the decision is Always, this client stays out of the map and the next connect starts
  // from the unpinned one.
  auto pinned = TW_TRY(make_client(key, e.kept, probe->sha256));
  if (decision == remote::CertDecision::Always) {
    // Kept before the lock: the store reads and writes the settings file.
    pins_.trust_always(key, probe->sha256);
    std::lock_guard lock(mu_);
    const std::string id = key_text(key);
    // Later links of the location use the pinned client; one still running keeps the old.
    clients_.insert_or_assign(id, Entry{key, pinned, e.kept});
  }
  return pinned;
}

Result<std::shared_ptr<DavClient>> DavProtocol::session(const vpath::RemoteKey& key) {
  return TW_TRY(entry(key)).client;
}

void DavProtocol::forget(const vpath::RemoteKey& key) {
  std::lock_guard lock(mu_);
  clients_.erase(key_text(key));
}

std::vector<vpath::RemoteKey> DavProtocol::connected() {
  // Copies the entries out first, so the clients are queried without holding the pool's lock.
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : clients_) entries.push_back(e);
  }
  std::vector<vpath::RemoteKey> out;
  for (const Entry& e : entries)
    if (e.client->reached()) out.push_back(e.key);
  return out;
}

Result<std::unique_ptr<fs::RemoteLink>> DavProtocol::connect(const vpath::RemoteKey& key,
                                                             fs::OpContext& ctx) {
  Entry e = TW_TRY(entry(key));
  bool have = false;
  {
    // The holder's mutex is taken only for short reads and writes, never across the login lookup,
    // the password prompt or the probe. The login callback takes the same non-recursive mutex, so
    // holding it while sending could deadlock.
    std::lock_guard lock(e.kept->mu);
    have = e.kept->password.has_value();
  }
  if (!have && options_.known_login) {
    if (auto known = options_.known_login(key)) {
      std::lock_guard lock(e.kept->mu);
      e.kept->password = Secret(std::string(known->secret.reveal()));
      e.kept->token = known->token;
      have = true;
    }
  }
  if (!have) {
    // Nobody to ask and nothing kept: no login data, and no network contact.
    if (!ctx.asker)
      return fail(std::string(kNoPasswordText), std::string(io_kind::kPermissionDenied));
    std::string given = TW_TRY(fs::ask_password(key, ctx));
    std::lock_guard lock(e.kept->mu);
    e.kept->password = Secret(std::move(given));
    e.kept->token = false;
  }
  auto link = std::make_unique<DavLink>(e.client);
  auto checked = link->probe(ctx.cancel);
  // Asks only when there is someone to ask and the client has no pin. With a pin set, a refusal
  // goes straight back as an error and cannot be answered by accepting another certificate.
  if (!checked && ctx.asker && !e.client->pin() &&
      is_dav_untrusted_certificate_error(checked.error())) {
    auto pinned = TW_TRY(ask_about_certificate(key, e, ctx, checked.error()));
    link = std::make_unique<DavLink>(std::move(pinned));
    checked = link->probe(ctx.cancel);
  }
  if (!checked) {
    // A refused login is not kept: the next sign-in asks again. A refused certificate says
    // nothing about the password.
    if (checked.error().kind == io_kind::kPermissionDenied &&
        !is_dav_untrusted_certificate_error(checked.error())) {
      std::lock_guard lock(e.kept->mu);
      e.kept->password.reset();
    }
    return fail(std::move(checked).error());
  }
  return std::unique_ptr<fs::RemoteLink>(std::move(link));
}

}  // namespace tw::dav
