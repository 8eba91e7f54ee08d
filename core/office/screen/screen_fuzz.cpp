// Fuzz target: any bytes as a package to screen, and as the one document part of a small
// package around them (so the XML rules see arbitrary markup without a zip to get through).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/office/screen/screen.h"
#include "core/package/zip_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    auto reader = tw::fs::bytes_reader(bytes);
    if (auto archive = tw::package::ZipPackage::open(*reader, false))
      (void)tw::office::screen_office_package(*archive);
  }
  const std::string zip = tw::package::testing::make_zip(
      {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", bytes}});
  auto reader = tw::fs::bytes_reader(zip);
  if (auto archive = tw::package::ZipPackage::open(*reader, false))
    (void)tw::office::screen_office_package(*archive);
  return 0;
}
