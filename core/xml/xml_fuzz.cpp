// Fuzz target: any bytes read as an XML document to its end or its first error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::xml::Reader reader(std::string_view(reinterpret_cast<const char*>(data), size),
                         {.max_depth = 64, .max_attributes = 64, .max_name_bytes = 256});
  for (int i = 0; i < 100000; ++i) {
    auto event = reader.next();
    if (!event || event->kind == tw::xml::EventKind::End) break;
  }
  return 0;
}
