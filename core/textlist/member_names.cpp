/*
 * Turns the raw names of archive members into text, and DOS date and time words into Unix
 * milliseconds. A label becomes a NameEncoding; for automatic names, those that are not valid
 * UTF-8 are sampled to guess one legacy encoding, and each name is then decoded with both values.
 * The guess must therefore be made before the first name is decoded, which is the order
 * decode_zip_names follows. The time conversion shares nothing with this, but its result depends
 * on the time zone of the process.
 */
#include "core/textlist/member_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/textlist/decode.h"

namespace tw::textlist {

namespace {

// Full Unicode lower-casing, locale-independent.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view bytes) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One body for both overloads of guess_name_encoding. For kinds other than Auto the sample stays
// empty and guess gives its fixed answer.
template <class Names>
Encoding guess_from(const Names& raw_names, const NameEncoding& encoding) {
  NameSample sample;
  if (encoding.kind == NameEncoding::Kind::Auto)
    for (const auto& name : raw_names)
      if (!sample.add(name)) break;
  return sample.guess();
}

}  // namespace

Result<NameEncoding> parse_name_encoding(std::optional<std::string_view> label) {
  using Kind = NameEncoding::Kind;
  if (!label) return NameEncoding{};
  const std::string key = lower_case(trim_white_space(*label));
  if (key.empty() || key == "auto") return NameEncoding{};
  if (key == "utf8" || key == "utf-8") return NameEncoding{Kind::Utf8};
  if (key == "gbk" || key == "gb2312" || key == "gb18030")
    return NameEncoding{Kind::Named, Encoding::Gbk};
  if (key == "big5") return NameEncoding{Kind::Named, Encoding::Big5};
  if (key == "sjis" || key == "shift_jis" || key == "shift-jis")
    return NameEncoding{Kind::Named, Encoding::ShiftJis};
  if (key == "euckr" || key == "euc-kr") return NameEncoding{Kind::Named, Encoding::EucKr};
  if (key == "cp437" || key == "ibm437") return NameEncoding{Kind::Cp437};
  return fail(std::string(kUnsupportedNameEncodingText) + key);
}

bool NameSample::add(std::string_view raw_name) {
  if (buffer_.size() >= kLimit + 1) return false;  // full: the last '/' does not count
  // Valid UTF-8 names, the empty name among them, are skipped but do not end the sampling. A
  // gathered name is appended whole, so the buffer can pass the limit: 65,530 bytes and a name of
  // 10 make 65,541, and the answer is false.
  if (utf8_valid(raw_name)) return true;
  buffer_.append(raw_name);
  buffer_.push_back('/');
  return buffer_.size() < kLimit + 1;
}

Encoding NameSample::guess() const {
  // decode_member_name reads the guess only for an Auto name that is not valid UTF-8, and such a
  // name would have put something into the sample.
  if (buffer_.empty()) return Encoding::Windows1252;
  // Each sampled name has already failed as UTF-8, so the detector must not answer with it.
  return detect_encoding(buffer_, /*allow_utf8=*/false);
}

Encoding guess_name_encoding(std::span<const std::string> raw_names, const NameEncoding& encoding) {
  return guess_from(raw_names, encoding);
}

Encoding guess_name_encoding(std::span<const std::string_view> raw_names,
                             const NameEncoding& encoding) {
  return guess_from(raw_names, encoding);
}

std::string decode_member_name(std::string_view raw, const NameEncoding& encoding,
                               Encoding guessed) {
  std::string text;
  switch (encoding.kind) {
    case NameEncoding::Kind::Utf8:
      text = utf8_lossy(raw);
      break;
    case NameEncoding::Kind::Named:
      text = is_ascii(raw) ? std::string(raw) : decode_without_bom(encoding.named, raw);
      break;
    case NameEncoding::Kind::Cp437:
      text = decode_cp437(raw);
      break;
    case NameEncoding::Kind::Auto:
      // The validity test comes first, so the guess never touches a name that is good UTF-8. The
      // bytes FF and FE cannot occur in valid UTF-8, so names with a UTF-16 mark always get to
      // their branches.
      if (utf8_valid(raw))
        text = std::string(raw);
      else if (raw.size() > 2 && raw.starts_with("\xEF\xBB\xBF"))
        text = utf8_lossy(raw.substr(3));
      else if (raw.starts_with("\xFF\xFE"))
        text = decode_utf16(raw.substr(2), false);
      else if (raw.starts_with("\xFE\xFF"))
        text = decode_utf16(raw.substr(2), true);
      else
        text = decode_without_bom(guessed, raw);
      break;
  }
  // This must follow the decoding: in Shift_JIS, Big5 and GBK the byte 0x5C can be the second half
  // of a character, as in 83 5C (ソ), and replacing it in the raw bytes would destroy the
  // character. In UTF-8 it is only ever a backslash.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::vector<std::string> decode_zip_names(std::span<const std::string> raw_names,
                                          std::optional<std::string_view> label) {
  const NameEncoding encoding = parse_name_encoding(label).value_or(NameEncoding{});
  // One guess serves the whole list, including names that come after the sample is full.
  const Encoding guessed = guess_name_encoding(raw_names, encoding);
  std::vector<std::string> names;
  names.reserve(raw_names.size());
  for (const auto& raw : raw_names) names.push_back(decode_member_name(raw, encoding, guessed));
  return names;
}

std::optional<std::int64_t> dos_time_to_unix_ms(std::uint16_t dos_date, std::uint16_t dos_time) {
  // The date packs 7 bits of year, 4 of month and 5 of day: 0x5A21 gives 1980 + 45, month 1, day
  // 1, which is 1 January 2025. The time packs 5 bits of hour, 6 of minute and 5 of two-second
  // steps.
  const int year = 1980 + (dos_date >> 9);
  const int month = (dos_date >> 5) & 0x0F;
  const int day = dos_date & 0x1F;
  const int hour = dos_time >> 11;
  const int minute = (dos_time >> 5) & 0x3F;
  const int half_seconds = dos_time & 0x1F;
  // Four bits allow months 0 to 15, so this check must come before month indexes kDays.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The years run from 1980 to 2107, so the century rule matters: 2100 is no leap year and its 29
  // February is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (hour > 23 || minute > 59 || half_seconds > 29) return std::nullopt;

  // The local time is tried as standard time and as daylight-saving time; each reading counts
  // only when the zone gives that same wall-clock time back for the instant found. A time in a
  // gap has no reading, one in an overlap has two different ones.
  std::optional<std::time_t> found;
  for (int dst : {0, 1}) {
    std::tm want{};
    want.tm_year = year - 1900;
    want.tm_mon = month - 1;
    want.tm_mday = day;
    want.tm_hour = hour;
    want.tm_min = minute;
    want.tm_sec = half_seconds * 2;
    want.tm_isdst = dst;
    // mktime rewrites its argument to a normalized time, so it gets a copy and want stays as the
    // time to compare with.
    std::tm probe = want;
    const std::time_t t = std::mktime(&probe);
    // -1 is mktime's failure value. As an instant it lies just before 1970, so no date from 1980
    // on is lost here.
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    // On a summer day, 12:00 tried as standard time comes back as 13:00 and is dropped; the
    // daylight-saving try gives 12:00 and counts.
    if (back.tm_year != want.tm_year || back.tm_mon != want.tm_mon ||
        back.tm_mday != want.tm_mday || back.tm_hour != want.tm_hour ||
        back.tm_min != want.tm_min || back.tm_sec != want.tm_sec)
      continue;
    // In an overlap both tries pass with different instants, so there is no single answer. The
    // same instant found twice is accepted.
    if (found && *found != t) return std::nullopt;
    found = t;
  }
  if (!found) return std::nullopt;
  return static_cast<std::int64_t>(*found) * 1000;
}

}  // namespace tw::textlist
