/*
 * Finds the subtitle files that share a folder and a stem with a video. The video path is split
 * into folder and lower-cased stem, the folder is walked, and each file with a subtitle extension
 * is kept if its own stem equals the video's or continues it after a dot. The last dotted part of
 * a longer stem supplies the language when it has the form of a tag. Sorting happens after the
 * walk, so the cap on results is applied in listing order.
 */
#include "core/media/subtitle/sidecar.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "core/media/subtitle/srt.h"
#include "core/vpath/unicase.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"

namespace tw::media {

namespace {

// The name without its last extension; a name whose only dot is its first character, or that
// has none, is its own stem.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Plain range checks do not depend on the locale and accept negative char values, unlike
// std::isalpha.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }

struct Found {
  SidecarSubtitle file;
  bool exact = false;
  std::string key;  // the lower-cased name
};

}  // namespace

bool is_language_tag(std::string_view text) {
  const auto dash = text.find('-');
  // Without a dash the position is npos, and substr then takes the whole text.
  const std::string_view primary = text.substr(0, dash);
  if (primary.size() < 2 || primary.size() > 3 || !std::all_of(primary.begin(), primary.end(), ascii_letter))
    return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view region = text.substr(dash + 1);
  // A second dash fails the character check: "zh-tw-x" leaves "tw-x", which has an allowed length
  // but is not alphanumeric.
  return region.size() >= 2 && region.size() <= 4 &&
         std::all_of(region.begin(), region.end(), ascii_alnum);
}

std::vector<SidecarSubtitle> find_sidecar_subtitles(std::string_view video_path) {
  const auto slash = video_path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // For a video directly under the root the part before the slash is empty, so "/" is put in its
  // place.
  const std::string folder(slash == 0 ? std::string_view("/") : video_path.substr(0, slash));
  const std::string_view video_name = video_path.substr(slash + 1);
  if (video_name.empty()) return {};
  const std::string_view video_stem = stem_of(video_name);
  if (!utf8_valid(video_stem)) return {};
  const std::string stem = vpath::unicode_lower(video_stem);
  // The dot keeps "movie2.srt" from matching "movie.mkv".
  const std::string prefix = stem + ".";

  fs::WalkOptions options;
  options.max_depth = 1;
  options.details = false;
  options.follow_root_link = true;
  std::vector<Found> found;
  (void)fs::walk(
      {fs::make_local_backend(), folder}, options,
      [&](const fs::WalkItem& item) {
        if (found.size() >= kMaxSidecars) return fs::WalkAction::Stop;
        if (item.kind == fs::WalkKind::Folder) return fs::WalkAction::Continue;
        const std::string_view name = item.name();
        const auto kind = subtitle_kind_of_ext(name);
        if (kind == SubtitleFileKind::None || !utf8_valid(name)) return fs::WalkAction::Continue;
        const std::string lower = vpath::unicode_lower(stem_of(name));
        const bool exact = lower == stem;
        if (!exact && !lower.starts_with(prefix)) return fs::WalkAction::Continue;
        std::string language;
        if (!exact) {
          // The prefix guarantees a dot here. "movie.forced.en.srt" gives "en"; "movie.forced.srt"
          // gives "forced", which is too long for a tag, so the file is kept without a language.
          const std::string tag = lower.substr(lower.rfind('.') + 1);
          if (is_language_tag(tag)) language = tag;
        }
        std::string path = folder == "/" ? "/" : folder + "/";
        path += name;
        found.push_back({{std::move(path), std::string(name), std::move(language),
                          kind == SubtitleFileKind::Sup},
                         exact,
                         vpath::unicode_lower(name)});
        return fs::WalkAction::Continue;
      },
      CancelToken());
  // The key includes the extension, so movie.srt precedes movie.sup. Names that differ only in
  // case have equal keys and stay in listing order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.exact != b.exact) return a.exact;
    return a.key < b.key;
  });
  std::vector<SidecarSubtitle> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.file));
  return out;
}

}  // namespace tw::media
