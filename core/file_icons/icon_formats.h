#pragma once
// Readers of the files that carry a program's own icon: the icon resources of an executable
// image, icon files, and the target a shortcut file names. Each reads only through a bounded
// source (exact ranges inside the file, nothing allocated from a size the file states without a
// cap) and answers none for anything it does not take, so damaged or crafted files give no icon
// and nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/thumbs/image.h"

namespace tw::file_icons {

// Exact reads at offsets of one file's bytes.
class IconBytes {
 public:
  virtual ~IconBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `n` bytes at `offset`; none for a range that overflows or ends past the end, a failed
  // read or a request that was given up.
  virtual std::optional<std::string> read(std::uint64_t offset, std::uint64_t n) = 0;
};

// Bytes held in memory.
class MemoryIconBytes final : public IconBytes {
 public:
  explicit MemoryIconBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t n) override;

 private:
  std::string_view bytes_;
};

// Icon files larger than this are not read; a resource image larger than this is not either.
inline constexpr std::uint64_t kMaxIconFileBytes = 1048576;
// The first bytes of a shortcut file that are read.
inline constexpr std::uint64_t kShortcutReadBytes = 65536;

// One image of an icon group or of an icon file's directory.
struct IconEntry {
  std::uint8_t width = 0;   // 0 means 256
  std::uint8_t height = 0;  // 0 means 256
  std::uint8_t colours = 0;
  std::uint8_t reserved = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t bytes = 0;
  std::uint32_t id = 0;  // the icon resource's ID (groups) or the image's offset (icon files)
};

// The order in which the images are tried for a square of `size` pixels: those at least that
// large first, then the smaller; on each side the nearest first; at equal distance the one with
// more bits per pixel. Answers positions into `entries`.
std::vector<std::size_t> icon_try_order(const std::vector<IconEntry>& entries, std::uint32_t size);

// The icon of an executable image as the bytes of an icon file holding one image: the group at
// `index` (a negative index names the group by its resource ID), its image that fits `size`
// best and reads. None when the image has no such group or any structure is out of its bounds.
std::optional<std::string> executable_icon_file(IconBytes& bytes, std::int32_t index,
                                                std::uint32_t size);

// What a shortcut file names as its icon: a path text (not yet resolved) and the icon index.
struct ShortcutIcon {
  std::string path;
  std::int32_t index = 0;
};

// The text of a shortcut's string: UTF-16LE when `unicode` (even length, no invalid sequence),
// else plain ASCII only.
std::optional<std::string> lnk_string(std::string_view bytes, bool unicode);

// The icon source a shortcut's first bytes name: its icon location with its icon index when it
// holds one, else its local target path, else its relative path, with index 0.
std::optional<ShortcutIcon> shortcut_icon_source(std::string_view head);

// The picture of an icon file's image that fits `size` best (PNG or device-independent bitmap
// images up to 256 x 256), scaled to fit within size x size with its proportions kept.
std::optional<thumbs::Image> decode_icon_file(std::string_view bytes, std::uint32_t size);

}  // namespace tw::file_icons
