// Fuzz target: any bytes as the XML of a database (both inner stream ciphers, both versions'
// time forms).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kdbx/kdbx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::kdbx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::uint16_t major : {3, 4}) {
    Database db;
    db.major = major;
    (void)read_model(text, major == 3 ? 2 : 3, "inner key", db);
  }
  return 0;
}
