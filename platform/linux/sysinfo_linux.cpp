/*
 * Reads the host name, the kernel's release and machine names, and the IPv4 addresses grouped by
 * interface; when a system call fails, the result is empty and no error is reported.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/sysinfo.h"

namespace tw::platform {

std::string host_name() {
  char buf[256] = {};
  // The last byte is held back and stays zero, so the text ends even if a long name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

KernelNames kernel_names() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return {u.release, u.machine};
}

std::map<std::string, std::vector<std::string>> ipv4_addresses() {
  std::map<std::string, std::vector<std::string>> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* a = list; a; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out[a->ifa_name].push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace tw::platform
