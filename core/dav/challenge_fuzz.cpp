// Fuzz target: any bytes read as the WWW-Authenticate values of a 401 (split at line feeds), and
// every Digest challenge found turned into its parameters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dav/auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at <= text.size() && values.size() < 64) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    values.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const auto& challenge : tw::dav::parse_www_authenticate(values))
    (void)tw::dav::parse_digest_challenge(challenge);
  return 0;
}
