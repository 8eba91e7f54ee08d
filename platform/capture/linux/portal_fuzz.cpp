// Fuzz target: any bytes through the readers of what the portals and the screen-cast stream
// send. The first byte picks the reader; the rest is a serialised bus value, an address, a frame
// or a PNG file.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/capture/linux/portal_values.h"

using namespace tw::capture;

namespace {

// The bytes as a bus value of `type`, checked the way GDBus checks a received message.
VariantPtr value_of(const char* type, const std::uint8_t* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE);
  g_bytes_unref(bytes);
  return VariantPtr(g_variant_ref_sink(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0] % 5;
  ++data;
  --size;
  switch (pick) {
    case 0: {  // a request's answer
      auto v = value_of("(ua{sv})", data, size);
      if (auto reply = parse_portal_reply(v.get())) {
        (void)portal_reply_error(reply->code);
        if (auto uri = vardict_text(reply->results.get(), "uri")) (void)file_uri_path(*uri);
        (void)vardict_text(reply->results.get(), "session_handle");
        (void)first_portal_stream(reply->results.get());
      }
      break;
    }
    case 1:  // a file address
      (void)file_uri_path(std::string_view(reinterpret_cast<const char*>(data), size));
      break;
    case 2: {  // a frame: width, height and stride (16 bits each), the layout, then the pixels
      if (size < 7) break;
      const std::uint32_t w = std::uint32_t(data[0] | data[1] << 8);
      const std::uint32_t h = std::uint32_t(data[2] | data[3] << 8);
      const std::int64_t stride = std::int64_t(data[4] | data[5] << 8) - 4;
      const auto order = PixelOrder(data[6] % 4);
      std::vector<std::uint8_t> out;
      if (auto s = checked_frame_size(w, h))
        (void)copy_frame_bgra(data + 7, size - 7, stride, *s, order, out);
      break;
    }
    case 3:  // the screenshot's file
      (void)decode_screen_png(std::string_view(reinterpret_cast<const char*>(data), size));
      break;
    default: {  // a stream list on its own
      auto v = value_of("a{sv}", data, size);
      (void)first_portal_stream(v.get());
      break;
    }
  }
  return 0;
}
