// Fuzz target: any bytes parsed as a multistatus reply, with and without a cap; each href found
// is resolved against a folder, and the same bytes are read as a date, a status line and a path.
// The reply is also read as it would arrive, in pieces cut where its first byte says, and must
// give exactly what the whole reply gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/dav/href.h"
#include "core/dav/multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> folder = {"dav", "x"};
  const tw::dav::DavOrigin origin{"http", "127.0.0.1", 80};
  auto responses = tw::dav::parse_multistatus(body, std::nullopt);
  if (responses) {
    // A listing's resolver, which skips the decoding of hrefs written like one before, must
    // answer for every href what the full reading answers.
    tw::dav::DavFolderHrefs hrefs(origin, folder);
    std::string name;
    for (const auto& r : *responses) {
      const tw::dav::HrefTarget full = tw::dav::dav_resolve_href(r.href, origin, folder);
      const tw::dav::HrefTarget quick = hrefs.resolve(r.href, name);
      if (full.index() != quick.index()) std::abort();
      if (const auto* child = std::get_if<tw::dav::HrefChild>(&full); child && child->name != name)
        std::abort();
    }
  }
  const std::size_t piece = size ? std::size_t(data[0] % 61) + 1 : 1;
  tw::dav::MultistatusStream stream(std::nullopt);
  bool fed = true;
  // Each piece lives only as long as its feed, as a piece read from the network does: what the
  // parser keeps of it must be its own copy.
  for (std::size_t at = 0; fed && at < size; at += piece) {
    std::string held(body.substr(at, piece));
    fed = bool(stream.feed(held));
    held.assign(held.size(), '\xff');
  }
  auto streamed = stream.finish();
  if (streamed.has_value() != responses.has_value()) std::abort();
  if (responses ? *streamed != *responses : streamed.error().message != responses.error().message)
    std::abort();
  (void)tw::dav::parse_multistatus(body, 2);
  (void)tw::dav::dav_parse_date(body);
  (void)tw::dav::dav_status_code(body);
  (void)tw::dav::dav_decode_path(body);
  return 0;
}
