#include "core/ocr/worker/worker.h"

#include <leptonica/allheaders.h>

#include <memory>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/ocr/engine/vertical.h"

namespace tw::ocr {

namespace {

struct PixFree {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

bool is_vertical(std::string_view layout) {
  return layout == "vertical-rtl" || layout == "vertical-ltr";
}

// The extension of the path's last name, compared without regard to case.
bool has_sup_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && ascii_iequal(name.substr(dot + 1), "sup");
}

SubtitleTrackOutput refused(std::string_view text) {
  return SubtitleTrackOutput{std::unexpected(std::string(text))};
}

OcrReply subtitle_reply(std::string_view path, std::string_view language, bool file,
                        const WorkerOptions& options) {
  if (file && !has_sup_extension(path)) return refused(kSubtitleFormatText);
  auto engine = ocr_language_supported(language, options.tessdata);
  if (!engine) return refused(kOcrLanguageRefusedText);
  // The subtitle readers are not part of this build: the exchange cannot serve the request.
  return std::unexpected(OcrErrorKind::kUnavailable);
}

}  // namespace

OcrResult<RgbaPicture> decode_ocr_image(std::string_view text, std::uint32_t max_dimension) {
  const auto refuse = std::unexpected(OcrErrorKind::kInvalidImage);
  if (text.empty() || text.size() > kOcrPictureTextLimit) return refuse;
  auto bytes = base64_decode(text);
  if (!bytes || bytes->empty()) return refuse;
  setMsgSeverity(L_SEVERITY_NONE);
  const auto* data = reinterpret_cast<const l_uint8*>(bytes->data());
  // The header's size first: a picture that claims too much is refused before any pixel
  // buffer is made for it.
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, iscmap = 0;
  if (pixReadHeaderMem(data, bytes->size(), &format, &w, &h, &bps, &spp, &iscmap) != 0)
    return refuse;
  auto fits = [&](l_int32 width, l_int32 height) {
    return width >= 1 && height >= 1 && static_cast<std::uint32_t>(width) <= max_dimension &&
           static_cast<std::uint32_t>(height) <= max_dimension &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <=
               kOcrPictureMemoryLimit;
  };
  if (!fits(w, h)) return refuse;
  PixPtr pix(pixReadMem(data, bytes->size()));
  bytes.reset();
  if (!pix || !fits(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return refuse;
  const bool has_alpha = pixGetSpp(pix.get()) == 4 && pixGetDepth(pix.get()) == 32;
  PixPtr rgb(pixConvertTo32(pix.get()));
  if (!rgb) return refuse;
  if (has_alpha) pixSetSpp(rgb.get(), 4);
  pix.reset();
  RgbaPicture picture;
  picture.width = static_cast<std::uint32_t>(pixGetWidth(rgb.get()));
  picture.height = static_cast<std::uint32_t>(pixGetHeight(rgb.get()));
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  const l_uint32* row = pixGetData(rgb.get());
  const l_int32 wpl = pixGetWpl(rgb.get());
  std::uint8_t* out = picture.pixels.data();
  for (std::uint32_t y = 0; y < picture.height; ++y, row += wpl) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // Leptonica keeps a pixel as one word: red, green, blue, alpha from the top byte down.
      const l_uint32 v = row[x];
      *out++ = static_cast<std::uint8_t>(v >> 24);
      *out++ = static_cast<std::uint8_t>(v >> 16);
      *out++ = static_cast<std::uint8_t>(v >> 8);
      *out++ = has_alpha ? static_cast<std::uint8_t>(v) : 255;
    }
  }
  return picture;
}

OcrResult<OcrCapabilities> ocr_capabilities(const WorkerOptions& options) {
  return OcrCapabilities{installed_languages(options.tessdata, options.display_language),
                         kOcrMaxDimension};
}

OcrResult<PageOutput> ocr_page(const PageRequest& request, const WorkerOptions& options) {
  const bool vertical = is_vertical(request.layout);
  auto engine = ocr_language_supported(request.language, options.tessdata);
  if (!engine) return std::unexpected(engine.error());
  auto picture = decode_ocr_image(request.jpeg, engine->max_dimension());
  if (!picture) return std::unexpected(picture.error());
  // Vertical columns carry no words, whatever the request asked for.
  if (vertical)
    return ocr_vertical_page(*engine, std::move(*picture), request.layout == "vertical-rtl",
                             request.no_red);
  if (request.no_red) remove_red_marks(*picture);
  return ocr_recognize(*engine, std::move(*picture), request.include_words);
}

OcrReply perform_ocr_request(const OcrRequest& request, const WorkerOptions& options) {
  if (std::holds_alternative<CapabilitiesRequest>(request)) {
    auto caps = ocr_capabilities(options);
    if (!caps) return std::unexpected(caps.error());
    return *caps;
  }
  if (const auto* page = std::get_if<PageRequest>(&request)) {
    auto lines = ocr_page(*page, options);
    if (!lines) return std::unexpected(lines.error());
    return std::move(*lines);
  }
  if (const auto* track = std::get_if<SubtitleTrackRequest>(&request))
    return subtitle_reply(track->path, track->language, false, options);
  const auto& file = std::get<SubtitleFileRequest>(request);
  return subtitle_reply(file.path, file.language, true, options);
}

}  // namespace tw::ocr
