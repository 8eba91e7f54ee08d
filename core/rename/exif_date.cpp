/*
 * Finds a photo's capture date and accepts it only if it is a real calendar date. A path is first
 * filtered by extension and file type, then a limited part of the file is read, its EXIF
 * directories are searched, and the text found is checked strictly. Each failure along the way
 * gives an empty result, so a caller cannot tell an unreadable file from one without a date.
 */
#include "core/rename/exif_date.h"

#include <array>
#include <string>

#include "core/kinds/kinds.h"
#include "platform/fs.h"

namespace tw::rename {

namespace {

constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kDateTimeDigitized = 0x9004;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<LocalDateTime> parse_exif_date(std::string_view text) {
  // "YYYY:MM:DD hh:mm:ss": separators at fixed places, digits everywhere else.
  constexpr std::string_view kShape = "dddd:dd:dd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  // Relies on the shape check above: only digits are left at these places, four at most, so the
  // value cannot overflow.
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  LocalDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1) return std::nullopt;
  // The leap test adds one day in February: 29 for 2000, 28 for 1900. The month must already be in
  // range, as it indexes the table.
  const int days = kDays[static_cast<std::size_t>(t.month - 1)] + (t.month == 2 && leap(t.year));
  if (t.day > days || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::optional<LocalDateTime> exif_date_from_bytes(std::string_view bytes) {
  const auto ifd0 = imgedit::read_exif_ifd0(bytes);
  if (!ifd0) return std::nullopt;
  const auto exif_ifd = imgedit::read_pointed_ifd(*ifd0, kExifIfdPointer);
  for (std::uint16_t tag : {kDateTimeOriginal, kDateTimeDigitized}) {
    // A tag whose text is no valid date, such as all zeros, does not end the search; the next tag
    // is tried.
    if (const auto* entry = imgedit::find_entry(exif_ifd, tag))
      if (auto date = parse_exif_date(entry->text)) return date;
  }
  return std::nullopt;
}

std::optional<LocalDateTime> exif_date_taken(std::string_view path) {
  const auto kind = kinds::kind_by_extension(path);
  if (!kind || (kind->kind != kinds::ContentKind::Image && kind->kind != kinds::ContentKind::Hdr))
    return std::nullopt;
  auto file = platform::File::open_read(path);
  if (!file) return std::nullopt;
  const auto st = file->stat();
  if (!st || !st->is_regular()) return std::nullopt;
  std::string bytes(kExifReadLimit, '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
  // the file ends.
  while (have < bytes.size()) {
    auto n = file->read(std::span<char>(bytes.data() + have, bytes.size() - have));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    have += *n;
  }
  // Cuts off the unused zero bytes, so a short file is parsed at its true length.
  bytes.resize(have);
  return exif_date_from_bytes(bytes);
}

}  // namespace tw::rename
