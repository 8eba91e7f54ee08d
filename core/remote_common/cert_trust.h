#pragma once
// Trust in a remote server's certificate that the system's trust anchors do not vouch for, as the
// FTPS and WebDAV protocols share it: the question put to the user, and the pins their answers
// leave.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/backend.h"
#include "core/tlspin/describe.h"
#include "core/vpath/vpath.h"

namespace tw::remote {

// The question put to the user when a server's certificate is neither trusted nor pinned:
// event `cert-prompt` with the certificate's facts (the probe's record) and the host, port and
// user. The answer "once" pins it for this connection, "always" for every connection to the
// location (kept in its saved connection when there is one, else for the run), anything else
// (or no answer) refuses it.
inline constexpr std::string_view kCertPromptKind = "cert";
enum class CertDecision { Once, Always, Reject };
CertDecision ask_cert_pin(fs::OpContext& ctx, const vpath::RemoteKey& key,
                          const tlspin::CertProbe& probe);

// The certificate pins a protocol's connections trust: a location's saved connection's (through
// `saved`), else the one the user chose to trust always during this run. The FTP and WebDAV
// protocols keep theirs alike.
class CertPins {
 public:
  using Lookup = std::function<std::optional<std::string>(const vpath::RemoteKey&)>;
  // Keeps a pin in the location's saved connection; answers whether it did.
  using Store = std::function<bool(const vpath::RemoteKey&, const std::string&)>;
  CertPins(Lookup saved, Store store) : saved_(std::move(saved)), store_(std::move(store)) {}
  std::optional<std::string> pin_for(const vpath::RemoteKey& key) const;
  // The user's "always": the saved connection keeps the pin when there is one (so later runs
  // trust it), else it lasts the run. Reads and writes the settings: call it with no lock held.
  void trust_always(const vpath::RemoteKey& key, const std::string& pin);

 private:
  Lookup saved_;
  Store store_;
  mutable std::mutex mutex_;
  std::vector<std::pair<vpath::RemoteKey, std::string>> run_;
};

}  // namespace tw::remote
