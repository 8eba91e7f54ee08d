#pragma once
// Small text routines of the OpenSSH client configuration and the known-hosts file: splitting a
// configuration value into words, matching a host against a Host pattern, expanding a path value
// and checking that a host text can be written as a known-hosts name. Pure functions over text.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::sftp {

// Splits at Unicode white space outside double quotes; the quotes are dropped, a pair of quotes
// with nothing between gives an empty word, and an unterminated quote runs to the end.
std::vector<std::string> ssh_config_split_args(std::string_view text);

// Matches a host against one pattern ("*" any run, "?" one character), both lower-cased with
// the full Unicode mapping first. No negation: the caller handles a leading "!".
bool ssh_host_pattern_match(std::string_view pattern, std::string_view host);

// The matching core over characters, linear in the lengths of pattern and text.
bool glob_match_chars(std::u32string_view pattern, std::u32string_view text);

// "~" or "~/..." (or "~\...") takes the home folder; then "%d" home, "%u" local user, "%r"
// remote user, "%h" host, "%%" a "%"; any other "%x" and a final "%" stay as written.
std::string ssh_config_expand_path(std::string_view value, std::string_view home,
                                   std::string_view local_user, std::string_view remote_user,
                                   std::string_view host);

// A host text that holds a comma or white space cannot be a known-hosts name: an invalid-input
// error naming it. An empty text passes.
Result<void> check_known_hosts_host(std::string_view host);

}  // namespace tw::sftp
