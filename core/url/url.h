#pragma once
// URLs of the special schemes (http, https, ws, wss, ftp) parsed and serialised as the WHATWG URL
// Standard does: host names through IDNA (UTS #46, non-transitional), IPv4 in its short, hex and
// octal forms, IPv6 compressed, default ports dropped, dot segments resolved, percent-encoding
// by the standard's sets. Relative references, base URLs and the other schemes are not taken.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;                     // serialised: ASCII domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;    // none for the scheme's default
  std::string path;                     // begins with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialisation (the standard's href).
  std::string href() const;
  bool operator==(const Url&) const = default;
};

// The parsed absolute URL, or the fault in English ("invalid port", "invalid IPv6 address", ...).
Result<Url> parse(std::string_view input);

// An IPv6 address in the standard's notation (with "::" and an IPv4 tail), without brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);
// Compressed, lower case, without brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);
// Exactly four decimal numbers 0 to 255 without leading zeros.
std::optional<std::uint32_t> parse_dotted_quad(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);

}  // namespace tw::url
