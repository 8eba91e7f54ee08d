#pragma once
// Test support of the kind probes' tests: numbers written as their little-endian bytes.

#include <cstdint>
#include <string>

namespace tw::kinds::testing {

// The low `bytes` bytes of `v`, least significant first.
inline std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace tw::kinds::testing
