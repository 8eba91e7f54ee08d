// Fuzz target: any bytes as a worksheet part (its grid written too) and as a shared-strings
// part with its rich runs. The grid must never carry script: no "<script", no on...= attribute,
// no "javascript:".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/office/sheet/sheet.h"

namespace {

void check_inert(const std::string& html) {
  std::string lower(html);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("<script") != lower.npos || lower.find("javascript:") != lower.npos) std::abort();
  for (std::size_t at = lower.find(" on"); at != lower.npos; at = lower.find(" on", at + 1)) {
    std::size_t end = at + 3;
    while (end < lower.size() && lower[end] >= 'a' && lower[end] <= 'z') ++end;
    // An attribute, not text: inside a tag.
    const auto open = lower.rfind('<', at);
    const auto close = lower.rfind('>', at);
    if (end < lower.size() && lower[end] == '=' && open != lower.npos &&
        (close == lower.npos || close < open))
      std::abort();
  }
}

}  // namespace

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
