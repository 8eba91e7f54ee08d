#pragma once
// File-type icons from the freedesktop icon theme: the content type of a name (the
// shared-mime-info database through GIO), its icon names, and the PNG file the theme has for the
// first of them. Themes are read from the "icons" folders of XDG_DATA_HOME and XDG_DATA_DIRS (and
// ~/.icons); an icon may be a PNG or an SVG file (the caller draws SVG).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The icon names of the content type guessed for `file_name` (and the first bytes of the file
// when given), most specific first; the folder icon names when `folder`.
std::vector<std::string> content_type_icon_names(std::string_view file_name, bool folder,
                                                 std::string_view head = {});

// The path of the icon file (".png" or ".svg") of the first name the theme (the desktop's icon
// theme, else Adwaita, with the themes it inherits and hicolor) holds, at the size nearest to
// `size` pixels; in one folder a PNG goes before an SVG.
std::optional<std::string> find_icon_file(const std::vector<std::string>& names, int size);

}  // namespace tw::platform
