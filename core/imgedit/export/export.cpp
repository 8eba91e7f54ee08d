/*
 * Carries a picture from its source through the operation list to encoded bytes, which are placed
 * on disk or handed back as a preview. export_image settles the destination and the source's
 * suitability before it loads anything, then passes the picture to encode_edited, and only fully
 * written bytes are moved to the destination. encode_edited keeps layers apart for a PSD and
 * leaves them to apply_edit_ops for the other formats. A failing step ends the call at once
 * through TW_TRY, so each step can rely on the results before it.
 */
#include "core/imgedit/export/export.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/imgedit/hdr/hdr_image.h"
#include "core/imgedit/info/info.h"
#include "core/imgedit/psd/psd.h"
#include "core/picture/decode.h"
#include "core/picture/scale.h"
#include "platform/fs.h"

namespace tw::imgedit {

using picture::Picture;

namespace {

std::string lower_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // Only a dot after the last slash counts: "/a.b/scan" gives an empty string, while "/a/src.HDR"
  // gives "hdr".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

Result<Encoded> encode_edited(Picture source, std::span<const Op> ops, ExportFormat format,
                              unsigned quality, std::optional<std::string_view> tw) {
  if (format != ExportFormat::Psd) {
    Picture edited = TW_TRY(apply_edit_ops(std::move(source), ops));
    std::string bytes = TW_TRY(encode_image(edited, format, quality));
    return Encoded{std::move(bytes), edited.width, edited.height};
  }
  // Layers come last: the steps before the first one make the background.
  const auto first_layer = std::find_if(ops.begin(), ops.end(), [](const Op& op) {
    return std::holds_alternative<Layer>(op);
  });
  // Checked before any pixel work: {Rotate, Layer, Crop} is refused because Crop follows the first
  // layer. With no layers the range is empty and every step goes into the background.
  if (std::any_of(first_layer, ops.end(), [](const Op& op) { return !std::holds_alternative<Layer>(op); }))
    return fail(std::string(kLayersLastText));
  Picture background = picture::to_rgba8(
      TW_TRY(apply_edit_ops(std::move(source), ops.first(std::size_t(first_layer - ops.begin())))));
  // A copy, since write_psd needs the plain background as well as the merged picture.
  Picture merged = background;
  std::vector<PsdLayer> layers;
  for (auto it = first_layer; it != ops.end(); ++it) {
    const Layer& layer = std::get<Layer>(*it);
    Picture pixels = TW_TRY(decode_base64_image(layer.png, background.width, background.height));
    // Composite first: the next line moves the pixels into the layer list.
    merged = composite_layer(std::move(merged), pixels);
    layers.push_back(PsdLayer{layer.name, std::move(pixels), 0, 0});
  }
  std::string bytes = TW_TRY(write_psd(background, "Background", layers, merged, tw));
  return Encoded{std::move(bytes), merged.width, merged.height};
}

Result<ExportResult> export_image(const ExportRequest& request) {
  const output::ConfirmedTarget target =
      TW_TRY(output::confirm_save_target(request.out, request.replace));
  if (is_hdr_format(request.format)) {
    const std::string ext = lower_extension(request.src);
    if (ext != "exr" && ext != "hdr") return fail(std::string(kHdrSourceOnlyText));
  }
  // An export to OpenEXR or Radiance reads the source's own float samples; every other one edits
  // the picture as the editor shows it.
  Picture source = TW_TRY(load_image_for_edit(request.src, is_hdr_format(request.format)));
  // The view borrows the request's string, which outlives this call.
  const std::optional<std::string_view> tw =
      request.tw ? std::optional<std::string_view>(*request.tw) : std::nullopt;
  Encoded encoded =
      TW_TRY(encode_edited(std::move(source), request.ops, request.format, request.quality, tw));
  // The scratch folder beside the output goes when this returns, whatever happened.
  output::TempOutput temp = TW_TRY(output::temp_output_in(request.out, "image"));
  {
    // The inner block ends the file object's life before its path is used for the replacement
    // below.
    auto file = platform::File::create_new(temp.output());
    if (!file) return fail(fmt::format(fmt::runtime(kExportWriteFailedText), file.error().message));
    if (auto written = file->write_all(encoded.bytes); !written)
      return fail(fmt::format(fmt::runtime(kExportWriteFailedText), written.error().message));
  }
  TW_TRY(output::safe_replace_output(target, temp.output(), request.out));
  return ExportResult{request.out, encoded.width, encoded.height, encoded.bytes.size()};
}

Result<std::string> render_edit_preview(Picture source, std::span<const Op> ops) {
  Picture edited;
  const Document* last =
      ops.empty() ? nullptr : std::get_if<Document>(&ops.back());
  if (last && (last->w > kEditPreviewEdge || last->h > kEditPreviewEdge)) {
    // The correction straight at the reduced size, rather than at full size and then reduced.
    const picture::Size fit = picture::fit_box(last->w, last->h, kEditPreviewEdge);
    // Only the target size shrinks: 3000 × 2000 becomes 1600 × 1067, and neither side goes below
    // 2. The points stay as they are because they refer to the picture before the correction,
    // which is not reduced.
    Document reduced = *last;
    reduced.w = std::max<std::uint32_t>(fit.width, 2);
    reduced.h = std::max<std::uint32_t>(fit.height, 2);
    Picture before = TW_TRY(apply_edit_ops(std::move(source), ops.first(ops.size() - 1)));
    // The size the full output would have is checked as the export would check it.
    if (auto refused = picture::check_image_dimensions(last->w, last->h))
      return fail(std::move(*refused));
    edited = TW_TRY(correct_document(before, reduced.points, reduced.w, reduced.h));
  } else {
    edited = TW_TRY(apply_edit_ops(std::move(source), ops));
    if (edited.width > kEditPreviewEdge || edited.height > kEditPreviewEdge) {
      const picture::Size fit = picture::fit_box(edited.width, edited.height, kEditPreviewEdge);
      edited = TW_TRY(resize_picture(std::move(edited), fit.width, fit.height));
    }
  }
  const Picture rgba = picture::to_rgba8(std::move(edited));
  const std::string png = TW_TRY(encode_png(rgba));
  std::string out;
  out.reserve(8 + png.size());
  // Lowest byte first: 1600 goes out as 64, 6, 0, 0.
  for (std::uint32_t v : {rgba.width, rgba.height})
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 255);
  out += png;
  return out;
}

}  // namespace tw::imgedit
