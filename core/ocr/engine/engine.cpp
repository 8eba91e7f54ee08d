/*
 * Recognizes text in pictures with Tesseract, one language per engine, and maps between language
 * tags such as "ja" and data file names such as "jpn". installed_languages lists the tags whose
 * data lies in a folder, and ocr_language_supported turns one tag into a loaded engine.
 * ocr_recognize feeds that engine a picture and collects its words by text line, from which
 * lines_from_words makes the final lines. The two directions of the tag mapping have to agree,
 * because a language is listed only if its tag leads back to the same file.
 */
#include "core/ocr/engine/engine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "core/ocr/engine/words.h"
#include "core/fs/local_backend.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::ocr {

namespace {

// Debian's folder of the tesseract-ocr-* data packages.
constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// A regular file at `path`, a link to one included.
bool file_exists(const std::string& path) {
  auto st = platform::stat_path(path, /*follow_links=*/true);
  return st && st->is_regular();
}

// The explicit length lets `tag` be a view without a final zero. A tag that parses but names no
// language, such as "und-TW", is refused too, as no data file could be chosen by it.
std::optional<icu::Locale> locale_of(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale =
      icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), tag.size()), status);
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return std::nullopt;
  return locale;
}

// The tag a trained-data file name stands for; none for names that are no plain language
// (scripts, vertical models, orientation data).
std::optional<std::string> tag_for_traineddata(std::string_view name) {
  // The three-letter rule below would drop these two names, and their tags have to carry the
  // script.
  if (name == "chi_tra") return "zh-Hant";
  if (name == "chi_sim") return "zh-Hans";
  if (name.size() != 3 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  // ICU gives the two-letter code where the language has one.
  auto locale = locale_of(name);
  if (!locale) return std::nullopt;
  // "jpn" ends here as "ja"; a code without a two-letter form keeps its three letters.
  return std::string(locale->getLanguage());
}

// Falls back in steps: a `display_language` that does not parse gives the language's name in that
// language itself, and a tag that does not parse, or has no name, is shown as it is.
std::string display_name(std::string_view tag, std::string_view display_language) {
  auto locale = locale_of(tag);
  if (!locale) return std::string(tag);
  icu::UnicodeString name;
  if (auto in = locale_of(display_language))
    locale->getDisplayName(*in, name);
  else
    locale->getDisplayName(*locale, name);
  std::string out;
  name.toUTF8String(out);
  return out.empty() ? std::string(tag) : out;
}

}  // namespace

std::string tessdata_folder() {
  if (auto given = platform::environment_variable("TESSDATA_PREFIX"); given && !given->empty())
    return *given;
  return kDebianTessdata;
}

std::optional<std::string> traineddata_for_tag(std::string_view tag) {
  auto locale = locale_of(tag);
  if (!locale) return std::nullopt;
  // These views point into `locale`, which has to outlive them.
  const std::string_view language = locale->getLanguage();
  const std::string_view script = locale->getScript();
  const std::string_view country = locale->getCountry();
  if (language == "zh") {
    // A script in the tag decides before the country: "zh-Hans-TW" gives chi_sim, while "zh-TW",
    // which names no script, gives chi_tra by its country. A bare "zh" ends as chi_sim.
    if (script == "Hant") return "chi_tra";
    if (script.empty() && (country == "TW" || country == "HK" || country == "MO")) return "chi_tra";
    return "chi_sim";
  }
  if (language == "en") return "eng";
  if (language == "ja") return "jpn";
  if (language == "ko") return "kor";
  // ICU turns "fr" into "fra". Where it knows no such code it gives an empty string, and a
  // language that already has three letters is then used unchanged.
  std::string iso3 = locale->getISO3Language();
  if (iso3.empty() && language.size() == 3) iso3 = language;
  if (iso3.empty()) return std::nullopt;
  return iso3;
}

std::vector<OcrLanguage> installed_languages(const std::string& folder,
                                             std::string_view display_language) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not an error.
  if (auto listing = fs::make_local_backend()->read_dir(folder, {})) {
    constexpr std::string_view kExt = ".traineddata";
    // What could be read before a failure counts.
    while (auto item = (*listing)->next()) {
      if (!*item) break;
      const std::string& name = (*item)->name;
      std::string_view file = name;
      if (file.size() <= kExt.size() || !file.ends_with(kExt)) continue;
      file.remove_suffix(kExt.size());
      // Both would pass the three-letter test later, yet neither is a language.
      if (file == "osd" || file == "equ") continue;
      if (file_exists(folder + "/" + name)) names.emplace_back(file);
    }
  }
  // Directory order is arbitrary; sorting keeps the list the same from call to call.
  std::sort(names.begin(), names.end());
  std::vector<OcrLanguage> out;
  for (const auto& name : names) {
    auto tag = tag_for_traineddata(name);
    // Keeps a file only if its tag selects that same file again. So a listed tag loads the data it
    // was listed for, and two files cannot share one tag.
    if (!tag || traineddata_for_tag(*tag) != name) continue;
    out.push_back({*tag, display_name(*tag, display_language)});
  }
  return out;
}

OcrEngine::OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api, std::uint32_t max_dimension)
    : api_(std::move(api)), max_dimension_(max_dimension) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() {
  // A moved-from engine holds no `api_`.
  if (api_) api_->End();
}

// The answer is a loaded engine, not a mere yes. A tag without a data file and data that fails to
// load give different errors.
OcrResult<OcrEngine> ocr_language_supported(std::string_view tag, const std::string& folder) {
  auto name = traineddata_for_tag(tag);
  if (!name || !file_exists(folder + "/" + *name + ".traineddata"))
    return std::unexpected(OcrErrorKind::kLanguageUnavailable);
  // The engine's own messages would go to standard error, which nobody reads.
  setMsgSeverity(L_SEVERITY_NONE);
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Set before Init to cover its loading messages, and again after it, so the setting holds
  // whatever Init did to it.
  api->SetVariable("debug_file", "/dev/null");
  if (api->Init(folder.c_str(), name->c_str(), tesseract::OEM_DEFAULT) != 0)
    return std::unexpected(OcrErrorKind::kUnavailable);
  api->SetVariable("debug_file", "/dev/null");
  // The engine has no side limit of its own; pictures stay within the exchange's.
  return OcrEngine(std::move(api), kOcrMaxDimension);
}

// A line's box is the union of its valid word boxes: words at (10, 5) sized 20 x 10 and at (35, 4)
// sized 15 x 12 give a line at (10, 4) sized 40 x 12. `words` only adds the single words; text and
// box are the same without it.
std::vector<OcrLine> lines_from_words(const std::vector<std::vector<RawWord>>& raw_lines,
                                      bool words) {
  std::vector<OcrLine> out;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (const auto& raw : raw_lines) {
    OcrLine line;
    float min_x = kInf, min_y = kInf, max_x = 0, max_y = 0;
    std::vector<std::string> texts;
    for (const RawWord& w : raw) {
      const bool valid = std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.width) &&
                         std::isfinite(w.height) && w.width > 0 && w.height > 0;
      if (!valid) continue;
      texts.push_back(w.text);
      // A blank word is not listed, but still counts for the line's text and box.
      if (words && !trim_white_space(w.text).empty())
        line.words.push_back({w.text, w.x, w.y, w.width, w.height});
      min_x = std::min(min_x, w.x);
      min_y = std::min(min_y, w.y);
      max_x = std::max(max_x, w.x + w.width);
      max_y = std::max(max_y, w.y + w.height);
    }
    line.text = join_ocr_words(texts);
    // The minimums are still infinite when no word was valid, so this check keeps such a box out
    // of the result.
    if (!std::isfinite(min_x) || !std::isfinite(min_y) || trim_white_space(line.text).empty())
      continue;
    line.x = min_x;
    line.y = min_y;
    line.width = max_x - min_x;
    line.height = max_y - min_y;
    out.push_back(std::move(line));
  }
  return out;
}

OcrResult<std::vector<OcrLine>> ocr_recognize(OcrEngine& engine, RgbaPicture picture, bool words,
                                              OcrReading reading) {
  // The check divides instead of multiplying, so huge sizes cannot overflow: 100 x 50 needs 20,000
  // bytes, and 19,999 / 4 / 100 gives 49, below 50, so it is refused. The row length w * 3 must
  // fit the int that SetImage takes.
  const std::uint64_t w = picture.width, h = picture.height;
  // A picture shorter than its size says is refused, never read past its end.
  if (w == 0 || h == 0 || picture.pixels.size() / 4 / w < h ||
      w * 3 > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
      h > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    return std::unexpected(OcrErrorKind::kRecognitionFailed);
  // RGB in place: alpha plays no part in recognition.
  std::uint8_t* p = picture.pixels.data();
  // Must run upwards: pixel 2 is read from bytes 8 to 10 and written to 6 to 8, so a write does
  // not reach a pixel still to be read.
  for (std::uint64_t i = 0, n = w * h; i < n; ++i) {
    p[i * 3] = p[i * 4];
    p[i * 3 + 1] = p[i * 4 + 1];
    p[i * 3 + 2] = p[i * 4 + 2];
  }
  tesseract::TessBaseAPI& api = *engine.api_;
  // Set for each picture, because the engine keeps the mode of the call before.
  api.SetPageSegMode(reading == OcrReading::kSingleLine ? tesseract::PSM_SINGLE_LINE
                                                        : tesseract::PSM_AUTO);
  api.SetImage(p, static_cast<int>(w), static_cast<int>(h), 3, static_cast<int>(w * 3));
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    return std::unexpected(OcrErrorKind::kRecognitionFailed);
  }
  std::vector<std::vector<RawWord>> raw_lines;
  // The caller owns the iterator, which may be null.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      std::vector<RawWord>& line = raw_lines.emplace_back();
      do {
        if (it->Empty(tesseract::RIL_WORD)) break;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
          // Tesseract allocates this text with new[] and leaves it to the caller, hence the array
          // form.
          std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
          line.push_back({text ? std::string(text.get()) : std::string(), static_cast<float>(left),
                          static_cast<float>(top), static_cast<float>(right - left),
                          static_cast<float>(bottom - top)});
        }
        // Stops on the line's last word, since the next word step would enter the following line
        // and merge the two.
        if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
      } while (it->Next(tesseract::RIL_WORD));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  // The iterator points into the results that Clear frees, so it has to go first.
  it.reset();
  api.Clear();
  return lines_from_words(raw_lines, words);
}

}  // namespace tw::ocr
