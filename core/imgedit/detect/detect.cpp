/*
 * Finds faces, plates and text in a picture and returns them as padded whole-pixel rectangles in
 * that picture's own coordinates. Faces are sought in a grey copy; plates and text come from an
 * OCR worker that reads one scaled picture once for each of up to three languages. Both paths may
 * resize the picture, so boxes are divided by the scale before padding. Boxes from the languages
 * gather in one OcrBoxes, where overlapping finds merge, and ocr_areas turns them into results
 * after the last reply.
 */
#include "core/imgedit/detect/detect.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/picture/scale.h"
#include "core/thumbs/image.h"

namespace tw::imgedit {

namespace {

double area(Box b) { return double(b.w) * double(b.h); }

Box union_of(Box a, Box b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

Box scaled_down(Box b, double s) {
  return {float(b.x / s), float(b.y / s), float(b.w / s), float(b.h / s)};
}

Box box_of(const ocr::OcrWord& w) { return {w.x, w.y, w.width, w.height}; }

// The picture at `to` for a detector: RGBA 8-bit resampled with the triangle filter.
picture::Picture resized_rgba(const picture::Picture& rgba, picture::Size to) {
  if (to.width == rgba.width && to.height == rgba.height) {
    picture::Picture copy = rgba;
    return copy;
  }
  return picture::resize_rgba8(rgba, to);
}

// The weights add up to 256, so white gives 255 after the shift and the result fits a byte. The
// input must be 8-bit RGBA.
std::vector<std::uint8_t> gray_of(const picture::Picture& rgba) {
  const auto px = rgba.as<std::uint8_t>();
  std::vector<std::uint8_t> gray(rgba.pixel_count());
  for (std::size_t i = 0; i < gray.size(); ++i) {
    const unsigned r = px[i * 4], g = px[i * 4 + 1], b = px[i * 4 + 2];
    gray[i] = std::uint8_t((77 * r + 150 * g + 29 * b) >> 8);
  }
  return gray;
}

Result<std::vector<DetectedArea>> detect_faces(const picture::Picture& rgba,
                                               const DetectOptions& options) {
  const std::uint32_t w = rgba.width, h = rgba.height;
  // Only shrinks: 6000 × 4000 gives s = 0.5 and 3000 × 2000, while smaller pictures keep s = 1.
  // The minimum of 1 pixel matters for very narrow pictures.
  const double s = std::min(1.0, 3000.0 / double(std::max(w, h)));
  picture::Size size{w, h};
  if (s < 1)
    size = {std::max<std::uint32_t>(std::uint32_t(w * s), 1),
            std::max<std::uint32_t>(std::uint32_t(h * s), 1)};
  const auto small = resized_rgba(rgba, size);
  const auto boxes = TW_TRY(find_faces(size.width, size.height, gray_of(small),
                                       options.cascade_folder));
  std::vector<DetectedArea> out;
  for (const Box& b : boxes)
    if (auto a = padded_area(scaled_down(b, s), 0.12, w, h, "face")) out.push_back(*a);
  return out;
}

// The page picture as the worker takes it: a PNG, or a JPEG when the PNG would not fit into a
// request.
Result<std::string> request_picture(const picture::Picture& rgba) {
  thumbs::Image image;
  image.width = image.source_width = rgba.width;
  image.height = image.source_height = rgba.height;
  const auto px = rgba.as<std::uint8_t>();
  image.rgba.assign(px.begin(), px.end());
  auto png = thumbs::encode_png(image);
  // Base64 writes 4 characters for each 3 bytes begun, and this bound is never below the true
  // length: 10 bytes give 16 both ways. A failed PNG falls through to JPEG as well.
  if (png && png->size() / 3 * 4 + 4 < ocr::kOcrPictureTextLimit) return base64_encode(*png);
  auto jpeg = TW_TRY(thumbs::encode_jpeg(image, 92));
  return base64_encode(jpeg);
}

Result<std::vector<DetectedArea>> detect_plates_and_text(const picture::Picture& rgba,
                                                         DetectKinds kinds,
                                                         const DetectOptions& options,
                                                         const CancelToken& cancel) {
  auto caps_reply = ocr::run_ocr_worker(ocr::OcrRequest{ocr::CapabilitiesRequest{}}, cancel,
                                        options.ocr);
  const auto* caps = caps_reply ? std::get_if<ocr::OcrCapabilities>(&*caps_reply) : nullptr;
  if (!caps || caps->languages.empty()) return fail(std::string(kNoOcrLanguageText));

  const std::uint32_t w = rgba.width, h = rgba.height;
  const std::uint32_t most = std::min(caps->max_dimension, ocr::kOcrMaxDimension);
  // A zero limit would make the scale zero, and boxes are later divided by it.
  if (most == 0) return fail(std::string(kNoOcrLanguageText));
  // With a limit of 2000, a 4000 × 3000 picture gets s = 0.5, and 800 × 600 is enlarged by 2, not
  // 2.5.
  const double s = std::min(double(most) / double(std::max(w, h)), 2.0);
  const picture::Size size{std::max<std::uint32_t>(std::uint32_t(w * s), 1),
                           std::max<std::uint32_t>(std::uint32_t(h * s), 1)};
  const std::string picture_text = TW_TRY(request_picture(resized_rgba(rgba, size)));

  OcrBoxes boxes;
  const std::size_t languages = std::min<std::size_t>(caps->languages.size(), 3);
  for (std::size_t i = 0; i < languages; ++i) {
    ocr::PageRequest page;
    page.jpeg = picture_text;
    page.language = caps->languages[i].tag;
    page.include_words = true;
    auto reply = ocr::run_ocr_worker(ocr::OcrRequest{page}, cancel, options.ocr);
    // One failed language ends the whole search, dropping boxes already collected.
    if (!reply) {
      if (reply.error() == ocr::OcrErrorKind::kLanguageUnavailable)
        return fail(std::string(kNoOcrLanguageText));
      return fail(std::string(kOcrFailedText));
    }
    const auto* lines = std::get_if<ocr::PageOutput>(&*reply);
    if (!lines) return fail(std::string(kOcrFailedText));
    collect_ocr_boxes(*lines, s, boxes);
  }
  return ocr_areas(boxes, kinds.plates, kinds.text, w, h);
}

}  // namespace

// Judges by characters alone: 5 to 8 signs from A to Z and 0 to 9, at least 2 of them digits, plus
// a letter or exactly one dash. "AB-123" and "12-345" pass, "12345" doesn't, and a lower-case
// letter refuses the whole text.
bool looks_like_plate(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return false;
  std::size_t pos = 0, chars = 0;
  int letters = 0, digits = 0, dashes = 0;
  bool first = true;
  while (pos < text.size()) {
    const char32_t c = utf8_next(text, pos);
    ++chars;
    // A leading CJK ideograph is allowed but not counted as a sign, and can't stand alone.
    if (first && c >= 0x4E00 && c <= 0x9FFF) {
      first = false;
      if (pos >= text.size()) return false;
      continue;
    }
    first = false;
    if (c >= 'A' && c <= 'Z')
      ++letters;
    else if (c >= '0' && c <= '9')
      ++digits;
    else if (c == ' ' || c == '.' || c == 0x00B7 || c == 0x2022)
      continue;
    else if (c == '-' || c == 0x2013 || c == 0x2014)
      ++dashes;
    else
      return false;
  }
  const int signs = letters + digits;
  return chars > 1 && digits >= 2 && signs >= 5 && signs <= 8 && (letters >= 1 || dashes == 1);
}

// Measures the shared area against the smaller box, so a small box inside a large one overlaps
// however little of the large one it covers. Boxes that only touch don't.
bool boxes_overlap(Box a, Box b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(double(a.x) + a.w, double(b.x) + b.w);
  const double y1 = std::min(double(a.y) + a.h, double(b.y) + b.h);
  if (!(x1 > x0 && y1 > y0)) return false;
  return (x1 - x0) * (y1 - y0) > 0.6 * std::min(area(a), area(b));
}

// Grows the first overlapping entry or appends the box. The list isn't searched again after
// growth, so the result depends on order and entries may come to overlap.
void merge_box(std::vector<Box>& list, Box box) {
  for (Box& b : list) {
    if (boxes_overlap(b, box)) {
      b = union_of(b, box);
      return;
    }
  }
  list.push_back(box);
}

// Pads all four sides by a share of the box's height, rounds outwards and clips to the picture.
// With pad 0.1, a box of 30 × 10 at (10, 20) becomes 32 × 12 at (9, 19).
std::optional<DetectedArea> padded_area(Box b, double pad, std::uint32_t width,
                                        std::uint32_t height, std::string_view kind) {
  const double p = pad * b.h;
  const double fx0 = std::floor(std::max(b.x - p, 0.0));
  const double fy0 = std::floor(std::max(b.y - p, 0.0));
  const double fx1 = std::min(std::ceil(double(b.x) + b.w + p), double(width));
  const double fy1 = std::min(std::ceil(double(b.y) + b.h + p), double(height));
  // NaN passes through max and min here and must be stopped before the casts, which are undefined
  // for it.
  if (!std::isfinite(fx0) || !std::isfinite(fy0) || !std::isfinite(fx1) || !std::isfinite(fy1))
    return std::nullopt;
  // Refuses a box that is empty or wholly outside the picture; past this test the edges lie within
  // it, so the casts fit and both sides are positive.
  if (!(fx0 < fx1 && fy0 < fy1)) return std::nullopt;
  const auto x0 = std::uint32_t(fx0), y0 = std::uint32_t(fy0);
  const auto x1 = std::uint32_t(fx1), y1 = std::uint32_t(fy1);
  return DetectedArea{std::string(kind), x0, y0, x1 - x0, y1 - y0};
}

// Stores each line as text, and as a plate if the whole line reads like one; otherwise plates are
// sought among its words. In "Car AB 12 345" nothing matches from "Car", then "AB 12 345" does,
// and the search resumes after it.
void collect_ocr_boxes(const std::vector<ocr::OcrLine>& lines, double scale, OcrBoxes& into) {
  for (const ocr::OcrLine& line : lines) {
    if (looks_like_plate(line.text)) {
      merge_box(into.plates, scaled_down({line.x, line.y, line.width, line.height}, scale));
    } else {
      // Runs of three, two and one words from each place, the longest first.
      std::size_t j = 0;
      while (j < line.words.size()) {
        std::size_t taken = 0;
        for (std::size_t run = 3; run >= 1 && taken == 0; --run) {
          if (j + run > line.words.size()) continue;
          std::string joined = line.words[j].text;
          for (std::size_t k = j + 1; k < j + run; ++k) joined += " " + line.words[k].text;
          if (!looks_like_plate(joined)) continue;
          Box box = box_of(line.words[j]);
          for (std::size_t k = j + 1; k < j + run; ++k) box = union_of(box, box_of(line.words[k]));
          merge_box(into.plates, scaled_down(box, scale));
          taken = run;
        }
        j += taken == 0 ? 1 : taken;
      }
    }
    merge_box(into.text, scaled_down({line.x, line.y, line.width, line.height}, scale));
  }
}

std::vector<DetectedArea> ocr_areas(const OcrBoxes& boxes, bool plates, bool text,
                                    std::uint32_t width, std::uint32_t height) {
  std::vector<DetectedArea> out;
  if (plates)
    for (const Box& b : boxes.plates)
      if (auto a = padded_area(b, 0.18, width, height, "plate")) out.push_back(*a);
  if (text) {
    for (const Box& b : boxes.text) {
      // A text line lying on a plate is left out only when plates were asked for; otherwise it is
      // reported as text. The comparison uses the boxes before padding.
      if (plates && std::any_of(boxes.plates.begin(), boxes.plates.end(),
                                [&](Box p) { return boxes_overlap(b, p); }))
        continue;
      if (auto a = padded_area(b, 0.10, width, height, "text")) out.push_back(*a);
    }
  }
  return out;
}

Result<std::vector<DetectedArea>> detect_faces_and_plates(const picture::Picture& picture,
                                                          DetectKinds kinds,
                                                          const DetectOptions& options,
                                                          const CancelToken& cancel) {
  std::vector<DetectedArea> out;
  if (!kinds.faces && !kinds.plates && !kinds.text) return out;
  // The steps below read four bytes a pixel, so the picture is converted first.
  const picture::Picture rgba = picture::to_rgba8(picture);
  // An empty picture would divide by zero in the scale.
  if (rgba.width == 0 || rgba.height == 0) return out;
  if (kinds.faces) out = TW_TRY(detect_faces(rgba, options));
  if (kinds.plates || kinds.text) {
    auto found = TW_TRY(detect_plates_and_text(rgba, kinds, options, cancel));
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::string face_detect_error_text(std::string_view message) {
  // The template ends in its one place holder.
  std::string out(kFaceDetectionFailedText.substr(0, kFaceDetectionFailedText.size() - 2));
  out.append(message);
  return out;
}

}  // namespace tw::imgedit
