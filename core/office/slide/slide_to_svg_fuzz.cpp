// Fuzz target: any bytes as a presentation package, and as the slide part of a small deck.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/office/slide/slide.h"
#include "core/office/slide/slide_testing.h"

namespace {

void draw(std::string_view bytes) {
  for (std::uint64_t index : {0, 1}) {
    auto package = tw::office::OoxmlPackage::open(
        std::shared_ptr<tw::fs::RandomReader>(tw::fs::bytes_reader(bytes)));
    if (package) (void)tw::office::slide_package_to_svg(*package, index);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  draw(bytes);
  // The bytes as the slide's children, so the fuzzer reaches the renderers without having to
  // build a zip archive first.
  tw::office::slide::testing::Deck deck;
  deck.slides = {std::string(bytes)};
  draw(tw::office::slide::testing::make_deck(deck));
  return 0;
}
