// Fuzz target: any bytes parsed as a multistatus reply, with and without a cap; each href found
// is resolved against a folder, and the same bytes are read as a date, a status line and a path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dav/href.h"
#include "core/dav/multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> folder = {"dav", "x"};
  const tw::dav::DavOrigin origin{"http", "127.0.0.1", 80};
  if (auto responses = tw::dav::parse_multistatus(body, std::nullopt)) {
    for (const auto& r : *responses) (void)tw::dav::dav_resolve_href(r.href, origin, folder);
  }
  (void)tw::dav::parse_multistatus(body, 2);
  (void)tw::dav::dav_parse_date(body);
  (void)tw::dav::dav_status_code(body);
  (void)tw::dav::dav_decode_path(body);
  return 0;
}
