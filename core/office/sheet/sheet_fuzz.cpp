// Fuzz target: any bytes as a worksheet part (its grid written too) and as a shared-strings
// part with its rich runs. The grid must never carry script: no "<script", no on...= attribute,
// no "javascript:".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/office/sheet/sheet.h"
#include "core/office/sheet/sheet_testing.h"

using tw::office::sheet::testing::check_inert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const sheet::Stylesheet styles = sheet::read_stylesheet(nullptr, read_theme_colors(nullptr));
  auto strings = read_shared_strings_with_runs(bytes, true);
  std::vector<std::string> shared = {"<script>alert(1)</script>", "\" onclick=\"x"};
  std::vector<std::optional<std::string>> rich;
  if (strings) {
    rich = sheet::rich_shared_strings(strings->runs, styles);
    for (const auto& h : rich)
      if (h) check_inert(*h);
  }
  auto parsed = sheet::sheet_parse(bytes, shared, styles, size % 2 == 1);
  if (!parsed) return 0;
  parsed->shared_string_html = rich;
  check_inert(sheet::sheet_grid_html(*parsed, styles, {}).html);
  return 0;
}
