#pragma once
// The only road to the recognition engine (Tesseract 5): open an engine for a language tag, and
// turn a decoded RGBA picture into lines with their boxes and, on request, their words.
//
// Language tags are BCP 47 as the pages send them; each maps to one installed trained-data file
// of the data folder ($TESSDATA_PREFIX, else Debian's folder): zh-Hant and the Chinese of Taiwan,
// Hong Kong and Macao to chi_tra, other Chinese to chi_sim, en to eng, ja to jpn, ko to kor, any
// other language to its three-letter ISO 639 code.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ocr/protocol/protocol.h"

namespace tesseract {
class TessBaseAPI;
}

namespace tw::ocr {

template <class T>
using OcrResult = std::expected<T, OcrErrorKind>;

// A decoded picture: 8 bits a channel, RGBA, rows top to bottom without gaps.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The folder of the trained-data files.
std::string tessdata_folder();

// The trained-data name a tag maps to, whether or not it is installed; none for a text that is
// no language tag.
std::optional<std::string> traineddata_for_tag(std::string_view tag);

// The languages installed in `folder` (orientation and equation data left out), in file-name
// order, each with its tag and its name in `display_language` (a tag; empty: each language's
// own name). Only files that their own tag maps back to are listed.
std::vector<OcrLanguage> installed_languages(const std::string& folder,
                                             std::string_view display_language);

// How the engine reads the picture: a page of blocks and lines, or one line (a glyph strip).
enum class OcrReading { kPage, kSingleLine };

class OcrEngine {
 public:
  OcrEngine(OcrEngine&&) noexcept;
  OcrEngine& operator=(OcrEngine&&) noexcept;
  ~OcrEngine();

  // The largest side of a picture the engine is given; callers refuse or shrink larger ones.
  std::uint32_t max_dimension() const { return max_dimension_; }

 private:
  friend OcrResult<OcrEngine> ocr_language_supported(std::string_view, const std::string&);
  friend OcrResult<std::vector<OcrLine>> ocr_recognize(OcrEngine&, RgbaPicture, bool, OcrReading);
  OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api, std::uint32_t max_dimension);

  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::uint32_t max_dimension_;
};

// Opens an engine for `tag` from the trained data in `folder`: kLanguageUnavailable for a text
// that is no language tag or a language without installed data, kUnavailable when the engine
// cannot be started on that data.
OcrResult<OcrEngine> ocr_language_supported(std::string_view tag,
                                            const std::string& folder = tessdata_folder());

// Recognises `picture` (taken over: its bytes are rewritten in place). Each line's text is its
// words joined (join_ocr_words) and its box the union of its valid words' boxes (finite, with a
// width and height above 0); a line without a valid word or with blank text is left out. Words
// are listed only when asked for and not blank. A picture with fewer bytes than its size needs,
// or an engine failure, is kRecognitionFailed.
OcrResult<std::vector<OcrLine>> ocr_recognize(OcrEngine& engine, RgbaPicture picture, bool words,
                                              OcrReading reading = OcrReading::kPage);

// A recognised word as the engine reports it, before it is checked and joined into its line.
struct RawWord {
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
};
// Builds the lines from the engine's words, line by line (the rules of ocr_recognize).
std::vector<OcrLine> lines_from_words(const std::vector<std::vector<RawWord>>& lines, bool words);

}  // namespace tw::ocr
