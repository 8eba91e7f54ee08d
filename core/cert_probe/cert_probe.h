#pragma once
// Shows a server's certificate without trusting it, so that the user can look at it before they
// pin it: an FTPS (explicit after AUTH TLS, or implicit) or HTTPS server presents its certificate
// in a TLS handshake that accepts any certificate, and nothing else goes over that connection.
// The FTP and WebDAV clients both ask it; it speaks only what it needs of either protocol (the
// FTP greeting and AUTH TLS) over a socket of its own.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "core/tlspin/describe.h"

namespace tw::cert_probe {

Result<tlspin::CertProbe> probe_server_cert(std::string_view host, std::uint16_t port,
                                            bool explicit_auth_tls,
                                            std::chrono::milliseconds limit);

}  // namespace tw::cert_probe
