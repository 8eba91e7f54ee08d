/*
 * Turns single listing lines into entries or error items and converts names between the server's
 * encoding and UTF-8. ftp_parse_list_line chooses the MLSD, DOS or Unix parser, which returns an
 * FtpLineResult holding a kind and the name as raw bytes. Only then is the name decoded, checked
 * for Windows and compared with those already seen. The set of seen names lives in the context, so
 * a context must serve exactly one listing. The parsers' dates meet in ftp_time_from_parts, which
 * applies no time zone.
 */
#include "core/ftp/listing_parse.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/textlist/encoding.h"
#include "core/vpath/names.h"

namespace tw::ftp {
namespace {

using Kind = FtpLineResult::Kind;

// Bounds how much of a bad line is copied into an error message.
constexpr std::size_t kReportBytes = 120;
constexpr std::int64_t kTicksPerSecond = 10000000;

// A half-open byte range. Positions are kept rather than text because the parsers cut the name out
// of the original line, where its own spaces still stand.
struct Token {
  std::size_t begin, end;
};

// Tokens separated by runs of spaces (tabs belong to the tokens), as byte positions.
std::vector<Token> tokens_of(std::string_view line) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t b = i;
    while (i < line.size() && line[i] != ' ') ++i;
    out.push_back({b, i});
  }
  return out;
}

// Digits with one optional leading '+'; none on anything else or overflow of `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = unsigned(c - '0');
    // Tests before multiplying, so nothing wraps. For the 64-bit maximum and value
    // 1844674407370955161, digit 5 gives the bound 1844674407370955161 and passes, while digit 6
    // gives 1844674407370955160 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
    // parse_unsigned accepts a '+' of its own, so without this test "-+5" would be read as -5.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  // A negative number may be one larger in magnitude, which admits INT64_MIN. The negation below
  // is done unsigned, because that value has no positive int64_t counterpart.
  auto v = parse_unsigned(text, negative ? std::uint64_t(INT64_MAX) + 1 : INT64_MAX);
  if (!v) return std::nullopt;
  return negative ? std::int64_t(0 - *v) : std::int64_t(*v);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_unsigned(text, UINT32_MAX);
  if (!v) return std::nullopt;
  return std::uint32_t(*v);
}

// Changes ASCII letters only and does not depend on the locale; other bytes stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

FtpLineResult of_kind(Kind kind) {
  FtpLineResult r;
  r.kind = kind;
  return r;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Days since 1970-01-01 of a proleptic Gregorian date (any day number, rolled over as counted).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, so the leap day comes last and month lengths follow one formula.
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};
// The inverse of days_from_civil. For z = 0 the shifted day is 719468, giving era 4, doe 135080,
// yoe 369 and doy 306; mp is 10, so the month is 1, the day 1 and the year 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Division truncates towards zero, so negative days are moved down first to land in the era
  // before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

Error item_error(std::string text) {
  return Error(std::move(text), std::string(io_kind::kInvalidData));
}

// The cut is made by bytes and can split a character, hence the lossy conversion.
std::string report_prefix(std::string_view bytes) {
  return utf8_lossy(bytes.substr(0, std::min(bytes.size(), kReportBytes)));
}

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Accepts exactly three letters in any case, so "may" gives 5 and "March" gives none.
std::optional<unsigned> month_of(std::string_view token) {
  if (token.size() != 3) return std::nullopt;
  std::string upper = upper_ascii(token);
  for (unsigned i = 0; i < 12; ++i)
    if (upper == kMonths[i]) return i + 1;
  return std::nullopt;
}

// ICU converters in strict mode: a byte or character the encoding cannot carry stops them.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Result<Converter> open_converter(const std::string& label) {
  auto encoding = textlist::encoding_for_label(label);
  if (!encoding)
    return fail(Error("不支援的檔名編碼:" + label, std::string(io_kind::kInvalidInput)));
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(std::string(textlist::encoding_name(*encoding)).c_str(), &status));
  if (U_FAILURE(status) || !c)
    return fail(Error("不支援的檔名編碼:" + label, std::string(io_kind::kInvalidInput)));
  // ICU's default callbacks insert a substitute character and report success, which would silently
  // turn one name into another. With these, the conversion fails and the name is refused.
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return c;
}

}  // namespace

// Reads the digits in [start, end). An empty range gives none, so a time such as "12:" has no
// minute.
std::optional<std::uint32_t> ftp_parse_decimal(std::string_view text, std::size_t start,
                                               std::size_t end) {
  if (start > end || end > text.size()) return std::nullopt;
  return parse_u32(text.substr(start, end - start));
}

std::optional<std::size_t> ftp_find_arrow(std::string_view text) {
  std::size_t at = text.find(" -> ");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// The day is checked against 31 only, whatever the month, and the excess rolls over: 31 February
// 2023 becomes 3 March. Second 60 is accepted for leap seconds and becomes the start of the next
// minute.
std::optional<FileTime> ftp_time_from_parts(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day, std::uint32_t hour,
                                            std::uint32_t minute, std::uint32_t second,
                                            std::uint64_t nanoseconds) {
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         second + std::int64_t(nanoseconds / 1000000000);
  std::int64_t ticks =
      seconds * kTicksPerSecond + std::int64_t((nanoseconds % 1000000000) / 100) + kUnixEpochTicks;
  if (ticks < 0) return std::nullopt;
  return ticks;
}

// Reads YYYYMMDDHHMMSS with an optional fraction of one to nine digits. Any other length, or a dot
// with nothing after it, gives none.
std::optional<FileTime> ftp_parse_time(std::string_view text) {
  text = trim_white_space(text);
  std::string_view whole = text, fraction;
  bool has_fraction = false;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    has_fraction = true;
  }
  auto digits = [](std::string_view t) {
    for (char c : t)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (whole.size() != 14 || !digits(whole)) return std::nullopt;
  if (has_fraction && (fraction.empty() || fraction.size() > 9 || !digits(fraction)))
    return std::nullopt;
  // The digit and length checks above must come first: they keep stoul from throwing and the
  // substrings in range.
  auto field = [&](std::size_t at, std::size_t n) {
    return std::uint32_t(std::stoul(std::string(whole.substr(at, n))));
  };
  std::uint64_t nanos = 0;
  if (has_fraction) {
    nanos = std::stoull(std::string(fraction));
    // Scales the fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times to
    // 500000000.
    for (std::size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
  }
  return ftp_time_from_parts(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2),
                             field(12, 2), nanos);
}

std::optional<FileTime> ftp_mdtm_time(const FtpReply& reply) {
  return ftp_parse_time(ftp_reply_text(reply));
}

// Writes whole seconds and drops any fraction, so reading the text back can give a slightly
// earlier time. Times before 1970 or from the year 10000 on have no text.
std::optional<std::string> ftp_format_time(FileTime time) {
  if (time < kUnixEpochTicks) return std::nullopt;
  std::int64_t seconds = (time - kUnixEpochTicks) / kTicksPerSecond;
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  Civil c = civil_from_days(days);
  if (c.year >= 10000) return std::nullopt;
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", c.year, c.month, c.day, rest / 3600,
                     rest / 60 % 60, rest % 60);
}

// Reads a line such as "type=file;size=5; my file". The first space ends the facts, so the name
// may contain spaces; the single leading space of an MLST reply is removed before that.
FtpLineResult ftp_parse_facts(std::string_view line) {
  line = without_line_end(line);
  if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  if (line.empty()) return of_kind(Kind::Skip);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 1 >= line.size()) return of_kind(Kind::Unreadable);
  std::string_view facts = line.substr(0, space);
  std::string_view name = line.substr(space + 1);
  // Only the facts must be UTF-8. The name can be in another encoding and is decoded by the
  // caller.
  if (!utf8_valid(facts)) return of_kind(Kind::Unreadable);
  FtpLineResult r;
  bool typed = false, sized = false;
  std::size_t pos = 0;
  // The condition includes the end position so that a last fact without ';' is read; the empty
  // piece after a closing ';' is skipped.
  while (pos <= facts.size()) {
    std::size_t end = facts.find(';', pos);
    if (end == std::string_view::npos) end = facts.size();
    std::string_view piece = facts.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    // Splits at the first '=' because a value can contain another: "type=OS.unix=slink:/x" has the
    // value "OS.unix=slink:/x".
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return of_kind(Kind::Unreadable);
    std::string fact = ascii_lowered(piece.substr(0, eq));
    std::string_view value = piece.substr(eq + 1);
    if (fact == "type") {
      typed = true;
      std::string v = ascii_lowered(value);
      // These stand for the listed folder itself and its parent, not for items in it.
      if (v == "cdir" || v == "pdir") return of_kind(Kind::Skip);
      r.is_dir = v == "dir";
      r.is_symlink = v.starts_with("os.unix=symlink") || v.starts_with("os.unix=slink");
    } else if (fact == "size") {
      // A size that cannot be read is ignored and leaves an entry without one; only a missing type
      // makes the line unreadable.
      if (auto s = parse_unsigned(value, UINT64_MAX)) {
        r.size = *s;
        sized = true;
      }
    } else if (fact == "modify") {
      r.modified = ftp_parse_time(value);
    }
  }
  if (!typed) return of_kind(Kind::Unreadable);
  if (name == "." || name == "..") return of_kind(Kind::Skip);
  r.name = std::string(name);
  r.kind = (!r.is_dir && !r.is_symlink && sized) ? Kind::SizedEntry : Kind::Entry;
  return r;
}

// Reads a line such as "01-31-24  02:05PM  <DIR>  name". A date or time with readable numbers
// outside the valid range still gives an entry, just without a modification time.
FtpLineResult ftp_parse_dos_line(std::string_view line) {
  auto tokens = tokens_of(line);
  if (tokens.size() < 4) return of_kind(Kind::Unreadable);
  auto text = [&](std::size_t i) {
    return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
  };
  for (std::size_t i = 0; i < 3; ++i)
    if (!utf8_valid(text(i))) return of_kind(Kind::Unreadable);
  // Date: month, day, year.
  std::vector<std::string_view> parts;
  std::string_view date = text(0);
  std::size_t start = 0;
  // Runs one step past the end so that the last part is stored too.
  for (std::size_t i = 0; i <= date.size(); ++i) {
    if (i == date.size() || date[i] == '-' || date[i] == '/') {
      parts.push_back(date.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3) return of_kind(Kind::Unreadable);
  auto month = parse_u32(parts[0]);
  auto day = parse_u32(parts[1]);
  auto year = parse_signed(parts[2]);
  if (!month || !day || !year) return of_kind(Kind::Unreadable);
  // Two-digit years turn at 70: "69" is 2069 and "70" is 1970.
  if (parts[2].size() == 2) *year += *year < 70 ? 2000 : 1900;
  // Time: hour and minute with an optional AM or PM.
  std::string time = upper_ascii(text(1));
  int half = 0;  // 1 AM, 2 PM
  if (time.ends_with("PM"))
    half = 2;
  else if (time.ends_with("AM"))
    half = 1;
  if (half) time.resize(time.size() - 2);
  std::size_t colon = time.find(':');
  if (colon == std::string::npos) return of_kind(Kind::Unreadable);
  auto hour = ftp_parse_decimal(time, 0, colon);
  auto minute = ftp_parse_decimal(time, colon + 1, time.size());
  if (!hour || !minute) return of_kind(Kind::Unreadable);
  // "02:05PM" becomes 14:05, "12:05PM" stays 12:05 and "12:05AM" becomes 0:05.
  if (half == 2 && *hour < 12) *hour += 12;
  if (half == 1 && *hour == 12) *hour = 0;
  FtpLineResult r;
  r.modified = ftp_time_from_parts(*year, *month, *day, *hour, *minute, 0, 0);
  std::string_view size = text(2);
  if (upper_ascii(size) == "<DIR>") {
    r.is_dir = true;
    r.kind = Kind::Entry;
  } else if (auto bytes = parse_unsigned(size, UINT64_MAX)) {
    r.size = *bytes;
    r.kind = Kind::SizedEntry;
  } else {
    return of_kind(Kind::Unreadable);
  }
  // The name starts at a fixed column when the size field is padded up to it.
  std::size_t size_end = tokens[2].end;
  // With an 8-character date, two spaces and a 7-character time, the time ends at 17 and the name
  // begins at 39. Spaces from that column on belong to the name.
  std::size_t column = tokens[1].end + 22;
  std::size_t name_start;
  // The size must end before the column and be followed by spaces all the way; a longer size fails
  // this and the name is taken to follow after one space.
  bool padded = line.size() >= column && size_end < column;
  for (std::size_t i = size_end; padded && i < column; ++i) padded = line[i] == ' ';
  if (padded) {
    name_start = column;
  } else {
    name_start = size_end + 1;
    // A folder with several spaces outside the fixed layout could have padding or a name that
    // begins with spaces. The line is reported rather than guessing a name that might address
    // another item.
    if (r.is_dir && name_start < line.size() && line[name_start] == ' ') {
      FtpLineResult undetermined = of_kind(Kind::NameUndetermined);
      undetermined.name = std::string(line.substr(size_end));
      return undetermined;
    }
  }
  std::string_view name = name_start < line.size() ? line.substr(name_start) : std::string_view();
  if (name.empty()) return of_kind(Kind::Unreadable);
  if (name == "." || name == "..") return of_kind(Kind::Skip);
  r.name = std::string(name);
  return r;
}

// Reads "ls -l" style lines, working outwards from the date because the columns before it vary.
// `now` supplies the year that recent dates leave out.
FtpLineResult ftp_parse_unix_line(std::string_view line, FileTime now) {
  auto tokens = tokens_of(line);
  if (tokens.size() < 6) return of_kind(Kind::Unreadable);
  auto text = [&](std::size_t i) {
    return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
  };
  std::string_view mode = text(0);
  if (mode.size() < 10) return of_kind(Kind::Unreadable);
  for (char c : mode)
    if (static_cast<unsigned char>(c) > 127) return of_kind(Kind::Unreadable);
  FtpLineResult r;
  switch (mode[0]) {
    case 'd':
      r.is_dir = true;
      break;
    case 'l':
      r.is_symlink = true;
      break;
    // Devices, pipes and sockets are accepted and come out as plain sized entries.
    case '-':
    case 'b':
    case 'c':
    case 'p':
    case 's':
    case 'D':
      break;
    default:
      return of_kind(Kind::Unreadable);
  }
  // The date: a month name with the size before it and the day and time or year after it.
  std::optional<std::size_t> at;
  std::uint64_t size = 0;
  unsigned month = 0;
  std::uint32_t day = 0;
  // In "-rw-r--r-- 1 ftp ftp 120 Jan 5 10:30 a b" the match is token 5, with size 120 before it
  // and day 5 after it. Requiring both numbers keeps an owner or group called "may" from being
  // taken for the date. The bound guarantees that token i + 2 exists.
  for (std::size_t i = 2; i + 3 <= tokens.size(); ++i) {
    auto m = month_of(text(i));
    auto s = parse_unsigned(text(i - 1), UINT64_MAX);
    auto d = parse_u32(text(i + 1));
    if (m && s && d && *d >= 1 && *d <= 31 && utf8_valid(text(i + 2))) {
      at = i;
      size = *s;
      month = *m;
      day = *d;
      break;
    }
  }
  if (!at) return of_kind(Kind::Unreadable);
  std::string_view when = text(*at + 2);
  if (auto colon = when.find(':'); colon != std::string_view::npos) {
    auto hour = ftp_parse_decimal(when, 0, colon);
    auto minute = ftp_parse_decimal(when, colon + 1, when.size());
    if (hour && minute && *hour < 24 && *minute < 60) {
      // The year of the listing's start, or the one before when that would be in the future.
      std::int64_t now_seconds = (now - kUnixEpochTicks) / kTicksPerSecond;
      // Division truncates towards zero, so a moment before 1970 with a partial day needs one day
      // less.
      std::int64_t year = civil_from_days(now_seconds / 86400 - (now_seconds % 86400 < 0)).year;
      auto t = ftp_time_from_parts(year, month, day, *hour, *minute, 0, 0);
      // One day of slack allows for a server whose local time is ahead. With now at 10 January
      // 2025, "Jan 11 09:00" can stay in 2025, while "Dec 31 23:00" moves to 2024.
      if (t && *t > now + 86400 * kTicksPerSecond)
        t = ftp_time_from_parts(year - 1, month, day, *hour, *minute, 0, 0);
      r.modified = t;
    }
  } else if (auto year = parse_signed(when); year && *year >= 1970 && *year <= 9999) {
    r.modified = ftp_time_from_parts(*year, month, day, 0, 0, 0, 0);
  }
  if (*at + 3 >= tokens.size()) return of_kind(Kind::Unreadable);
  // Exactly one space separates the date from the name; further spaces are part of the name. The
  // test before this refuses a line with nothing but spaces there.
  std::size_t name_start = tokens[*at + 2].end + 1;
  std::string_view name = name_start < line.size() ? line.substr(name_start) : std::string_view();
  if (name.empty()) return of_kind(Kind::Unreadable);
  if (r.is_symlink) {
    std::size_t arrows = 0;
    for (std::size_t p = name.find(" -> "); p != std::string_view::npos;
         p = name.find(" -> ", p + 1))
      ++arrows;
    // "a -> b -> c" can be the link "a" or the link "a -> b", so neither is chosen. With no arrow,
    // the whole text is the name and the target stays unknown.
    if (arrows > 1) {
      FtpLineResult undetermined = of_kind(Kind::NameUndetermined);
      undetermined.name = std::string(name);
      return undetermined;
    }
    if (arrows == 1) {
      std::size_t arrow = *ftp_find_arrow(name);
      r.link_target = std::string(name.substr(arrow + 4));
      name = name.substr(0, arrow);
    }
  }
  if (name == "." || name == "..") return of_kind(Kind::Skip);
  r.name = std::string(name);
  if (r.is_dir || r.is_symlink) {
    r.kind = Kind::Entry;
  } else {
    r.kind = Kind::SizedEntry;
    r.size = size;
  }
  return r;
}

// Appends at most one item per line. Blank lines, "total" lines and the folder's own "." and ".."
// add nothing, and a refused name becomes an error item so that the omission is visible.
void ftp_parse_list_line(FtpListContext& ctx, std::string_view line,
                         std::vector<FtpListItem>& out) {
  FtpLineResult r;
  if (ctx.mlsd) {
    r = ftp_parse_facts(line);
  } else {
    std::string_view bare = without_line_end(line);
    bool blank = true;
    for (char c : bare) blank = blank && (c == ' ' || c == '\t');
    // Also guarantees that bare[0] exists for the tests below.
    if (blank) return;
    if (bare.size() > 6 && ascii_lowered(bare.substr(0, 6)) == "total ") return;
    // DOS lines begin with the digits of a date, Unix lines with a file type letter or '-'.
    r = (bare[0] >= '0' && bare[0] <= '9') ? ftp_parse_dos_line(bare)
                                           : ftp_parse_unix_line(bare, ctx.now);
  }
  switch (r.kind) {
    case Kind::Skip:
      return;
    case Kind::Unreadable:
      out.emplace_back(
          item_error(fmt::format("FTP 伺服器的清單有無法解讀的行:{}", report_prefix(line))));
      return;
    case Kind::NameUndetermined:
      out.emplace_back(
          item_error(fmt::format("略過伺服器上無法在 Windows 安全使用的名稱(清單行無法確定名稱):{}",
                                 report_prefix(r.name))));
      return;
    case Kind::Entry:
    case Kind::SizedEntry:
      break;
  }
  auto decoded = ftp_decode_name(ctx.name_encoding, r.name);
  if (!decoded) {
    out.emplace_back(item_error(fmt::format(
        "略過伺服器上無法在 Windows 安全使用的名稱(名稱的編碼無法辨識,可在連線設定指定檔名編碼):{}",
        utf8_lossy(r.name))));
    return;
  }
  if (!is_safe_windows_name(*decoded)) {
    out.emplace_back(
        item_error(fmt::format("略過伺服器上無法在 Windows 安全使用的名稱:{}", *decoded)));
    return;
  }
  // The raw bytes are compared, and only names that passed the earlier checks are stored. The
  // first entry stays in the list; each later one with the same bytes becomes an error item.
  if (!ctx.seen.insert(r.name).second) {
    out.emplace_back(item_error(fmt::format(
        "略過伺服器上無法在 Windows 安全使用的名稱(伺服器重複列出同一個名稱):{}", *decoded)));
    return;
  }
  FtpListEntry e;
  e.name = std::move(*decoded);
  // A link is never also a folder. A folder has size 0, and a link or a file without a reported
  // size has none.
  e.is_dir = r.is_dir && !r.is_symlink;
  e.is_symlink = r.is_symlink;
  if (r.kind == Kind::SizedEntry)
    e.size = r.size;
  else if (e.is_dir)
    e.size = 0;
  e.modified = r.modified;
  e.hidden = e.name.starts_with('.');
  // A target that cannot be decoded is left out, and the link itself is still listed.
  if (r.link_target)
    if (auto target = ftp_decode_name(ctx.name_encoding, *r.link_target)) e.link_target = *target;
  out.emplace_back(std::move(e));
}

// Without an encoding the bytes must already be valid UTF-8 and are returned unchanged; otherwise
// they pass through UTF-16, which ICU converts to and from.
Result<std::string> ftp_decode_name(const std::optional<std::string>& encoding,
                                    std::string_view bytes) {
  auto undecodable = [] {
    return fail(Error("名稱的編碼無法辨識", std::string(io_kind::kInvalidData)));
  };
  if (!encoding) {
    if (!utf8_valid(bytes)) return undecodable();
    return std::string(bytes);
  }
  Converter c = TW_TRY(open_converter(*encoding));
  UErrorCode status = U_ZERO_ERROR;
  // Room for two UTF-16 units per byte and a terminator. If it were too small, ICU would report an
  // error, so a name is refused rather than cut short.
  std::u16string wide(bytes.size() * 2 + 4, u'\0');
  int32_t n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(wide.data()), int32_t(wide.size()),
                            bytes.data(), int32_t(bytes.size()), &status);
  if (U_FAILURE(status)) return undecodable();
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for two units.
  std::string out(std::size_t(n) * 3 + 4, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &length, reinterpret_cast<UChar*>(wide.data()), n,
              &status);
  if (U_FAILURE(status)) return undecodable();
  out.resize(std::size_t(length));
  return out;
}

// The reverse of ftp_decode_name, used for paths sent to the server. A character the encoding
// lacks is an error, because a replacement would address a different file. Without an encoding the
// text passes through unchecked.
Result<std::string> ftp_encode_name(const std::optional<std::string>& encoding,
                                    std::string_view text) {
  if (!encoding) return std::string(text);
  auto unmappable = [&] {
    return fail(Error(fmt::format("名稱含有伺服器編碼({})無法表示的字元", *encoding),
                      std::string(io_kind::kInvalidInput)));
  };
  Converter c = TW_TRY(open_converter(*encoding));
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 text never has more UTF-16 units than bytes, so its byte count is enough.
  std::u16string wide(text.size() + 4, u'\0');
  int32_t n = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), int32_t(wide.size()), &n, text.data(),
                int32_t(text.size()), &status);
  if (U_FAILURE(status)) return unmappable();
  std::string out(std::size_t(n) * 4 + 8, '\0');
  status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()),
                                   reinterpret_cast<UChar*>(wide.data()), n, &status);
  if (U_FAILURE(status)) return unmappable();
  // Cuts the spare buffer space off; left in place, its zero bytes would become part of the path.
  out.resize(std::size_t(length));
  return out;
}

}  // namespace tw::ftp
