/*
 * Changes the case of UTF-8 text through ICU. Both whole-text functions hand their ICU mapping to
 * one helper that gathers the output in a string, while single code points go straight to ICU's
 * simple mapping.
 */
#include "core/vpath/unicase.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace tw::vpath {
namespace {

using Utf8CaseMap = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*,
                             UErrorCode&);

std::string map_case(std::string_view text, Utf8CaseMap map) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
      status);
  // On failure the caller gets its own text back, not part of a mapping.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  return map_case(text, icu::CaseMap::utf8ToUpper);
}

std::string unicode_lower(std::string_view text) {
  return map_case(text, icu::CaseMap::utf8ToLower);
}

char32_t unicode_lower_char(char32_t cp) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

}  // namespace tw::vpath
