// Fuzz target: any bytes as the RAR tool's output, given to the listing parser and, cut in two
// at the first byte's value, to the output reader in extraction mode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/archive/rar_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::archive::parse_rar_listing(bytes);
  const std::size_t cut = size ? std::min<std::size_t>(data[0], size) : 0;
  for (const bool extracting : {true, false}) {
    tw::archive::RarOutputParser parser(extracting);
    std::size_t seen = 0;
    auto emit = [&](tw::archive::ToolOutput m) {
      seen += m.line.size();
      if (m.kind == tw::archive::ToolOutput::Kind::Percent && m.percent > 100) __builtin_trap();
    };
    parser.feed(bytes.substr(0, cut), emit);
    parser.feed(bytes.substr(cut), emit);
    parser.finish(emit);
  }
  return 0;
}
