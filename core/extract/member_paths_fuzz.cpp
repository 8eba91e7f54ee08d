// Fuzz target: any bytes as a selection and a member name (split at the first newline) given to
// the output-path rules. An output path that could leave the destination stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/extract/member_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string selected(input.substr(0, newline));
  const std::string_view member =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const std::vector<std::string> raw{selected};
  const auto selection = tw::extract::normalize_member_names(raw);
  const auto out = tw::extract::member_output_path(selection, member);
  if (out.selected != tw::extract::Selected::Yes) return 0;
  // Every component is a plain name below the destination.
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = std::min(out.path.find('/', at), out.path.size());
    const std::string_view c = std::string_view(out.path).substr(at, slash - at);
    if (c.empty() || c == "." || c == ".." || c.find(':') != std::string_view::npos ||
        c.find('\\') != std::string_view::npos || c.find('\0') != std::string_view::npos)
      std::abort();
    if (slash == out.path.size()) break;
    at = slash + 1;
  }
  return 0;
}
