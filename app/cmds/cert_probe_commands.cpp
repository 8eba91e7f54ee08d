#include "app/cmds/cert_probe_commands.h"

#include <chrono>

#include "base/record.h"
#include "base/utf8.h"
#include "core/cert_probe/cert_probe.h"

namespace tw::app {
namespace {

// The ports where FTPS speaks TLS from the first byte.
constexpr std::uint16_t kImplicitTlsPorts[] = {990};

Result<shell::Reply> remote_cert_probe(Call& call) {
  const std::string proto = TW_TRY(call.args().get<std::string>("proto"));
  const std::string host = ascii_lowered(TW_TRY(call.args().get<std::string>("host")));
  const auto port = TW_TRY(call.args().get<std::uint16_t>("port"));
  if (proto != "ftps" && proto != "davs")
    return fail(std::string("只有 WebDAV(https)與 FTPS 連線有憑證"));
  if (port == 0 || host.empty() || host.find_first_of(" /\\@?#") != std::string::npos)
    return fail(std::string("主機名稱或連接埠不正確"));
  bool implicit = false;
  for (std::uint16_t p : kImplicitTlsPorts) implicit = implicit || p == port;
  const bool explicit_auth_tls = proto == "ftps" && !implicit;
  auto probe = TW_TRY(
      cert_probe::probe_server_cert(host, port, explicit_auth_tls, std::chrono::seconds(10)));
  return json(record_json(probe));
}

}  // namespace

std::vector<CommandRow> cert_probe_command_rows() {
  return {{"remote_cert_probe", HandlerKind::Blocking, remote_cert_probe}};
}

}  // namespace tw::app
