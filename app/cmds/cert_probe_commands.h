#pragma once
// The server certificate probe: the certificate of an FTPS or WebDAV-over-https server shown
// without trusting it, so that the user can decide to pin it.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// remote_cert_probe (blocking).
std::vector<CommandRow> cert_probe_command_rows();

}  // namespace tw::app
