// Fuzz target: any bytes read as an XML document to its end or its first error, whole and as a
// document arriving in pieces cut where its first byte says; both readings must give the same
// events (runs of text joined) at the same offsets, and the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/xml/xml.h"

namespace {

constexpr tw::xml::Limits kLimits{.max_depth = 64, .max_attributes = 64, .max_name_bytes = 256};

// The events one after the other, each as kind, offset, name, attributes and text; or the error.
std::string trace(std::string_view doc, std::size_t piece) {
  tw::xml::Reader reader = piece ? tw::xml::Reader::fed(kLimits) : tw::xml::Reader(doc, kLimits);
  std::string out, text;
  // The piece being read lives until the reader needs the next one, as a piece read from the
  // network does; the events read from it are used before it goes.
  std::string held;
  std::size_t fed = 0, text_at = 0;
  const auto flush = [&] {
    if (!text.empty()) out += "T@" + std::to_string(text_at) + ":" + text + "\n";
    text.clear();
  };
  for (int i = 0; i < 100000; ++i) {
    if (!reader.advance()) {
      flush();
      return out + "error " + reader.error().message;
    }
    const tw::xml::Event& e = reader.event();
    if (e.kind == tw::xml::EventKind::NeedMore) {
      if (fed == doc.size()) {
        reader.finish();
      } else {
        held.assign(held.size(), '\xff');
        held.assign(doc.substr(fed, piece));
        reader.feed(held);
        fed += std::min(piece, doc.size() - fed);
      }
      continue;
    }
    if (e.kind == tw::xml::EventKind::Text) {
      if (text.empty()) text_at = e.offset;
      text += e.text;
      continue;
    }
    flush();
    out += std::to_string(int(e.kind)) + "@" + std::to_string(e.offset) + ":" + std::string(e.name);
    for (const auto& a : e.attributes)
      out += " " + std::string(a.name) + "=" + std::string(a.value);
    out += ":" + std::string(e.text) + "\n";
    if (e.kind == tw::xml::EventKind::End) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size ? std::size_t(data[0] % 61) + 1 : 1;
  if (trace(doc, 0) != trace(doc, piece)) std::abort();
  return 0;
}
