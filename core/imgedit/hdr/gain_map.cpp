#include "core/imgedit/hdr/gain_map.h"

#include <string>

#include "platform/fs.h"

namespace tw::imgedit {

bool bytes_have_gain_map(std::string_view head) {
  if (head.size() < 6 || !head.starts_with("\xFF\xD8")) return false;
  return head.find("hdrgm:") != std::string_view::npos;
}

bool has_gain_map(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) return false;
  std::string head(kGainMapProbeBytes, '\0');
  auto n = file->read(std::span<char>(head.data(), head.size()));
  (void)file->close();
  if (!n) return false;
  head.resize(*n);
  return bytes_have_gain_map(head);
}

}  // namespace tw::imgedit
