#pragma once
// The one EXIF reader: the TIFF-structured block inside JPEG, PNG, WebP and TIFF bytes, its image
// file directories, and what is built on them (the display list of the information panels, the
// orientation, the date taken). Nothing here writes EXIF data, and nothing fails: damaged or
// missing data only leaves items out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::imgedit {

enum class ByteOrder { Little, Big };

// One entry of a directory: the text of an ASCII value, or the numbers of a numeric one
// (rationals already divided; quotients that are not finite left out).
struct IfdEntry {
  std::uint16_t tag = 0;
  std::string text;
  std::vector<double> values;
};

// At most this many entries are read from one directory, and one value holds at most this many
// bytes; larger ones are passed over.
inline constexpr std::size_t kMaxIfdEntries = 300;
inline constexpr std::uint64_t kMaxIfdValueBytes = 1048576;

// The entries of the directory at `offset` of TIFF data (offsets count from the header's first
// byte). Whatever does not lie within the data is passed over; the next-directory pointer is not
// followed.
std::vector<IfdEntry> read_ifd(std::string_view tiff, ByteOrder order, std::uint64_t offset);

// The TIFF-structured EXIF block inside JPEG, PNG, WebP or TIFF bytes; none when there is none.
std::optional<std::string_view> find_exif_block(std::string_view bytes);

// The byte order of a block that starts with a TIFF header; none for anything else.
std::optional<ByteOrder> tiff_byte_order(std::string_view block);

// The first directory of the EXIF block in `bytes`, with the block and its byte order; none when
// there is no block, no TIFF header or no room for the first directory's offset.
struct ExifIfd0 {
  std::string_view block;
  ByteOrder order = ByteOrder::Little;
  std::vector<IfdEntry> entries;
};
std::optional<ExifIfd0> read_exif_ifd0(std::string_view bytes);

// The entry `tag` of a directory, when there is one.
const IfdEntry* find_entry(const std::vector<IfdEntry>& ifd, std::uint16_t tag);

// The directory a pointer tag of IFD0 names (0x8769 Exif, 0x8825 GPS); empty when the tag is
// missing or has no number.
std::vector<IfdEntry> read_pointed_ifd(const ExifIfd0& ifd0, std::uint16_t pointer_tag);

struct ExifItem {
  std::string label;
  std::string value;
};
struct ExifSection {
  std::string title;
  std::vector<ExifItem> items;
};

// The display list: the sections Camera, Shot, Image and Location in that order, each only when
// it has items; empty when the bytes hold no EXIF data.
std::vector<ExifSection> read_exif(std::string_view bytes);

// The Orientation tag (274) of IFD0, clamped to 0..65535; none without it.
std::optional<std::uint16_t> exif_orientation(std::string_view bytes);

// x with two decimals, then without trailing zeros and a trailing point: 2.8, 50, 0.33, 2.
std::string short_decimal(double x);

// How much of a file `read_image_exif` reads: TIFF files keep their directories anywhere, so
// they get the larger window.
inline constexpr std::size_t kExifReadBytes = 4194304;       // 4 MiB
inline constexpr std::size_t kTiffExifReadBytes = 67108864;  // 64 MiB

// The read window for a path: kTiffExifReadBytes for the extensions tif and tiff (ASCII case
// ignored), else kExifReadBytes.
std::size_t exif_read_limit(std::string_view path);

// The display list of a local picture: the file passes the open gate for the image and special
// image kinds, its first bytes (the window above) are read and parsed. Fails with the gate's
// text or the read error.
Result<std::vector<ExifSection>> read_image_exif(std::string_view path);

}  // namespace tw::imgedit
