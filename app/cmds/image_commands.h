#pragma once
// `img_info`, `img_exif`, `hdr_probe`, `ed_image_styles` and `ed_image_styles_save`: what the
// image view and the viewer read of a picture, and the image editor's saved styles. Nothing is kept between
// calls; only the styles command writes, and only its own file in the data folder.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kImageStylesFile = "image-styles.json";
inline constexpr std::size_t kImageStylesMaxBytes = 2097152;  // 2 MiB
inline constexpr std::string_view kStylesReadFailedText = "讀不到自訂樣式:{}";
inline constexpr std::string_view kStylesSaveFailedText = "存不了自訂樣式:{}";
inline constexpr std::string_view kStylesBadText = "自訂樣式的資料不正確";

std::vector<CommandRow> image_command_rows();

}  // namespace tw::app
