/*
 * Turns one OCR request into its reply. perform_ocr_request picks the branch by the request's
 * kind. A page goes from language to engine to decoded picture and then to the vertical or the
 * horizontal reader, and a failure becomes the reply's error kind. Both subtitle kinds share
 * subtitle_reply, which hands the media loaders a callback that reads each picture with the same
 * engine; its refusals travel as text inside a successful reply, not as an error kind.
 */
#include "core/ocr/worker/worker.h"

#include <utility>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/media/subtitle/mkv_subtitles.h"
#include "core/media/subtitle/pgs.h"
#include "core/ocr/engine/vertical.h"
#include "core/picture/decode.h"

namespace tw::ocr {

namespace {

// An exact comparison: any other text, the empty one and VERTICAL-RTL included, means horizontal.
bool is_vertical(std::string_view layout) {
  return layout == "vertical-rtl" || layout == "vertical-ltr";
}

// The extension of the path's last name, compared without regard to case.
bool has_sup_extension(std::string_view path) {
  // Only the last name counts, so a dot in a folder's name is not taken for an extension.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The dot must not come first: a file named just .sup has no extension, while a.SUP has one.
  return dot != std::string_view::npos && dot > 0 && ascii_iequal(name.substr(dot + 1), "sup");
}

// The text sits in the inner result, so the launcher receives an Ok reply whose SubtitleTrack
// holds an Err.
SubtitleTrackOutput refused(std::string_view text) {
  return SubtitleTrackOutput{std::unexpected(std::string(text))};
}

// For a file the track is ignored. The extension is checked before the language, so a request
// wrong in both gets the format text.
OcrReply subtitle_reply(const std::string& path, std::string_view track,
                        std::string_view language, bool file, const WorkerOptions& options) {
  if (file && !has_sup_extension(path)) return refused(kSubtitleFormatText);
  auto engine = ocr_language_supported(language, options.tessdata);
  if (!engine) return refused(kOcrLanguageRefusedText);
  // Every subtitle picture is read as a page; its lines are the cue's lines.
  const media::BitmapRecogniser recognise =
      [&](const media::RgbaPicture& picture) -> Result<std::string> {
    // The last argument asks for no words, since only the text of the lines is used.
    auto lines = ocr_recognize(*engine, RgbaPicture{picture.width, picture.height, picture.pixels},
                               false);
    if (!lines) return fail(std::string(kOcrRecognitionFailedText));
    std::string text;
    // Lines "a" and "b" give "a\nb", with no break at the end.
    for (const auto& line : *lines) {
      if (!text.empty()) text += '\n';
      text += line.text;
    }
    return text;
  };
  // The callback holds the engine by reference, so it must not be used after this function
  // returns.
  auto cues = file ? media::load_sup_subtitles(path, std::nullopt, &recognise, {})
                   : media::load_mkv_subtitles(path, track, std::nullopt, &recognise, true, {});
  if (!cues) return refused(cues.error().message);
  std::vector<SubtitleCue> out;
  out.reserve(cues->size());
  // Cues that hold no text are left out. A text cue gets an empty picture and a zero box.
  for (const auto& c : *cues)
    if (c.is_text()) out.push_back({c.start, c.end, "text", c.text(), {}, 0, 0, 0, 0});
  return SubtitleTrackOutput{std::move(out)};
}

}  // namespace

OcrResult<RgbaPicture> decode_ocr_image(std::string_view text, std::uint32_t max_dimension) {
  const auto refuse = std::unexpected(OcrErrorKind::kInvalidImage);
  // The length is checked before decoding, so an oversized text costs no decoding work.
  if (text.empty() || text.size() > kOcrPictureTextLimit) return refuse;
  auto bytes = base64_decode(text);
  if (!bytes || bytes->empty()) return refuse;
  // Each decoder checks the header's size against these bounds before it makes any pixel buffer.
  // The fit box of the largest side only asks for RGBA 8-bit straight from the decoder: the side
  // bound refuses any picture it would reduce, so a page is never scaled down.
  const picture::DecodeOptions options{.fit_edge = max_dimension,
                                       .max_pixels = kOcrPictureMemoryLimit / 4,
                                       .max_side = max_dimension};
  // The pixel bound is 67,108,864 / 4 = 16,777,216, or 4096 x 4096. With a largest side of 3000
  // the side bound is reached first, at 9,000,000 pixels.
  auto decoded = picture::decode_picture(
      {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, options);
  // Frees the encoded bytes before the conversion below, so they do not add to its memory. The
  // decoded picture must therefore not point into them.
  bytes.reset();
  if (!decoded) return refuse;
  picture::Picture rgba = picture::to_rgba8(std::move(decoded->picture));
  if (rgba.width < 1 || rgba.height < 1 || rgba.width > max_dimension ||
      rgba.height > max_dimension)
    return refuse;
  // std::get throws if the samples are not 8-bit, so this relies on to_rgba8 above.
  return RgbaPicture{rgba.width, rgba.height,
                     std::get<std::vector<std::uint8_t>>(std::move(rgba.samples))};
}

OcrResult<OcrCapabilities> ocr_capabilities(const WorkerOptions& options) {
  return OcrCapabilities{installed_languages(options.tessdata, options.display_language),
                         kOcrMaxDimension};
}

OcrResult<PageOutput> ocr_page(const PageRequest& request, const WorkerOptions& options) {
  const bool vertical = is_vertical(request.layout);
  // The engine comes first because its largest side bounds the picture; a bad language is thus
  // reported even when the picture is bad too.
  auto engine = ocr_language_supported(request.language, options.tessdata);
  if (!engine) return std::unexpected(engine.error());
  auto picture = decode_ocr_image(request.jpeg, engine->max_dimension());
  if (!picture) return std::unexpected(picture.error());
  // Vertical columns carry no words, whatever the request asked for.
  if (vertical)
    return ocr_vertical_page(*engine, std::move(*picture), request.layout == "vertical-rtl",
                             request.no_red);
  // Changes the picture in place before it is read; the vertical reader gets the flag instead.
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
    return subtitle_reply(track->path, track->track, track->language, false, options);
  // Any kind without a branch above ends here, where std::get throws unless it is a subtitle file.
  const auto& file = std::get<SubtitleFileRequest>(request);
  return subtitle_reply(file.path, {}, file.language, true, options);
}

}  // namespace tw::ocr
