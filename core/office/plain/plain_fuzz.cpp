// Fuzz target: any bytes as a Word, Excel and PowerPoint package, and as a shared-strings part.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/office/plain/plain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto kind : {tw::office::OfficeKind::Word, tw::office::OfficeKind::Excel,
                    tw::office::OfficeKind::PowerPoint}) {
    auto package = tw::office::OoxmlPackage::open(
        std::shared_ptr<tw::fs::RandomReader>(tw::fs::bytes_reader(bytes)));
    if (package) (void)tw::office::read_office_package(kind, **package);
  }
  (void)tw::office::read_shared_strings(bytes);
  return 0;
}
