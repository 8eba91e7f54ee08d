#pragma once
// The subtitle files beside a video that belong to it by name: movie.srt, movie.en.srt or
// movie.zh-tw.sup beside movie.mkv. Only SRT and SUP files are found.

#include <string>
#include <string_view>
#include <vector>

namespace tw::media {

inline constexpr std::size_t kMaxSidecars = 100;

struct SidecarSubtitle {
  std::string path;
  std::string name;
  // The language tag of the name (lower case: "en", "zh-tw"), or empty.
  std::string language;
  // A SUP (picture) file rather than an SRT file.
  bool bitmap = false;
};

// At most 100 files, the first accepted in listing order: exact matches of the video's stem
// first, then tagged ones ("stem.tag.srt"), each group by lower-cased name. Never fails: a folder
// that cannot be listed or a name that is not text leaves files out.
std::vector<SidecarSubtitle> find_sidecar_subtitles(std::string_view video_path);

// The language tag of a name part: P or P-R, P being 2 or 3 ASCII letters and R 2 to 4 ASCII
// letters or digits.
bool is_language_tag(std::string_view text);

}  // namespace tw::media
