// Fuzz target: any text as a known_hosts store, looked up and rewritten for the host text its
// first line names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sftp/known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view host = input.substr(0, newline);
  const std::string_view store = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  if (!tw::sftp::known_hosts_check_host(host)) return 0;
  const auto found = tw::sftp::known_hosts_keys_in(store, host);
  for (const auto& key : found.keys) {
    (void)tw::sftp::ssh_key_fingerprint_text(key);
    (void)tw::sftp::public_key_text(key);
  }
  const auto rewritten = tw::sftp::known_hosts_without(store, host);
  // What the rewrite removed is gone from the rewritten text.
  if (rewritten.removed > 0 && tw::sftp::known_hosts_without(rewritten.content, host).removed != 0)
    __builtin_trap();
  return 0;
}
