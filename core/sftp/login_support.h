#pragma once
// Small routines of the SSH sign-in: recognising a keyboard-interactive prompt that asks for a
// one-time code, ordering the host-key algorithms so that a server presents a key type already
// recorded for it, and keeping the details of connection failures away from the page.

#include <string>
#include <string_view>
#include <vector>

namespace tw::sftp {

// True when the prompt (lower-cased with the full Unicode mapping) holds "verification code",
// "驗證碼", "one-time", "otp" or "authenticator".
bool is_code_prompt(std::string_view prompt);

// The host-key algorithms the client offers, in order.
inline constexpr std::string_view kHostKeyAlgorithms[] = {"ssh-ed25519",
                                                          "ecdsa-sha2-nistp256",
                                                          "ecdsa-sha2-nistp384",
                                                          "ecdsa-sha2-nistp521",
                                                          "rsa-sha2-512",
                                                          "rsa-sha2-256",
                                                          "ssh-rsa"};

// The algorithm name of a key or host-key algorithm as the order below compares them: every RSA
// form is "rsa", so a recorded RSA key counts for all three RSA algorithms; other names stay.
std::string key_algorithm_family(std::string_view algorithm);

// The host-key algorithm preference for a server whose recorded keys have the algorithm names
// `known` (as `key_algorithm_family` names them): the fixed list with the entries of a recorded
// kind first, each part in the list's order.
std::vector<std::string> preferred_algorithms(const std::vector<std::string>& known);

// The text shown to the user for an error text: a connection failure's details (the address,
// the system's reason) are written to standard error and replaced by a general text; any other
// text is returned as it is.
std::string redact_connect_error(std::string_view text);
inline constexpr std::string_view kRedactedConnectText =
    "無法連線到遠端主機(位址、連接埠或網路不通;細節不顯示)";

}  // namespace tw::sftp
