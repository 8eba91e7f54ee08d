#pragma once
// File icons for the panels, taken from the desktop's icon theme by content type: the icon of a
// file type (cached per type and size class by the caller's cache) and the icon of one file
// (cancellable).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/cancel.h"
#include "base/error.h"

namespace tw::file_icons {

inline constexpr std::string_view kNoIconText = "找不到這個項目的圖示";
inline constexpr std::string_view kBadIconSizeText = "圖示大小不合理";

// The normalised extension: trimmed, leading dots removed, ASCII lower case; empty when nothing
// is left or when it is longer than 16 bytes or holds anything but a-z, 0-9, "+", "-", "_".
std::string icon_ext_key(std::string_view text);

// 16 up to 16 pixels, 32 up to 32, else 48.
std::uint32_t icon_size_class(std::uint32_t px);

// The type icons made so far, by key, size class and folder; successes only. The program owns
// one (in its managed states) and keeps it for its life.
class TypeIconCache {
 public:
  std::shared_ptr<const std::string> find(const std::tuple<std::string, std::uint32_t, bool>& key);
  void keep(std::tuple<std::string, std::uint32_t, bool> key,
            std::shared_ptr<const std::string> png);

 private:
  std::mutex lock_;
  std::map<std::tuple<std::string, std::uint32_t, bool>, std::shared_ptr<const std::string>> map_;
};

// The PNG of the icon of a file type ("file." + key; the folder icon when `folder`) at its size
// class, from `cache` when it was made before.
Result<std::shared_ptr<const std::string>> type_icon_png(TypeIconCache& cache, std::string_view ext,
                                                         bool folder, std::uint32_t px);

// The icon of the local file `path` as a size x size PNG (size clamped to 16..64), by the
// content type of its name and first bytes; none for links, folders and other non-files, when
// the theme has no icon, or once `cancel` is raised.
std::optional<std::string> file_icon_png(const std::string& path, std::uint32_t size,
                                         const CancelToken& cancel);

}  // namespace tw::file_icons
