// Any bytes as the head of a shortcut file: the icon source it names, resolved against a
// folder, is an absolute path or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_icons/icon_formats.h"
#include "core/file_icons/program_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto source = tw::file_icons::shortcut_icon_source(bytes);
  if (!source) return 0;
  if (auto path = tw::file_icons::resolve_lnk_path("/home/u", source->path))
    if (path->empty() || path->front() != '/') __builtin_trap();
  return 0;
}
