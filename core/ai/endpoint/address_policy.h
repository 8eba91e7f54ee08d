#pragma once
// Where a company's AI endpoint may be: the URL rules (no credentials, query or fragment, https
// only), the host rules (no local machine, local network or cloud metadata names) and the
// address classes, applied when an endpoint is checked or saved, when its client is built, and
// to every resolution and connection of that client. Private addresses and short intranet names
// pass only when the administrator file allows them. Every refusal is the user's text.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/ai/client/client.h"
#include "platform/tcp_client.h"

namespace tw::ai {

struct CheckedEndpointUrl {
  std::string url;        // the standard's serialisation without trailing "/"
  std::string host_port;  // the host, with ":port" for a port other than 443
  bool idn = false;       // an international name: the pages warn about look-alikes
  bool operator==(const CheckedEndpointUrl&) const = default;
};

enum class AddressClass : std::uint8_t { Public = 0, Private = 1, Refused = 2 };

using IpAddress = platform::ResolvedAddress;

AddressClass classify_ipv4(std::uint32_t address);
AddressClass classify_ipv6(const std::array<std::uint8_t, 16>& address);
// IPv4 dotted, IPv6 compressed in lower case without brackets.
std::string address_text(const IpAddress& address);

// The URL accepted, or the refusal.
Result<CheckedEndpointUrl> check_endpoint_url(std::string_view text, bool allow_private);
// A parsed URL's host (lower case, IPv6 in brackets): passes, or the refusal.
Result<void> check_endpoint_host(std::string_view host, bool allow_private);
// The addresses a resolution of `host` gave, in order: passes, or the refusal.
Result<void> check_resolved_addresses(std::string_view host, const std::vector<IpAddress>& found,
                                      bool allow_private);

// Resolves host names for the enterprise client.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Result<std::vector<IpAddress>> resolve(const std::string& host,
                                                 const CancelToken& cancel) const = 0;
};

// The operating system's resolver, asked afresh every time (no cache, no retry); the wait is
// bounded by the client's connect time-out.
class SystemResolver final : public Resolver {
 public:
  Result<std::vector<IpAddress>> resolve(const std::string& host,
                                         const CancelToken& cancel) const override;
};

// The guard of every connection of the enterprise client: a named host is resolved through the
// inner resolver, its addresses checked and pinned for the transport; every address the
// transport then connects to is checked again.
class CheckingResolver final : public ConnectGuard {
 public:
  CheckingResolver(std::shared_ptr<const Resolver> inner, bool allow_private)
      : inner_(std::move(inner)), allow_private_(allow_private) {}
  Result<std::vector<std::string>> pin(std::string_view url,
                                       const CancelToken& cancel) const override;
  std::optional<std::string> check_connect(const IpAddress& address) const override;

 private:
  std::shared_ptr<const Resolver> inner_;
  bool allow_private_;
};

}  // namespace tw::ai
