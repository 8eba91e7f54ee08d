#pragma once
// The two documents the OCR launcher and the OCR worker exchange: one request written to the
// worker's standard input and one reply read from its standard output. Both are compact JSON
// values in UTF-8; enumerations are externally tagged (a variant without data is its bare name, a
// variant with data an object whose one key is its name). The writers here are the only writers
// of these documents, the readers the only readers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tw::ocr {

// --- limits of the exchange --------------------------------------------------------------------

// A request text of this many bytes or more is never sent (the launcher answers kInvalidImage).
inline constexpr std::size_t kOcrRequestLimit = 6'291'456;
// The most bytes the worker reads from its standard input; the rest is never read.
inline constexpr std::size_t kOcrInputLimit = 6'291'456;
// The deepest nesting of arrays and objects a request may have.
inline constexpr std::size_t kOcrNestingLimit = 128;
// The page picture's Base64 text: 1 to this many characters.
inline constexpr std::size_t kOcrPictureTextLimit = 5'242'880;
// The largest side of a page picture the worker ever accepts.
inline constexpr std::uint32_t kOcrMaxDimension = 3000;
// Reply bytes the launcher reads: pages and capabilities, and the subtitle requests.
inline constexpr std::size_t kOcrReplyCap = 2'097'152;
inline constexpr std::size_t kOcrSubtitleReplyCap = 33'554'432;

// --- requests ----------------------------------------------------------------------------------

struct CapabilitiesRequest {
  friend bool operator==(const CapabilitiesRequest&, const CapabilitiesRequest&) = default;
};
struct SubtitleTrackRequest {
  std::string path;      // local path of a Matroska or WebM file
  std::string track;     // the subtitle track number as decimal text
  std::string language;  // BCP 47 tag of the recognition language
  friend bool operator==(const SubtitleTrackRequest&, const SubtitleTrackRequest&) = default;
};
struct SubtitleFileRequest {
  std::string path;  // local path of a picture subtitle file
  std::string language;
  friend bool operator==(const SubtitleFileRequest&, const SubtitleFileRequest&) = default;
};
struct PageRequest {
  std::string jpeg;  // the page picture as standard Base64 (any format the decoder recognises)
  std::string language;
  bool include_words = false;
  std::string layout;  // "vertical-rtl", "vertical-ltr"; anything else is horizontal
  bool no_red = false;
  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};
// In the order of the variant names: "Capabilities", "SubtitleTrack", "SubtitleFile", "Page".
using OcrRequest =
    std::variant<CapabilitiesRequest, SubtitleTrackRequest, SubtitleFileRequest, PageRequest>;

inline constexpr std::string_view kOcrRequestNames[] = {"Capabilities", "SubtitleTrack",
                                                        "SubtitleFile", "Page"};

// Subtitle requests get the larger reply cap and time limit.
bool is_subtitle_request(const OcrRequest& request);

// --- replies -----------------------------------------------------------------------------------

enum class OcrErrorKind { kUnavailable, kLanguageUnavailable, kInvalidImage, kRecognitionFailed };
std::string_view ocr_error_tag(OcrErrorKind kind);

struct OcrWord {
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};
struct OcrLine {
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
  std::vector<OcrWord> words;  // written only when not empty
  friend bool operator==(const OcrLine&, const OcrLine&) = default;
};
struct OcrLanguage {
  std::string tag;   // the tag to send back as a request's "language"
  std::string name;  // its display name
  friend bool operator==(const OcrLanguage&, const OcrLanguage&) = default;
};
struct OcrCapabilities {
  std::vector<OcrLanguage> languages;
  std::uint32_t max_dimension = 0;
  friend bool operator==(const OcrCapabilities&, const OcrCapabilities&) = default;
};

// A cue of a subtitle track: a text cue, or a picture cue placed in the video frame (fractions).
struct SubtitleCue {
  double start = 0, end = 0;
  std::string kind;  // "text" or "bitmap"
  std::string text;  // kind "text"
  std::string png;   // kind "bitmap": Base64 of a PNG picture
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const SubtitleCue&, const SubtitleCue&) = default;
};
// The answer to both subtitle requests: the cues, or a message for the user.
struct SubtitleTrackOutput {
  std::expected<std::vector<SubtitleCue>, std::string> cues;
  friend bool operator==(const SubtitleTrackOutput&, const SubtitleTrackOutput&) = default;
};
using PageOutput = std::vector<OcrLine>;

// In the order of the payload names: "Capabilities", "SubtitleTrack", "Page".
using OcrOutput = std::variant<OcrCapabilities, SubtitleTrackOutput, PageOutput>;
using OcrReply = std::expected<OcrOutput, OcrErrorKind>;

// --- writers and readers -----------------------------------------------------------------------

// The launcher's writer: every field of the variant, in order. Fails for a path that is not
// valid UTF-8 (it cannot be written as JSON text).
Result<std::string> ocr_request_json(const OcrRequest& request);

// The worker's reader. Takes the forms the writer writes and, more leniently: `Capabilities` as
// {"Capabilities":null}; keys in any order; keys it does not know (their values skipped); and for
// a struct variant an array of the field values in order (trailing optional ones may be left
// out). Refuses a byte-order mark, invalid JSON, anything but white space after the value,
// nesting deeper than kOcrNestingLimit, an unknown variant, a missing required field, a repeated
// key and a value of the wrong type; the error says which (for standard error, not the user).
Result<OcrRequest> read_ocr_request(std::string_view bytes);

// The worker's reply writer (compact; floats in their shortest form, not finite as null).
std::string ocr_reply_json(const OcrReply& reply);

// The launcher's reader: whatever it cannot read as a reply fails.
Result<OcrReply> read_ocr_reply(std::string_view bytes);

}  // namespace tw::ocr
