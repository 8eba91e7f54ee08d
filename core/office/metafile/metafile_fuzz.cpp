// Fuzz target: any bytes as a metafile, and the same bytes as the records behind a sound EMF
// header and behind a sound placeable WMF header, so that every input reaches the record loops.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/office/metafile/metafile.h"

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string emf_around(std::string_view records) {
  std::string out;
  put32(out, 1), put32(out, 88);
  for (std::uint32_t v : {0u, 0u, 99u, 99u, 0u, 0u, 2540u, 2540u}) put32(out, v);
  put32(out, 0x464D4520);
  out.resize(72, '\0');
  for (std::uint32_t v : {1920u, 1080u, 508u, 286u}) put32(out, v);
  return out + std::string(records);
}

std::string wmf_around(std::string_view records) {
  std::string out;
  put32(out, 0x9AC6CDD7), put16(out, 0);
  for (std::uint32_t v : {0u, 0u, 1000u, 1000u, 1440u}) put16(out, v);
  put32(out, 0), put16(out, 0);
  put16(out, 1), put16(out, 9), put16(out, 0x0300);
  put32(out, 0), put16(out, 0), put32(out, 0), put16(out, 0);
  return out + std::string(records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::office::emf_to_svg(bytes);
  (void)tw::office::emf_to_svg(emf_around(bytes));
  (void)tw::office::emf_to_svg(wmf_around(bytes));
  return 0;
}
