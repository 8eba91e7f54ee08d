// Fuzz target: any bytes as a Word package, and as the main part of a small package around it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/office/word/word.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto package = tw::office::OoxmlPackage::open(
      std::shared_ptr<tw::fs::RandomReader>(tw::fs::bytes_reader(bytes)));
  if (package) (void)tw::office::word_package_to_html(*package);
  return 0;
}
