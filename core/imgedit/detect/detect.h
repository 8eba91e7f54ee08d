#pragma once
// Areas the image editor proposes to hide: faces (OpenCV's cascades, loaded from the installed
// data at run time), vehicle plates and lines of text (both read by the OCR worker process, never
// in this one). Nothing is hidden here; the page turns the areas into redactions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/ocr/launch/launch.h"
#include "core/ocr/protocol/protocol.h"
#include "core/picture/picture.h"

namespace tw::imgedit {

inline constexpr std::string_view kNoFaceDetectionText = "這台電腦無法偵測人臉";
inline constexpr std::string_view kFaceDetectionFailedText = "這台電腦無法偵測人臉:{}";
inline constexpr std::string_view kNoOcrLanguageText =
    "這台電腦沒有可用的文字辨識語言(請安裝 Debian 的 tesseract-ocr-* 語言套件)";
inline constexpr std::string_view kOcrFailedText = "文字辨識失敗";

// Where Debian's opencv-data puts the face cascades.
inline constexpr std::string_view kCascadeFolder = "/usr/share/opencv4/haarcascades";

// A found area in whole pixels of the picture it was found in.
struct DetectedArea {
  std::string kind;  // "face", "plate" or "text"
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const DetectedArea&, const DetectedArea&) = default;
};

// A working rectangle in picture coordinates.
struct Box {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// Whether a recognised string has the form of a licence plate: an optional leading CJK
// ideograph, then only capitals, digits, separators and dashes; at least 2 digits, 5 to 8
// letters and digits, and a letter or exactly one dash.
bool looks_like_plate(std::string_view text);

// Adds `box` to `list`: it joins (as the union) the first box it overlaps by more than 0.6 of
// the smaller area, else it is appended.
void merge_box(std::vector<Box>& list, Box box);

// Whether a and b overlap by more than 0.6 of the smaller area.
bool boxes_overlap(Box a, Box b);

// The box grown by `pad` × its height on every side, rounded outward and clipped to the
// picture; nothing when that leaves it empty.
std::optional<DetectedArea> padded_area(Box box, double pad, std::uint32_t width,
                                        std::uint32_t height, std::string_view kind);

// Plate and text boxes gathered over the languages read.
struct OcrBoxes {
  std::vector<Box> plates;
  std::vector<Box> text;
};

// Adds the plates and the lines of one language's reading, made at `scale` × the picture's size.
void collect_ocr_boxes(const std::vector<ocr::OcrLine>& lines, double scale, OcrBoxes& into);

// The areas of the gathered boxes: plates when asked (padded by 18 %), then text lines when asked
// (padded by 10 %), leaving out a line over a plate when plates were asked for too.
std::vector<DetectedArea> ocr_areas(const OcrBoxes& boxes, bool plates, bool text,
                                    std::uint32_t width, std::uint32_t height);

// kFaceDetectionFailedText with the detector's message.
std::string face_detect_error_text(std::string_view message);

// Faces in a grey picture (one byte a pixel), from the frontal and profile cascades in `folder`.
// None of them loadable: kNoFaceDetectionText.
Result<std::vector<Box>> find_faces(std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& gray,
                                    std::string_view folder = kCascadeFolder);

struct DetectKinds {
  bool faces = false;
  bool plates = false;
  bool text = false;
};

struct DetectOptions {
  std::string cascade_folder = std::string(kCascadeFolder);
  ocr::OcrLaunchOptions ocr;
};

// The areas of the kinds asked for in the (edited) picture: faces first, then plates, then
// text, each in the order found. Any failure ends the whole detection; finding nothing is an
// empty list.
Result<std::vector<DetectedArea>> detect_faces_and_plates(const picture::Picture& picture,
                                                          DetectKinds kinds,
                                                          const DetectOptions& options = {},
                                                          const CancelToken& cancel = {});

}  // namespace tw::imgedit
