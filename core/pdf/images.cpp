#include "core/pdf/images.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/kinds/gate.h"
#include "core/pdf/image_object.h"
#include "core/photoclean/photoclean.h"

namespace tw::pdf {

ImagePageGeometry image_page_geometry(std::uint32_t pw, std::uint32_t ph, ImageFit fit) {
  const float w = float(pw), h = float(ph);
  ImagePageGeometry g;
  if (fit == ImageFit::Image) {
    g.page_w = g.draw_w = 0.75F * w;
    g.page_h = g.draw_h = 0.75F * h;
    return g;
  }
  // A square picture gets an upright page.
  g.page_w = pw > ph ? 842.0F : 595.0F;
  g.page_h = pw > ph ? 595.0F : 842.0F;
  const float s = std::min((g.page_w - 48) / w, (g.page_h - 48) / h);
  g.draw_w = w * s;
  g.draw_h = h * s;
  g.x = (g.page_w - g.draw_w) * 0.5F;
  g.y = (g.page_h - g.draw_h) * 0.5F;
  return g;
}

std::string image_page_content(const ImagePageGeometry& g) {
  return fmt::format("q\n{:.3f} 0 0 {:.3f} {:.3f} {:.3f} cm\n/Im0 Do\nQ\n", g.draw_w, g.draw_h, g.x,
                     g.y);
}

namespace {

// The page turn that shows a picture of this EXIF orientation upright; mirrored orientations
// (2, 4, 5, 7) cannot be shown by a turn and stay as stored.
int page_turn_of(std::optional<std::uint16_t> orientation) {
  switch (orientation.value_or(1)) {
    case 3:
      return 180;
    case 6:
      return 90;
    case 8:
      return 270;
    default:
      return 0;
  }
}

}  // namespace

Result<Written> images_to_pdf(const std::vector<std::string>& images, ImageFit fit,
                              std::string_view out, const output::ReplaceArg& replace) {
  if (images.empty()) return fail(std::string(kNoImagesText));
  auto doc = Document::empty();
  doc->set_min_version("1.7");
  QPDF& qpdf = doc->qpdf();
  try {
    QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (const auto& path : images) {
      std::string bytes;
      {
        // Ordinary pictures, and of the HDR stills the OpenEXR ones, which the picture decoders
        // read and the image objects tone-map.
        auto checked =
            kinds::check_open_format(path, {kinds::ContentKind::Image, kinds::ContentKind::Hdr});
        if (!checked || (checked->kind == kinds::ContentKind::Hdr && checked->mime != "image/x-exr"))
          return fail(std::string(kOpenFormatRefusedText));
        auto read = checked->file.read_to_end();
        if (!read) return fail(fmt::format("無法讀取 {}:{}", path, read.error().message));
        bytes = std::move(*read);
      }
      const ByteSpan data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
      // A camera's turn of the picture becomes the page's: the picture stays as stored (a
      // photograph's own bytes go in unchanged) and the page shows it upright.
      const int turn = page_turn_of(photoclean::exif_orientation(bytes));
      ImageForPdf image = TW_TRY(decode_image_for_pdf(data));
      if (image.jpeg) bytes = {};  // the image holds its own copy
      const auto [pw, ph] = std::pair{image.picture.width, image.picture.height};
      if (pw == 0 || ph == 0) return fail(std::string(kPictureEmptyText));
      QPDFObjectHandle picture = qpdf.getObjectByObjGen(add_image_object(qpdf, image));
      image = {};
      const ImagePageGeometry g = image_page_geometry(pw, ph, fit);
      QPDFObjectHandle content = QPDFObjectHandle::newStream(&qpdf, image_page_content(g));
      compress_stream(content);
      QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
      xobjects.replaceKey("/Im0", picture);
      QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
      resources.replaceKey("/XObject", xobjects);
      QPDFObjectHandle box = QPDFObjectHandle::newArray();
      box.appendItem(QPDFObjectHandle::newInteger(0));
      box.appendItem(QPDFObjectHandle::newInteger(0));
      box.appendItem(QPDFObjectHandle::newReal(g.page_w, 3));
      box.appendItem(QPDFObjectHandle::newReal(g.page_h, 3));
      QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
      page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
      page.replaceKey("/Parent", root);
      page.replaceKey("/Contents", content);
      page.replaceKey("/MediaBox", box);
      page.replaceKey("/Resources", resources);
      if (turn != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turn));
      kids.appendItem(qpdf.makeIndirectObject(page));
    }
    root.replaceKey("/Kids", kids);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
  } catch (const std::exception& e) {
    return fail(std::string(kUnreadablePrefix) + e.what());
  }
  return write_pdf_output(*doc, out, replace, /*object_streams=*/true);
}

}  // namespace tw::pdf
