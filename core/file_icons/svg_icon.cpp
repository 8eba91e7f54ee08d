/*
 * Draws an SVG document into a square Cairo surface through librsvg and copies the pixels out as
 * RGBA with straight alpha. Size and emptiness are checked first, then the document is parsed,
 * drawn and converted row by row. The Cairo and librsvg objects are held by owning pointers, so
 * each early return releases them.
 */
#include "core/file_icons/svg_icon.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>

#include "core/file_icons/file_icons.h"

namespace tw::file_icons {

namespace {

struct HandleFree {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

Result<thumbs::Image> render_svg_icon(std::string_view svg, std::uint32_t edge) {
  // The bounds keep the later conversion to int and the buffer size small: at 512 the pixels take
  // 1 MiB.
  if (edge < 1 || edge > 512) return fail(std::string(kBadIconSizeText));
  if (svg.empty()) return fail(std::string(kNoIconText));
  GError* error = nullptr;
  // Theme icons never reference other files: the handle gets no base file, so a reference
  // inside the document resolves to nothing.
  std::unique_ptr<RsvgHandle, HandleFree> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (!handle) {
    if (error) g_error_free(error);
    return fail(std::string(kNoIconText));
  }
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(edge), int(edge)));
  // Cairo returns a surface object even on failure, so its status has to be asked; a null check
  // would not notice.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return fail(std::string(kBadIconSizeText));
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  const RsvgRectangle viewport{0, 0, double(edge), double(edge)};
  const bool drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
  // The same error variable serves both calls, as a successful parse leaves it null. It is freed
  // before the result is judged so that no return leaks it.
  if (error) g_error_free(error);
  if (!drawn) return fail(std::string(kNoIconText));
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface.get());

  thumbs::Image image;
  image.width = image.height = image.source_width = image.source_height = edge;
  image.alpha = true;
  image.rgba.resize(std::size_t(edge) * edge * 4);
  const auto* data = cairo_image_surface_get_data(surface.get());
  // Rows are stepped by Cairo's stride in bytes, which may exceed four times the width.
  const int stride = cairo_image_surface_get_stride(surface.get());
  bool any = false;
  for (std::uint32_t y = 0; y < edge; ++y) {
    // Cairo's ARGB32 is a native-endian 32-bit word with premultiplied colour.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (std::uint32_t x = 0; x < edge; ++x) {
      const std::uint32_t px = row[x];
      const std::uint32_t a = px >> 24;
      auto* out = &image.rgba[(std::size_t(y) * edge + x) * 4];
      // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (64 * 255 + 64) /
      // 128 = 128. Alpha 0 would divide by zero and yields 0, and the cap keeps a colour above its
      // alpha within a byte.
      auto straight = [a](std::uint32_t c) {
        return std::uint8_t(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      out[0] = straight((px >> 16) & 0xff);
      out[1] = straight((px >> 8) & 0xff);
      out[2] = straight(px & 0xff);
      out[3] = std::uint8_t(a);
      any = any || a != 0;
    }
  }
  // A document can render without error and still leave each pixel transparent; that counts as no
  // icon.
  if (!any) return fail(std::string(kNoIconText));
  return image;
}

}  // namespace tw::file_icons
