#include "app/cmds/cert_probe_commands.h"

#include <chrono>

#include "base/utf8.h"
#include "contract/cert_probe.h"
#include "core/cert_probe/cert_probe.h"

namespace tw::app {
namespace {

// The ports where FTPS speaks TLS from the first byte.
constexpr std::uint16_t kImplicitTlsPorts[] = {990};

Result<RemoteCertificate> remote_cert_probe(Call&, const cmd::RemoteCertProbe::Args& args) {
  const std::string& proto = args.proto;
  const std::string host = ascii_lowered(args.host);
  const std::uint16_t port = args.port;
  if (proto != "ftps" && proto != "davs")
    return fail(std::string("只有 WebDAV(https)與 FTPS 連線有憑證"));
  if (port == 0 || host.empty() || host.find_first_of(" /\\@?#") != std::string::npos)
    return fail(std::string("主機名稱或連接埠不正確"));
  bool implicit = false;
  for (std::uint16_t p : kImplicitTlsPorts) implicit = implicit || p == port;
  const bool explicit_auth_tls = proto == "ftps" && !implicit;
  const tlspin::CertProbe probe = TW_TRY(
      cert_probe::probe_server_cert(host, port, explicit_auth_tls, std::chrono::seconds(10)));
  return RemoteCertificate{.covers_host = probe.covers_host,
                           .expired = probe.expired,
                           .issuer = probe.issuer,
                           .names = probe.names,
                           .not_after = probe.not_after,
                           .not_before = probe.not_before,
                           .not_yet_valid = probe.not_yet_valid,
                           .self_issued = probe.self_issued,
                           .sha256 = probe.sha256,
                           .subject = probe.subject};
}

}  // namespace

std::vector<CommandRow> cert_probe_command_rows() {
  return {typed_row<cmd::RemoteCertProbe>(remote_cert_probe)};
}

}  // namespace tw::app
