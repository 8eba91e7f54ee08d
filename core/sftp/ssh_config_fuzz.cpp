// Fuzz target: any text as an OpenSSH client configuration, read for the host its first line
// names; the words and the path expansion of every value it yields are taken apart again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sftp/ssh_config.h"
#include "core/sftp/ssh_config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view host = input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  const auto config = tw::sftp::ssh_config_parse(text, host);
  for (const auto& file : config.identity_files)
    (void)tw::sftp::ssh_config_expand_path(file, "/home/%h", "me", "you", host);
  if (config.host_name) {
    (void)tw::sftp::ssh_config_split_args(*config.host_name);
    (void)tw::sftp::ssh_host_pattern_match(*config.host_name, host);
  }
  // A parse is a pure function of its input: the same text gives the same record.
  const auto again = tw::sftp::ssh_config_parse(text, host);
  if (again.user != config.user || again.port != config.port ||
      again.identity_files != config.identity_files || again.unsupported != config.unsupported)
    __builtin_trap();
  return 0;
}
