#include "core/rename/exif_date.h"

#include <array>
#include <string>

#include "base/utf8.h"
#include "core/kinds/kinds.h"
#include "platform/fs.h"

namespace tw::rename {

namespace {

constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kDateTimeDigitized = 0x9004;

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<unsigned char>(b[at + 3]);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<unsigned char>(b[at]);
}
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                    static_cast<unsigned char>(b[at + 1]));
}

constexpr std::string_view kExifHeader{"Exif\0\0", 6};

std::optional<std::string_view> jpeg_block(std::string_view d) {
  std::size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (static_cast<unsigned char>(d[pos]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(d[pos + 1]);
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t end = std::min<std::size_t>(pos + 2 + be16(d, pos + 2), d.size());
    if (end < pos + 4) return std::nullopt;
    const std::string_view payload = d.substr(pos + 4, end - pos - 4);
    if (marker == 0xE1 && payload.size() > 5 && payload.starts_with(kExifHeader))
      return payload.substr(6);
    pos = end;
  }
  return std::nullopt;
}

std::optional<std::string_view> png_block(std::string_view d) {
  std::size_t pos = 8;
  while (pos + 8 <= d.size()) {
    const std::uint64_t length = be32(d, pos);
    if (d.substr(pos + 4, 4) == "eXIf") {
      if (pos + 8 + length > d.size()) return std::nullopt;
      return d.substr(pos + 8, length);
    }
    if (d.size() - pos < length + 20) return std::nullopt;
    pos += length + 12;
  }
  return std::nullopt;
}

std::optional<std::string_view> webp_block(std::string_view d) {
  if (d.size() < 20 || d.substr(8, 4) != "WEBP") return std::nullopt;
  std::size_t pos = 12;
  while (pos + 8 <= d.size()) {
    const std::uint64_t size = le32(d, pos + 4);
    if (d.substr(pos, 4) == "EXIF") {
      if (pos + 8 + size > d.size()) return std::nullopt;
      std::string_view data = d.substr(pos + 8, size);
      if (data.starts_with(kExifHeader)) data.remove_prefix(6);
      return data;
    }
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

bool is_tiff(std::string_view d) {
  return d.starts_with(std::string_view("II*\0", 4)) ||
         d.starts_with(std::string_view("MM\0*", 4));
}

// One IFD of a TIFF block, read only within the block's bounds.
class Tiff {
 public:
  explicit Tiff(std::string_view block) : b_(block), little_(block[0] == 'I') {}

  std::optional<std::uint32_t> ifd0_offset() const {
    if (b_.size() < 8) return std::nullopt;
    return u32(4);
  }

  struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::string_view data;  // the value bytes, within the block
  };

  // The entry `tag` of the IFD at `offset`; none when it is missing or out of bounds.
  std::optional<Entry> find(std::uint32_t offset, std::uint16_t tag) const {
    if (std::uint64_t{offset} + 2 > b_.size()) return std::nullopt;
    const std::uint16_t count = u16(offset);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = std::uint64_t{offset} + 2 + 12 * std::uint64_t{i};
      if (at + 12 > b_.size()) return std::nullopt;
      if (u16(at) != tag) continue;
      Entry e{u16(at + 2), u32(at + 4), {}};
      const std::uint64_t bytes = std::uint64_t{e.count} * type_size(e.type);
      if (bytes <= 4) {
        e.data = b_.substr(at + 8, bytes);
      } else {
        const std::uint64_t from = u32(at + 8);
        if (from + bytes > b_.size()) return std::nullopt;
        e.data = b_.substr(from, bytes);
      }
      return e;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> first_number(const Entry& e) const {
    if (e.count == 0) return std::nullopt;
    switch (e.type) {
      case 1:  // byte
        return static_cast<unsigned char>(e.data[0]);
      case 3:  // short
        return u16(e.data, 0);
      case 4:   // long
      case 13:  // IFD
        return u32(e.data, 0);
      case 9: {  // signed long: a negative offset reads as 0
        const auto v = static_cast<std::int32_t>(u32(e.data, 0));
        return v < 0 ? 0u : static_cast<std::uint32_t>(v);
      }
      default:
        return std::nullopt;
    }
  }

  static std::string text(const Entry& e) {
    if (e.type != 2) return {};
    std::string_view raw = e.data;
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    const std::string lossy = utf8_lossy(raw);
    return std::string(trim_white_space(lossy));
  }

 private:
  static std::uint64_t type_size(std::uint16_t type) {
    switch (type) {
      case 3:
      case 8:
        return 2;
      case 4:
      case 9:
      case 11:
      case 13:
        return 4;
      case 5:
      case 10:
      case 12:
        return 8;
      default:
        return 1;
    }
  }
  std::uint16_t u16(std::uint64_t at) const { return u16(b_, at); }
  std::uint32_t u32(std::uint64_t at) const { return u32(b_, at); }
  std::uint16_t u16(std::string_view d, std::uint64_t at) const {
    const auto a = static_cast<unsigned char>(d[at]), b = static_cast<unsigned char>(d[at + 1]);
    return static_cast<std::uint16_t>(little_ ? (b << 8 | a) : (a << 8 | b));
  }
  std::uint32_t u32(std::string_view d, std::uint64_t at) const {
    return little_ ? le32(d, at) : be32(d, at);
  }

  std::string_view b_;
  bool little_;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::string_view> find_exif_block(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8")) return jpeg_block(bytes);
  if (bytes.starts_with("\x89PNG")) return png_block(bytes);
  if (bytes.starts_with("RIFF")) return webp_block(bytes);
  if (is_tiff(bytes)) return bytes;
  return std::nullopt;
}

std::optional<LocalDateTime> parse_exif_date(std::string_view text) {
  // "YYYY:MM:DD hh:mm:ss": separators at fixed places, digits everywhere else.
  constexpr std::string_view kShape = "dddd:dd:dd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  LocalDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1) return std::nullopt;
  const int days = kDays[static_cast<std::size_t>(t.month - 1)] + (t.month == 2 && leap(t.year));
  if (t.day > days || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::optional<LocalDateTime> exif_date_from_bytes(std::string_view bytes) {
  const auto block = find_exif_block(bytes);
  if (!block || block->size() < 4 || !is_tiff(*block)) return std::nullopt;
  const Tiff tiff(*block);
  const auto ifd0 = tiff.ifd0_offset();
  if (!ifd0) return std::nullopt;
  const auto pointer = tiff.find(*ifd0, kExifIfdPointer);
  if (!pointer) return std::nullopt;
  const auto exif_ifd = tiff.first_number(*pointer);
  if (!exif_ifd) return std::nullopt;
  for (std::uint16_t tag : {kDateTimeOriginal, kDateTimeDigitized}) {
    if (auto entry = tiff.find(*exif_ifd, tag))
      if (auto date = parse_exif_date(Tiff::text(*entry))) return date;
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
  while (have < bytes.size()) {
    auto n = file->read(std::span<char>(bytes.data() + have, bytes.size() - have));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    have += *n;
  }
  bytes.resize(have);
  return exif_date_from_bytes(bytes);
}

}  // namespace tw::rename
