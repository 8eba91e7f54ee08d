#include "app/state/backends.h"

#include "core/dav/backend.h"
#include "core/ftp/backend.h"
#include "core/vpath/vpath.h"

namespace tw::app {

std::shared_ptr<fs::BackendRegistry> backend_registry(ManagedStates& states) {
  if (auto there = states.get<fs::BackendRegistry>()) return *there;
  // Two first callers may race: `manage` keeps the first one, which both then answer.
  auto registry = std::make_shared<fs::BackendRegistry>();
  // FTP and FTPS servers; one resolver serves both schemes, so they share its options.
  auto ftp = ftp::make_ftp_resolver();
  registry->register_resolver(vpath::RemoteKind::Ftp, ftp);
  registry->register_resolver(vpath::RemoteKind::Ftps, ftp);
  // WebDAV servers over http and https; one client per location key serves both schemes.
  auto dav = dav::make_dav_resolver();
  registry->register_resolver(vpath::RemoteKind::Dav, dav);
  registry->register_resolver(vpath::RemoteKind::Davs, dav);
  states.manage(std::move(registry));
  return *states.get<fs::BackendRegistry>();
}

json remote_state_payload(const fs::ConnectionEvent& event) {
  return json{{"proto", vpath::scheme_text(event.key.kind)},
              {"user", event.key.user ? json(*event.key.user) : json(nullptr)},
              {"host", event.key.host},
              {"port", event.key.port},
              {"state", fs::connection_state_name(event.state)}};
}

namespace {

// Forwards while it runs: once stopped, the host (which may go before a registry still held by
// running work) is never reached again.
class ConnectionStates final : public RunningState {
 public:
  ConnectionStates(std::shared_ptr<fs::BackendRegistry> registry, shell::Host& host)
      : registry_(std::move(registry)), host_(host) {}
  Result<void> start() override {
    registry_->connections().set_listener([&host = host_](const fs::ConnectionEvent& event) {
      host.emit(kRemoteStateEvent, remote_state_payload(event));
    });
    return {};
  }
  void stop() override { registry_->connections().set_listener(nullptr); }

 private:
  std::shared_ptr<fs::BackendRegistry> registry_;
  shell::Host& host_;
};

}  // namespace

void forward_connection_states(ManagedStates& states, shell::Host& host) {
  (void)states.start(std::make_shared<ConnectionStates>(backend_registry(states), host));
}

}  // namespace tw::app
