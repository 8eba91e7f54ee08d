// Fuzz target: any bytes as a viewer rule from the settings file. The first line is the
// extension list and the argument template; the rest is the path put into the arguments and
// checked as a program name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/viewer_rules/viewer_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto line = text.find('\n');
  const std::string_view rule = text.substr(0, line);
  const std::string_view path = line == std::string_view::npos ? "" : text.substr(line + 1);
  (void)tw::viewer_rules::parse_extension_list(rule);
  const auto words = tw::viewer_rules::expand_argument_template(rule, path);
  if (words.empty()) __builtin_trap();  // the path always ends up among the arguments
  (void)tw::viewer_rules::is_exe_name(path);
  return 0;
}
