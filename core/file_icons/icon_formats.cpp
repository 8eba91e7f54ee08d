/*
 * Parses executables, shortcuts and icon files straight from their bytes and decodes icon pictures
 * to RGBA. For an executable, open_resources checks the headers and gives the section table to
 * Resources; executable_icon_file walks that tree from a group to one image and wraps it as an
 * icon file that decode_icon_file can take. Both build IconEntry lists and share icon_try_order to
 * rank candidates. Ranges are checked before bytes are indexed, because le16, le32 and be32 check
 * nothing themselves.
 */
#include "core/file_icons/icon_formats.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace tw::file_icons {

namespace {

// Executable images: the bounds of what is taken.
constexpr std::uint32_t kMaxSections = 96;
constexpr std::uint32_t kMaxOptionalHeader = 4096;
// Compared with named and numbered entries together; at 8 bytes each, the largest entry read is
// 8192 bytes.
constexpr std::uint32_t kMaxDirectoryEntries = 1024;
// After the 6-byte header, 14 bytes per entry leave room for 292 images.
constexpr std::uint32_t kMaxGroupBytes = 4096;
// Windows resource types: a group lists the images of one icon, and each image is a resource of
// its own under kIconType.
constexpr std::uint16_t kGroupIconType = 14;
constexpr std::uint16_t kIconType = 3;
// A candidate that is missing or does not decode is passed over for the next; this bounds the work
// spent on one icon.
constexpr std::size_t kImagesTried = 4;
// Shortcut strings longer than this are passed over, not decoded.
constexpr std::uint32_t kMaxShortcutChars = 4096;
// Pictures larger than this are not decoded.
constexpr std::uint32_t kMaxIconSide = 256;

// The caller makes sure that at + 2 bytes exist. The unsigned char casts keep a byte of 0x80 or
// more from sign-extending into the high bits.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2))
                                                       << 16;
}
// PNG stores its integers big-endian, unlike the other formats read here.
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Without this mapping a 256-pixel image would be ranked as the smallest of all.
std::uint32_t side(std::uint8_t v) { return v == 0 ? 256 : v; }

// The resource tree of an executable image, read through its section table.
class Resources {
 public:
  // Ties image addresses to file offsets: `address` corresponds to `raw_offset`, for `raw_size`
  // bytes.
  struct Section {
    std::uint32_t address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
  };
  // One 8-byte directory entry with the top bit of each word split off as a flag. For a named
  // entry `id` is the offset of its name, not a number to match, so sub_directory passes it over.
  struct Entry {
    bool named = false;
    std::uint32_t id = 0;
    bool directory = false;
    std::uint32_t offset = 0;  // from the start of the resource tree
  };

  // `bytes` is kept by reference and must outlive this object. `root` is an image address, not a
  // file offset.
  Resources(IconBytes& bytes, std::vector<Section> sections, std::uint32_t root)
      : bytes_(bytes), sections_(std::move(sections)), root_(root) {}

  // `n` bytes at the image address `address`, when one section holds them in the file.
  std::optional<std::string> read_address(std::uint64_t address, std::uint64_t n) {
    // Example: for a section with address 0x3000, raw_offset 0x1200 and raw_size 0x800, image
    // address 0x3010 gives into = 0x10 and file offset 0x1210.
    for (const auto& s : sections_) {
      if (address < s.address) continue;
      const std::uint64_t into = address - s.address;
      // The first test keeps the subtraction from wrapping, and comparing `n` with the remainder
      // avoids a sum that could.
      if (into >= s.raw_size || n > s.raw_size - into) continue;
      return bytes_.read(std::uint64_t{s.raw_offset} + into, n);
    }
    return std::nullopt;
  }

  // The header's last two 16-bit fields count the named and the numbered entries. An empty
  // directory gives an empty vector; nullopt means unreadable or over the cap.
  std::optional<std::vector<Entry>> directory(std::uint32_t offset) {
    // Added in 64 bits, so a large root and offset cannot wrap round to a low address.
    const auto head = read_address(std::uint64_t{root_} + offset, 16);
    if (!head) return std::nullopt;
    const std::uint32_t count = std::uint32_t{le16(*head, 12)} + le16(*head, 14);
    if (count > kMaxDirectoryEntries) return std::nullopt;
    std::vector<Entry> out;
    // A zero-length read right at the end of a section would fail in read_address, so an empty
    // directory returns before it.
    if (count == 0) return out;
    const auto raw = read_address(std::uint64_t{root_} + offset + 16, std::uint64_t{count} * 8);
    if (!raw) return std::nullopt;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Example: where = 0x80000028 is a sub-directory 0x28 bytes into the tree; 0x00000028 is a
      // data entry there.
      const std::uint32_t name = le32(*raw, i * 8), where = le32(*raw, i * 8 + 4);
      out.push_back({(name & 0x80000000u) != 0, name & 0x7FFFFFFFu, (where & 0x80000000u) != 0,
                     where & 0x7FFFFFFFu});
    }
    return out;
  }

  // The sub-directory of the entry with the numeric ID `id`.
  std::optional<std::uint32_t> sub_directory(const std::vector<Entry>& entries, std::uint32_t id) {
    // The first entry with the ID decides: if it points at data, the answer is none, even if a
    // later duplicate is a directory.
    for (const auto& e : entries)
      if (!e.named && e.id == id) return e.directory ? std::optional(e.offset) : std::nullopt;
    return std::nullopt;
  }

  // The data of the first language below the name directory at `offset`, when its size lies in
  // 1..max.
  std::optional<std::string> first_language_data(std::uint32_t offset, std::uint32_t max) {
    const auto langs = directory(offset);
    if (!langs || langs->empty() || (*langs)[0].directory) return std::nullopt;
    // The data entry's first word is an image address, not an offset in the tree, so it is later
    // read without adding root_.
    const auto data = read_address(std::uint64_t{root_} + (*langs)[0].offset, 16);
    if (!data) return std::nullopt;
    const std::uint32_t address = le32(*data, 0), size = le32(*data, 4);
    if (size < 1 || size > max) return std::nullopt;
    return read_address(address, size);
  }

 private:
  IconBytes& bytes_;
  std::vector<Section> sections_;
  std::uint32_t root_;
};

// Follows the PE layout: byte 60 of the DOS header gives the offset of the signature, signature
// and file header take 24 bytes, then come the optional header and the section table. The resource
// tree itself is not read until Resources::directory is called.
std::optional<Resources> open_resources(IconBytes& bytes) {
  const auto dos = bytes.read(0, 64);
  if (!dos || !dos->starts_with("MZ")) return std::nullopt;
  const std::uint64_t pe = le32(*dos, 60);
  const auto file = bytes.read(pe, 24);
  // The explicit length keeps the two zero bytes in the comparison.
  if (!file || !file->starts_with(std::string_view("PE\0\0", 4))) return std::nullopt;
  const std::uint32_t sections = le16(*file, 6), optional_size = le16(*file, 20);
  if (sections < 1 || sections > kMaxSections || optional_size > kMaxOptionalHeader)
    return std::nullopt;
  const auto opt = bytes.read(pe + 24, optional_size);
  if (!opt || opt->size() < 2) return std::nullopt;
  // Where the data directories start in the optional header: 96 for PE32 (0x10B), 112 for PE32+
  // (0x20B).
  std::size_t dirs = 0;
  if (le16(*opt, 0) == 0x10B)
    dirs = 96;
  else if (le16(*opt, 0) == 0x20B)
    dirs = 112;
  else
    return std::nullopt;
  // Resources are the third data directory, so three 8-byte entries must be present. The word just
  // before the array counts its entries and must be at least 3.
  if (opt->size() < dirs + 3 * 8 || le32(*opt, dirs - 4) <= 2) return std::nullopt;
  const std::uint32_t root = le32(*opt, dirs + 16), root_size = le32(*opt, dirs + 20);
  if (root == 0 || root_size < 16) return std::nullopt;
  // The table follows the optional header at its stated size. At 40 bytes a record, 96 sections
  // take 3840 bytes.
  const auto table = bytes.read(pe + 24 + optional_size, std::uint64_t{sections} * 40);
  if (!table) return std::nullopt;
  std::vector<Resources::Section> list;
  for (std::uint32_t i = 0; i < sections; ++i)
    list.push_back(
        {le32(*table, i * 40 + 12), le32(*table, i * 40 + 16), le32(*table, i * 40 + 20)});
  return Resources(bytes, std::move(list), root);
}

// One bad unit refuses the whole text: an odd length, a lone low surrogate or a high one without
// its partner.
std::optional<std::string> utf16le_text(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = le16(bytes, i);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 4 > bytes.size()) return std::nullopt;
      const char32_t low = le16(bytes, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step then passes
      // over the second unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    utf8_append(out, c);
  }
  return out;
}

// The text up to the first 0 byte (or 0 unit) at `at` of `block`; none when it does not end in
// the block.
std::optional<std::string_view> terminated(std::string_view block, std::size_t at, bool wide) {
  if (at >= block.size()) return std::nullopt;
  const std::size_t unit = wide ? 2 : 1;
  // Steps in whole units from `at`, so in the wide bytes 41 00 00 42 the middle two zeros do not
  // end the text.
  for (std::size_t i = at; i + unit <= block.size(); i += unit) {
    const bool zero = wide ? block[i] == 0 && block[i + 1] == 0 : block[i] == 0;
    if (zero) return block.substr(at, i - at);
  }
  return std::nullopt;
}

// The local path a shortcut's LinkInfo block names (its base path and common suffix), when it
// has one.
std::optional<std::string> link_info_local_path(std::string_view info) {
  // The last field needed in every case, the suffix offset at 24, ends at byte 28.
  if (info.size() < 28) return std::nullopt;
  const std::uint32_t header = le32(info, 4), flags = le32(info, 8);
  // Bit 0 says that a local base path is present.
  if ((flags & 1) == 0) return std::nullopt;
  // A header of 36 bytes or more carries the same paths in UTF-16 as well.
  if (header >= 36 && info.size() >= 36) {
    const auto base = terminated(info, le32(info, 28), true);
    const auto suffix = terminated(info, le32(info, 32), true);
    // When either wide string is missing or invalid, the narrow pair below is still tried.
    if (base && suffix) {
      auto a = lnk_string(*base, true), b = lnk_string(*suffix, true);
      if (a && b) return *a + *b;
    }
  }
  const auto base = terminated(info, le32(info, 16), false);
  const auto suffix = terminated(info, le32(info, 24), false);
  if (!base || !suffix) return std::nullopt;
  auto a = lnk_string(*base, false), b = lnk_string(*suffix, false);
  if (!a || !b) return std::nullopt;
  // Joined with no separator added: "C:\Tools\" and "app.exe" give "C:\Tools\app.exe".
  return *a + *b;
}

// A single non-zero alpha byte is enough for the image to count as carrying its own alpha.
bool all_alpha_zero(const std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 0) return false;
  return true;
}

// A device-independent bitmap as icon files store it: its header without the file header, the
// height counting the colour rows and the mask rows, the colour rows bottom up, then the mask.
std::optional<thumbs::Image> decode_icon_bitmap(std::string_view b) {
  // 40 bytes is the smallest header taken and covers the fixed fields read below.
  if (b.size() < 40) return std::nullopt;
  const std::uint32_t header = le32(b, 0);
  const auto width = static_cast<std::int32_t>(le32(b, 4));
  // A negative height marks top-down rows in bitmaps; it fails the height2 < 2 test.
  const auto height2 = static_cast<std::int32_t>(le32(b, 8));
  const std::uint32_t bits = le16(b, 14), compression = le32(b, 16), used = le32(b, 32);
  if (header < 40 || header > b.size() || width < 1 || height2 < 2 || height2 % 2 != 0)
    return std::nullopt;
  // Example: a 32 x 32 icon states a height of 64, for 32 colour rows and 32 mask rows.
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height2 / 2);
  if (w > kMaxIconSide || h > kMaxIconSide) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  // Run-length forms are refused, since the row arithmetic below needs a fixed number of bits per
  // pixel.
  if (compression != 0 && !(compression == 3 && bits == 32)) return std::nullopt;
  std::size_t at = header;
  if (compression == 3 && header == 40) at += 12;  // the three colour masks follow the header
  std::uint32_t colours = 0;
  if (bits <= 8) {
    // A count of 0 means the full palette, 16 colours at 4 bits. A smaller stated count is kept,
    // so each index is checked against it later.
    colours = used == 0 ? 1u << bits : used;
    if (colours > 256) return std::nullopt;
  }
  const std::size_t palette = at;
  at += std::size_t{colours} * 4;
  // Rows are padded to 4 bytes. At width 17 and 4 bits, 68 bits become (68 + 31) / 32 * 4 = 12
  // bytes; the mask row takes 4.
  const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
  // Testing `at` first keeps the subtraction from wrapping. With sides up to 256, stride * h is at
  // most 262144.
  if (at > b.size() || stride * h > b.size() - at) return std::nullopt;
  const std::size_t pixels = at, mask = at + stride * h;
  const bool has_mask = mask <= b.size() && mask_stride * h <= b.size() - mask;
  // Only 32-bit pixels have room for their own alpha, so the other depths cannot do without a
  // mask.
  if (!has_mask && bits != 32) return std::nullopt;

  thumbs::Image image;
  image.width = image.source_width = w;
  image.height = image.source_height = h;
  image.alpha = true;
  image.rgba.assign(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Flips the picture: for h = 32, output row 0 comes from stored row 31.
    const std::string_view row = b.substr(pixels + (h - 1 - y) * stride, stride);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &image.rgba[(std::size_t{y} * w + x) * 4];
      if (bits >= 24) {
        const std::size_t o = std::size_t{x} * (bits / 8);
        // Colours are stored blue, green, red; the output is red, green, blue, alpha.
        px[0] = static_cast<std::uint8_t>(row[o + 2]);
        px[1] = static_cast<std::uint8_t>(row[o + 1]);
        px[2] = static_cast<std::uint8_t>(row[o]);
        px[3] = bits == 32 ? static_cast<std::uint8_t>(row[o + 3]) : 255;
      } else {
        const std::size_t bit = std::size_t{x} * bits;
        const unsigned byte = static_cast<unsigned char>(row[bit / 8]);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
        // shift 8 - 4 - 4 = 0, the low half.
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        const unsigned index = (byte >> shift) & ((1u << bits) - 1);
        // An index past the stated palette would take pixel bytes for a colour, so the whole image
        // is refused.
        if (index >= colours) return std::nullopt;
        const std::size_t c = palette + std::size_t{index} * 4;
        px[0] = static_cast<std::uint8_t>(b[c + 2]);
        px[1] = static_cast<std::uint8_t>(b[c + 1]);
        px[2] = static_cast<std::uint8_t>(b[c]);
        px[3] = 255;
      }
    }
  }
  // 32-bit images carry their own alpha; those whose alpha is all zero (old icons) and every
  // other depth take it from the mask, where a set bit is a transparent pixel.
  if (has_mask && (bits != 32 || all_alpha_zero(image.rgba))) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::string_view row = b.substr(mask + (h - 1 - y) * mask_stride, mask_stride);
      for (std::uint32_t x = 0; x < w; ++x) {
        // Mask bits also run from the high end: x = 10 is bit 5 of byte 1.
        const bool clear = (static_cast<unsigned char>(row[x / 8]) >> (7 - x % 8)) & 1;
        image.rgba[(std::size_t{y} * w + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  } else if (!has_mask && all_alpha_zero(image.rgba)) {
    // With neither alpha nor mask the picture would be invisible, so it is made opaque.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  }
  return image;
}

std::optional<thumbs::Image> decode_icon_image(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1A\n")) {
    // The picture's size is asked before the decoder runs, so no decode holds more than a
    // 256 x 256 picture.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    // IHDR is the first chunk, so width and height lie at fixed offsets, 16 and 20.
    const std::uint32_t w = be32(b, 16), h = be32(b, 20);
    if (w < 1 || h < 1 || w > kMaxIconSide || h > kMaxIconSide) return std::nullopt;
    auto image = thumbs::decode_image({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()},
                                      thumbs::DecodeOptions{});
    // A decoded size that differs from the one checked above drops the picture.
    if (!image || image->width != w || image->height != h) return std::nullopt;
    return std::move(*image);
  }
  return decode_icon_bitmap(b);
}

}  // namespace

// Testing `offset` first keeps the subtraction from wrapping. Zero bytes at the very end give an
// empty string, not none.
std::optional<std::string> MemoryIconBytes::read(std::uint64_t offset, std::uint64_t n) {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return std::nullopt;
  return std::string(bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
}

// Sorts positions, so callers can still find the raw entry of the chosen image. For size 32, sides
// of 16, 24, 48 and 256 come out as 48, 256, 24, 16.
std::vector<std::size_t> icon_try_order(const std::vector<IconEntry>& entries, std::uint32_t size) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto dimension = [&](std::size_t i) {
    return std::max(side(entries[i].width), side(entries[i].height));
  };
  // Stable, so images equal in all three tests keep their order in the file.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    const std::uint32_t da = dimension(a), db = dimension(b);
    const bool big_a = da >= size, big_b = db >= size;
    if (big_a != big_b) return big_a;
    const std::uint32_t ga = da >= size ? da - size : size - da;
    const std::uint32_t gb = db >= size ? db - size : size - db;
    if (ga != gb) return ga < gb;
    return entries[a].bit_count > entries[b].bit_count;
  });
  return order;
}

// Goes down the tree twice: first to the group, then by ID to the images it lists. A failure on
// the way to the group ends the search; a missing or unreadable image only moves on to the next
// candidate.
std::optional<std::string> executable_icon_file(IconBytes& bytes, std::int32_t index,
                                                std::uint32_t size) {
  auto res = open_resources(bytes);
  if (!res) return std::nullopt;
  const auto root = res->directory(0);
  if (!root) return std::nullopt;
  const auto groups_at = res->sub_directory(*root, kGroupIconType);
  if (!groups_at) return std::nullopt;
  const auto groups = res->directory(*groups_at);
  if (!groups) return std::nullopt;
  std::optional<std::uint32_t> group_at;
  if (index < 0) {
    // Widened before negating, as the lowest 32-bit value has no positive counterpart. An index of
    // -101 looks for ID 101.
    const std::int64_t id = -static_cast<std::int64_t>(index);
    if (id <= 0x7FFFFFFF) group_at = res->sub_directory(*groups, static_cast<std::uint32_t>(id));
  } else if (static_cast<std::size_t>(index) < groups->size() &&
             (*groups)[static_cast<std::size_t>(index)].directory) {
    // A non-negative index is a position among named and numbered groups alike.
    group_at = (*groups)[static_cast<std::size_t>(index)].offset;
  }
  if (!group_at) return std::nullopt;
  const auto group = res->first_language_data(*group_at, kMaxGroupBytes);
  // The header is a zero word, type 1 for icons, then the image count.
  if (!group || group->size() < 6 || le16(*group, 0) != 0 || le16(*group, 2) != 1)
    return std::nullopt;
  const std::size_t count = le16(*group, 4);
  if (6 + count * 14 > group->size()) return std::nullopt;
  std::vector<IconEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    // Group entries take 14 bytes, not the 16 of an icon file: they end in a 16-bit resource ID
    // where the file has a 32-bit offset.
    const std::string_view e = std::string_view(*group).substr(6 + i * 14, 14);
    entries.push_back({static_cast<std::uint8_t>(e[0]), static_cast<std::uint8_t>(e[1]),
                       static_cast<std::uint8_t>(e[2]), static_cast<std::uint8_t>(e[3]), le16(e, 4),
                       le16(e, 6), le32(e, 8), le16(e, 12)});
  }
  const auto icons_at = res->sub_directory(*root, kIconType);
  if (!icons_at) return std::nullopt;
  const auto icons = res->directory(*icons_at);
  if (!icons) return std::nullopt;
  const auto order = icon_try_order(entries, size);
  for (std::size_t k = 0; k < order.size() && k < kImagesTried; ++k) {
    const IconEntry& e = entries[order[k]];
    const auto image_at = res->sub_directory(*icons, e.id);
    if (!image_at) continue;
    const auto image =
        res->first_language_data(*image_at, static_cast<std::uint32_t>(kMaxIconFileBytes));
    if (!image) continue;
    // An icon file of this one image, its directory entry taken from the group's.
    std::string ico("\0\0\1\0\1\0", 6);
    // The first 8 bytes of an entry are laid out alike in both forms. Length and offset are
    // written anew: the image starts at 22, after 6 header and 16 entry bytes.
    ico += std::string_view(*group).substr(6 + order[k] * 14, 8);
    const auto n = static_cast<std::uint32_t>(image->size());
    for (std::uint32_t v : {n, 22u})
      for (int s = 0; s < 32; s += 8) ico += static_cast<char>((v >> s) & 0xFF);
    ico += *image;
    return ico;
  }
  return std::nullopt;
}

std::optional<std::string> lnk_string(std::string_view bytes, bool unicode) {
  if (unicode) return utf16le_text(bytes);
  // What a byte of 0x80 or more means depends on a code page, so such text is refused, not
  // guessed.
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  return std::string(bytes);
}

// Optional parts follow one another with no table of positions, so each one present must be
// stepped over by its stated size even when its content is unused. A part that runs past `head`
// makes the whole answer none.
std::optional<ShortcutIcon> shortcut_icon_source(std::string_view head) {
  // IconIndex lies at 56 and the optional parts start at 76: a shorter head holds no shortcut.
  if (head.size() < 76 || le32(head, 0) != 76) return std::nullopt;
  const std::uint32_t flags = le32(head, 20);
  const auto icon_index = static_cast<std::int32_t>(le32(head, 56));
  std::size_t at = 76;
  // Bit 0: an item list whose 2-byte length does not count itself.
  if (flags & 1) {
    if (head.size() < at + 2) return std::nullopt;
    const std::size_t n = le16(head, at);
    if (n > head.size() - at - 2) return std::nullopt;
    at += 2 + n;
  }
  std::optional<std::string> local;
  if (flags & 2) {
    if (head.size() < at + 4) return std::nullopt;
    const std::size_t n = le32(head, at);
    // This length does count its own 4 bytes, so a smaller value is invalid.
    if (n < 4 || n > head.size() - at) return std::nullopt;
    local = link_info_local_path(head.substr(at, n));
    at += n;
  }
  const bool unicode = (flags & 0x80) != 0;
  std::optional<std::string> relative, location;
  // The strings are stored in the order of their flag bits, each after a 16-bit count of
  // characters, not bytes.
  for (int bit = 2; bit <= 6; ++bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (head.size() < at + 2) return std::nullopt;
    const std::uint32_t chars = le16(head, at);
    const std::size_t n = std::size_t{chars} * (unicode ? 2 : 1);
    if (n > head.size() - at - 2) return std::nullopt;
    const std::string_view text = head.substr(at + 2, n);
    at += 2 + n;
    // `at` has already moved on, so dropping a long string does not lose the place of the next.
    if (chars > kMaxShortcutChars) continue;
    if (bit == 3) relative = lnk_string(text, unicode);
    if (bit == 6) location = lnk_string(text, unicode);
  }
  // An empty icon location, or one that lnk_string refused, counts as absent and lets the target
  // path have its turn.
  if (location && !location->empty()) return ShortcutIcon{*location, icon_index};
  if (local) return ShortcutIcon{*local, 0};
  if (relative) return ShortcutIcon{*relative, 0};
  return std::nullopt;
}

std::optional<thumbs::Image> decode_icon_file(std::string_view bytes, std::uint32_t size) {
  if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1) return std::nullopt;
  const std::size_t count = le16(bytes, 4);
  // The whole directory must fit, even though at most kImagesTried of its images are looked at.
  if (count < 1 || 6 + count * 16 > bytes.size()) return std::nullopt;
  std::vector<IconEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view e = bytes.substr(6 + i * 16, 16);
    entries.push_back({static_cast<std::uint8_t>(e[0]), static_cast<std::uint8_t>(e[1]),
                       static_cast<std::uint8_t>(e[2]), static_cast<std::uint8_t>(e[3]), le16(e, 4),
                       le16(e, 6), le32(e, 8), le32(e, 12)});
  }
  const auto order = icon_try_order(entries, size);
  for (std::size_t k = 0; k < order.size() && k < kImagesTried; ++k) {
    const IconEntry& e = entries[order[k]];
    // Here `id` is a file offset. An image out of range is passed over without giving up the
    // others.
    if (e.id > bytes.size() || e.bytes > bytes.size() - e.id) continue;
    auto image = decode_icon_image(bytes.substr(e.id, e.bytes));
    if (!image) continue;
    const auto fit = thumbs::fit_box(image->width, image->height, size);
    if (fit.width != image->width || fit.height != image->height)
      *image = thumbs::resize(*image, fit);
    return image;
  }
  return std::nullopt;
}

}  // namespace tw::file_icons
