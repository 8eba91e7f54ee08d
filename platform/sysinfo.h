#pragma once
// What the system report asks of the machine beyond the /proc and /sys texts: the host name, the
// kernel's release and machine names, and the IPv4 addresses of the network interfaces.

#include <map>
#include <string>
#include <vector>

namespace tw::platform {

// The host name; empty when unknown.
std::string host_name();

struct KernelNames {
  std::string release;  // "6.1.0-18-amd64"
  std::string machine;  // "x86_64"
};
KernelNames kernel_names();

// Each interface's IPv4 addresses in dotted-decimal form, in the order the system lists them.
// Interfaces without one are not in the map.
std::map<std::string, std::vector<std::string>> ipv4_addresses();

}  // namespace tw::platform
