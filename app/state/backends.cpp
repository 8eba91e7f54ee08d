/*
 * Builds a program's backend registry on first use: the FTP and WebDAV protocols, each behind one
 * pooled resolver for its two schemes, ask the remote hub through callbacks for sign-ins,
 * certificate pins and plain-text permission. The protocols are registered beside the registry, so
 * that forgetting a location can reach what they keep as well as the pooled connection and the
 * hub's remembered secret. A running state passes the registry's connection events to the host
 * until it is stopped.
 */
#include "app/state/backends.h"

#include "app/state/remote_hub.h"
#include "core/dav/backend.h"
#include "core/ftp/backend.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The sign-in data of the FTP and WebDAV clients, from the saved connections and this run.
std::optional<SecretText> known_password(remotes::Remotes& hub, const vpath::RemoteKey& key) {
  auto methods = remotes::remote_login_credentials(hub, key);
  // A failed lookup and a login without a password both give nullopt.
  if (!methods) return std::nullopt;
  for (auto& m : *methods)
    if (m.kind == remotes::LoginMethod::Kind::Password) return std::move(m.secret);
  return std::nullopt;
}

std::optional<dav::DavProtocol::Options::KnownLogin> known_dav_login(remotes::Remotes& hub,
                                                                     const vpath::RemoteKey& key) {
  auto methods = remotes::remote_login_credentials(hub, key);
  if (!methods) return std::nullopt;
  for (auto& m : *methods) {
    // The first match in the hub's order wins, and the flag says which kind it is: a token listed
    // before a password gives {true, token}, where `known_password` would pass over the token.
    if (m.kind == remotes::LoginMethod::Kind::Password ||
        m.kind == remotes::LoginMethod::Kind::Token)
      return dav::DavProtocol::Options::KnownLogin{m.kind == remotes::LoginMethod::Kind::Token,
                                                   std::move(m.secret)};
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<fs::BackendRegistry> backend_registry(ManagedStates& states) {
  if (auto there = states.get<fs::BackendRegistry>()) return *there;
  // Two first callers may race: `manage` keeps the first one, which both then answer.
  auto registry = std::make_shared<fs::BackendRegistry>();
  // Each callback holds its own copy of this pointer, so the hub lives as long as the protocols
  // do, and asks it at every call, so its answers may change without a new registry.
  const remotes::RemotesPtr hub = remote_hub(states);
  // FTP and FTPS servers; one protocol serves both schemes, so they share its options.
  ftp::FtpProtocolOptions ftp_options;
  ftp_options.cert_pin = [hub](const vpath::RemoteKey& k) {
    return remotes::remote_cert_pin(*hub, k);
  };
  ftp_options.store_cert_pin = [hub](const vpath::RemoteKey& k, const std::string& pin) {
    return remotes::remote_keep_cert_pin(*hub, k, pin);
  };
  ftp_options.allow_plain = [hub](const vpath::RemoteKey& k) {
    return remotes::remote_allow_plain(*hub, k);
  };
  ftp_options.name_encoding = [hub](const vpath::RemoteKey& k) {
    return remotes::remote_name_encoding(*hub, k);
  };
  ftp_options.known_password = [hub](const vpath::RemoteKey& k) { return known_password(*hub, k); };
  // Not moved: the backend factory below captures the same options.
  auto ftp_protocol = std::make_shared<ftp::FtpProtocol>(ftp_options);
  auto ftp = std::make_shared<fs::PooledResolver>(
      ftp_protocol, [ftp_options](const fs::ConnectionPtr& connection) {
        return ftp::make_ftp_backend(connection, ftp_options);
      });
  registry->register_resolver(vpath::RemoteKind::Ftp, ftp);
  registry->register_resolver(vpath::RemoteKind::Ftps, ftp);
  // WebDAV servers over http and https; one client per location key serves both schemes.
  dav::DavProtocol::Options dav_options;
  dav_options.allow_plain = [hub](const vpath::RemoteKey& k) {
    return remotes::remote_allow_plain(*hub, k);
  };
  dav_options.cert_pin = [hub](const vpath::RemoteKey& k) {
    return remotes::remote_cert_pin(*hub, k);
  };
  dav_options.store_cert_pin = [hub](const vpath::RemoteKey& k, const std::string& pin) {
    return remotes::remote_keep_cert_pin(*hub, k, pin);
  };
  dav_options.known_login = [hub](const vpath::RemoteKey& k) { return known_dav_login(*hub, k); };
  auto dav_protocol = std::make_shared<dav::DavProtocol>(std::move(dav_options));
  auto dav = std::make_shared<fs::PooledResolver>(
      dav_protocol,
      [](const fs::ConnectionPtr& connection) { return dav::make_dav_backend(connection); });
  registry->register_resolver(vpath::RemoteKind::Dav, dav);
  registry->register_resolver(vpath::RemoteKind::Davs, dav);
  // Only the caller whose registry was kept registers its protocols; another caller's pair would
  // belong to resolvers nobody uses, and forgetting a location there would have no effect.
  if (states.manage(std::move(registry)))
    states.manage(std::make_shared<NetProtocols>(NetProtocols{ftp_protocol, dav_protocol}));
  // Read back from the states, since `registry` was moved from and another caller's may be the one
  // kept.
  return *states.get<fs::BackendRegistry>();
}

void forget_remote_session(ManagedStates& states, const vpath::RemoteKey& key) {
  backend_registry(states)->connections().disconnect(key);
  if (auto net = states.get<NetProtocols>()) {
    (*net)->ftp->forget(key);
    (*net)->dav->forget(key);
  }
  remote_hub(states)->memory.forget_secret(key);
}

RemoteStateEvent remote_state_payload(const fs::ConnectionEvent& event) {
  // Filled by position, so this order must match the fields of `RemoteStateEvent`.
  return {event.key.host, event.key.port, std::string(vpath::scheme_text(event.key.kind)),
          std::string(fs::connection_state_name(event.state)), event.key.user};
}

namespace {

// Forwards while it runs: once stopped, the host (which may go before a registry still held by
// running work) is never reached again.
class ConnectionStates final : public RunningState {
 public:
  ConnectionStates(std::shared_ptr<fs::BackendRegistry> registry, shell::Host& host)
      : registry_(std::move(registry)), host_(host) {}
  Result<void> start() override {
    // Captures the host, not `this`, so the listener does not depend on this object's life.
    registry_->connections().set_listener([&host = host_](const fs::ConnectionEvent& event) {
      emit_remote_state(host, remote_state_payload(event));
    });
    return {};
  }
  void stop() override { registry_->connections().set_listener(nullptr); }

 private:
  std::shared_ptr<fs::BackendRegistry> registry_;
  shell::Host& host_;
};

}  // namespace

// A second call for the same states keeps the first forwarder and its host; the new one is dropped
// unstarted.
void forward_connection_states(ManagedStates& states, shell::Host& host) {
  (void)states.start(std::make_shared<ConnectionStates>(backend_registry(states), host));
}

}  // namespace tw::app
