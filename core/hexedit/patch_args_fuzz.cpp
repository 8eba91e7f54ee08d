// The patch list reader over arbitrary JSON: it either refuses or answers patches whose bytes
// are exactly the values given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "core/hexedit/patch_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::parse_json(text);
  if (!value) return 0;
  auto patches = tw::hexedit::patches_from_json(*value);
  if (!patches) return 0;
  if (patches->size() != value->size()) std::abort();
  return 0;
}
