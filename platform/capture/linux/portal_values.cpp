/*
 * Turns bus values, file addresses, frame buffers and PNG bytes into checked C++ values, and gives
 * an empty optional or false for what does not fit. An answer passes through parse_portal_reply;
 * portal_reply_error then judges its code, while vardict_text and first_portal_stream read its
 * dictionary. checked_frame_size is the one size rule, shared by the stream list, the frame copy
 * and the PNG reader. References obtained from GLib go into a VariantPtr, so early returns release
 * them. Nothing is kept between calls.
 */
#include "platform/capture/linux/portal_values.h"

#include <png.h>

#include <cstring>

namespace tw::capture {

std::optional<PortalReply> parse_portal_reply(GVariant* parameters) {
  // g_variant_get requires a value that matches its format string, so the type is checked first.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
    return std::nullopt;
  PortalReply reply;
  GVariant* results = nullptr;
  // The "@" hands out a new reference to the dictionary, which `reply.results` takes over; it
  // outlives `parameters`.
  g_variant_get(parameters, "(u@a{sv})", &reply.code, &results);
  reply.results.reset(results);
  return reply;
}

std::optional<RecordingError> portal_reply_error(std::uint32_t code) {
  if (code == 0) return std::nullopt;
  return code == 1 ? RecordingError::kTargetLost : RecordingError::kCaptureFailed;
}

std::optional<std::string> vardict_text(GVariant* dict, const char* key) {
  if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  VariantPtr value(g_variant_lookup_value(dict, key, nullptr));
  if (!value || !(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                  g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return std::nullopt;
  gsize length = 0;
  const char* text = g_variant_get_string(value.get(), &length);
  std::string out(text, length);
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string portal_request_path(std::string_view unique_name, std::string_view token) {
  // ":1.42" becomes "1_42". As the path depends only on the name and the token, a caller can
  // listen for the answer before it makes the request.
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  // The length comes first: a string_view need not end in NUL, and the comparison could read past
  // it.
  if (uri.size() < kScheme.size() ||
      g_ascii_strncasecmp(uri.data(), kScheme.data(), kScheme.size()) != 0)
    return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && !(host.size() == 9 && g_ascii_strncasecmp(host.data(), "localhost", 9) == 0))
    return std::nullopt;
  uri.remove_prefix(slash);
  // A query or fragment is no part of a file's name.
  if (uri.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // Both digits must lie inside the address: "%2" at its end is refused.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = hex_digit(uri[i + 1]), lo = hex_digit(uri[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += char(hi * 16 + lo);
    i += 2;
  }
  if (path.find('\0') != std::string::npos || path.size() > 4096) return std::nullopt;
  // Each component a plain name: no empty, "." or ".." steps.
  for (std::size_t at = 1; at <= path.size();) {
    const auto end = std::min(path.find('/', at), path.size());
    const std::string_view part(path.data() + at, end - at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    at = end + 1;
  }
  return path;
}

std::optional<PortalStream> first_portal_stream(GVariant* results) {
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  VariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) return std::nullopt;
  VariantPtr first(g_variant_get_child_value(streams.get(), 0));
  PortalStream out;
  GVariant* props = nullptr;
  g_variant_get(first.get(), "(u@a{sv})", &out.node, &props);
  VariantPtr owned(props);
  if (out.node == 0 || out.node == 0xFFFFFFFFu) return std::nullopt;
  if (VariantPtr size{g_variant_lookup_value(props, "size", G_VARIANT_TYPE("(ii)"))}) {
    gint32 w = 0, h = 0;
    g_variant_get(size.get(), "(ii)", &w, &h);
    // A bad size leaves 0 × 0 but keeps the stream, whose node is still known.
    if (auto checked = checked_frame_size(w, h)) {
      out.width = checked->width;
      out.height = checked->height;
    }
  }
  return out;
}

std::optional<FrameSize> checked_frame_size(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || width > kMaxPortalSide || height > kMaxPortalSide)
    return std::nullopt;
  return FrameSize{std::uint32_t(width), std::uint32_t(height)};
}

bool copy_frame_bgra(const std::uint8_t* data, std::size_t length, std::int64_t stride,
                     FrameSize size, PixelOrder order, std::vector<std::uint8_t>& out) {
  if (!data || !checked_frame_size(size.width, size.height)) return false;
  const std::size_t row = std::size_t(size.width) * 4;
  // This also turns away negative strides, which the unsigned cast below would make huge.
  if (stride < std::int64_t(row)) return false;
  // The last row ends at (height - 1) × stride + row; stride is at most what `length` allows.
  const auto pitch = std::uint64_t(stride);
  // Keeps the product in the next line from overflowing with a stride near INT64_MAX.
  if (pitch > length) return false;
  // For 2 × 2 pixels with a stride of 12 this is 1 * 12 + 8 = 20 bytes; the last row needs no
  // padding.
  const std::uint64_t need = (size.height - 1) * pitch + row;
  if (need > length) return false;
  out.resize(row * size.height);
  const bool swap = order == PixelOrder::kRGBx || order == PixelOrder::kRGBA;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint8_t* src = data + y * pitch;
    std::uint8_t* dst = out.data() + y * row;
    if (!swap) {
      std::memcpy(dst, src, row);
      continue;
    }
    for (std::size_t x = 0; x < row; x += 4) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
      dst[x + 3] = src[x + 3];
    }
  }
  return true;
}

std::optional<Picture> decode_screen_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Only the header has been read so far, so an oversized picture is refused before its pixels are
  // allocated.
  if (!checked_frame_size(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Set after the header is read, which fills in the file's own format; libpng then converts to
  // 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.resize(std::size_t(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
  return picture;
}

}  // namespace tw::capture
