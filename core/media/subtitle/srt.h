#pragma once
// Subtitles as text: the kind of a subtitle file by its name, SRT files read into cues, the tag
// filter of cue text, and cues written back as SRT.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/media/subtitle/cue.h"

namespace tw::media {

enum class SubtitleFileKind { None, Srt, Sup };

// By the extension of the path's final name: exactly three characters, "srt" or "sup" in any
// ASCII letter case. A name without a dot, or whose only dot is its first character, has none.
SubtitleFileKind subtitle_kind_of_ext(std::string_view path);

// One time stamp of a cue line: hours ":" minutes ":" seconds, "," or ".", and 1 to 3 digits
// read as tenths, hundredths or thousandths. Minutes and seconds at most 59; each number
// unsigned 32-bit with at most one leading "+". Nothing trimmed: a blank gives none.
std::optional<double> parse_cue_time(std::string_view text);

// The formatting tags b, i, s, u and font removed (any letter case, opening and closing, at most
// 128 bytes between the brackets); other tags stay as text; the result trimmed of white space.
std::string clean_subtitle_text(std::string_view text);

// The cues of an SRT text (timing lines with their text lines; everything else is skipped),
// sorted by start. No usable cue: kSubtitleInvalidText; more than 60,000: kSubtitleTooLargeText.
Result<SubtitleCues> parse_srt(std::string_view text);

// A ".srt" file of at most 8 MiB, in any encoding the text decoder recognises, read and parsed.
Result<SubtitleCues> load_text_subtitles(std::string_view path);

// The SRT text of 1 to 60,000 text cues (UTF-8, line feeds only, at most 8 MiB). Times are
// written HH:MM:SS,mmm with an end at least a millisecond after its start; "-->" inside a text is
// broken by a zero width space so that it is never read back as a timing line.
Result<std::string> write_srt(const SubtitleCues& cues);

}  // namespace tw::media
