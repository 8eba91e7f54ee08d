#include "core/pdf/stamp.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "core/pdf/image_object.h"
#include "core/pdf/page_list.h"

namespace tw::pdf {

namespace {

// a × b for PDF matrices (a applied first).
Matrix multiply(const Matrix& a, const Matrix& b) {
  return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
          a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
          a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// A graphics state of opacity `o` for fills and strokes.
QPDFObjectHandle opacity_state(QPDF& qpdf, float o) {
  QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
  gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
  gs.replaceKey("/ca", QPDFObjectHandle::newReal(o, 4));
  gs.replaceKey("/CA", QPDFObjectHandle::newReal(o, 4));
  return qpdf.makeIndirectObject(gs);
}

// The picture decoded and embedded; its id and height/width ratio.
struct Embedded {
  QPDFObjectHandle object;
  float ratio = 1;
};

Result<Embedded> embed_picture(QPDF& qpdf, ByteSpan png) {
  auto image = TW_TRY(decode_image_for_pdf(png));
  if (image.picture.width == 0 || image.picture.height == 0)
    return fail(std::string(kPictureEmptyText));
  const float ratio = float(image.picture.height) / float(image.picture.width);
  const QPDFObjGen id = add_image_object(qpdf, image);
  return Embedded{qpdf.getObjectByObjGen(id), ratio};
}

// The number n of a name "<stem>n" (digits only), else none.
std::optional<std::uint64_t> numbered(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() == stem.size() || name.size() > stem.size() + 9)
    return std::nullopt;
  std::uint64_t n = 0;
  const char* first = name.data() + stem.size();
  const auto [end, ec] = std::from_chars(first, name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

// The first overlay number past every TwO<n> and TwOg<n> any page of the document names.
std::uint64_t overlay_base(const std::vector<QPDFObjectHandle>& pages) {
  std::uint64_t base = 0;
  for (const auto& page : pages) {
    QPDFObjectHandle resources = page_resources_copy(page);
    for (const char* key : {"/XObject", "/ExtGState"}) {
      QPDFObjectHandle sub = resources.getKey(key);
      if (!sub.isDictionary()) continue;
      for (const auto& name : sub.getKeys()) {
        const std::string_view n = std::string_view(name).substr(1);
        auto found = numbered(n, "TwOg");
        if (!found) found = numbered(n, "TwO");
        if (found) base = std::max(base, *found + 1);
      }
    }
  }
  return base;
}

}  // namespace

Matrix picture_matrix(QPDFObjectHandle page, float cx, float cy, float width, float angle,
                      float ratio, float min_width) {
  const auto [W, H] = page_display_size(page);
  const float w = std::min(4.0F, std::max(min_width, width)) * W;
  const float h = ratio * w;
  const float radians = angle * 0.017453292F;
  const float c = std::cos(radians), s = std::sin(radians);
  const float tx = cx * W - (w / 2) * c + (h / 2) * s;
  const float ty = (1 - cy) * H - (w / 2) * s - (h / 2) * c;
  return multiply({w * c, w * s, -h * s, h * c, tx, ty}, upright_matrix(page));
}

Result<Written> stamp_pdf(const Source& source, const StampSpec& stamp, std::string_view out,
                          const output::ReplaceArg& replace) {
  TW_TRY(check_png_data(stamp.png));
  auto opened = TW_TRY(open_pdf_source(source));
  QPDF& qpdf = opened.doc->qpdf();
  auto pages = TW_TRY(page_list(qpdf));
  const auto chosen = TW_TRY(parse_page_list(stamp.pages, std::uint32_t(pages.size())));
  try {
    const Embedded picture = TW_TRY(embed_picture(qpdf, stamp.png));
    const float opacity = std::clamp(stamp.opacity, 0.0F, 1.0F);
    QPDFObjectHandle gs = opacity_state(qpdf, std::isnan(opacity) ? 0.0F : opacity);
    std::set<std::uint32_t> done;
    for (std::uint32_t p : chosen) {
      if (!done.insert(p).second) continue;
      QPDFObjectHandle page = pages[p - 1];
      const Matrix m =
          picture_matrix(page, stamp.cx, stamp.cy, stamp.width, stamp.angle, picture.ratio, 0.01F);
      QPDFObjectHandle resources = page_resources_copy(page);
      QPDFObjectHandle xobjects = resource_subdictionary(resources, "XObject");
      QPDFObjectHandle states = resource_subdictionary(resources, "ExtGState");
      // One suffix for both names, the first that neither dictionary holds yet.
      std::string image_name = "TwStamp", state_name = "TwGs";
      for (std::uint64_t n = 2;
           xobjects.hasKey("/" + image_name) || states.hasKey("/" + state_name); ++n) {
        image_name = fmt::format("TwStamp{}", n);
        state_name = fmt::format("TwGs{}", n);
      }
      xobjects.replaceKey("/" + image_name, picture.object);
      states.replaceKey("/" + state_name, gs);
      TW_TRY(set_page_resources(page, resources));
      TW_TRY(append_page_content(
          qpdf, page,
          fmt::format("/{} gs\n{} cm\n/{} Do\n", state_name, matrix_text(m), image_name)));
    }
  } catch (const std::exception& e) {
    return fail(std::string(kUnreadablePrefix) + e.what());
  }
  compress_streams(*opened.doc);
  return write_pdf_output(*opened.doc, out, replace);
}

Result<Written> overlay_pdf(const Source& source, const std::vector<OverlayItem>& items,
                            std::string_view out, const output::ReplaceArg& replace) {
  if (items.empty()) return fail(std::string(kOverlayEmptyText));
  for (const auto& item : items) TW_TRY(check_png_data(item.png));
  auto opened = TW_TRY(open_pdf_source(source));
  QPDF& qpdf = opened.doc->qpdf();
  auto pages = TW_TRY(page_list(qpdf));
  try {
    // Names continue past those an earlier run left, so its marks keep their pictures.
    const std::uint64_t base = overlay_base(pages);
    struct Cached {
      const std::vector<std::uint8_t>* png;
      Embedded picture;
    };
    std::vector<Cached> cache;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const OverlayItem& item = items[i];
      if (item.page < 1 || item.page > pages.size())
        return fail(fmt::format("沒有第 {} 頁", item.page));
      QPDFObjectHandle page = pages[item.page - 1];
      auto hit = std::find_if(cache.begin(), cache.end(),
                              [&](const Cached& c) { return *c.png == item.png; });
      if (hit == cache.end()) {
        cache.push_back({&item.png, TW_TRY(embed_picture(qpdf, item.png))});
        hit = cache.end() - 1;
      }
      const Matrix m = picture_matrix(page, item.cx, item.cy, item.width, item.angle,
                                      hit->picture.ratio, 0.005F);
      const std::uint64_t n = base + i;
      QPDFObjectHandle resources = page_resources_copy(page);
      resource_subdictionary(resources, "XObject")
          .replaceKey(fmt::format("/TwO{}", n), hit->picture.object);
      std::string content;
      if (item.opacity < 0.999F) {
        const float o = std::max(0.0F, item.opacity);
        resource_subdictionary(resources, "ExtGState")
            .replaceKey(fmt::format("/TwOg{}", n), opacity_state(qpdf, o));
        content = fmt::format("/TwOg{} gs\n", n);
      }
      TW_TRY(set_page_resources(page, resources));
      content += fmt::format("{} cm\n/TwO{} Do\n", matrix_text(m), n);
      TW_TRY(append_page_content(qpdf, page, content));
    }
  } catch (const std::exception& e) {
    return fail(std::string(kUnreadablePrefix) + e.what());
  }
  compress_streams(*opened.doc);
  return write_pdf_output(*opened.doc, out, replace);
}

}  // namespace tw::pdf
