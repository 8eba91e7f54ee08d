#pragma once
// What the viewer and the audio editor show of an audio file (its type, duration, technical
// properties, ten text fields, the cover picture and the lyrics file beside it), and the writing
// of edited text fields and cover back into a file. Audio is opened through the open gate and
// read through the descriptor the gate checked. Blocks on file I/O: run it on the blocking pool.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/record.h"
#include "core/media/tags/tag_file.h"

namespace TagLib {
class PropertyMap;
}  // namespace TagLib

namespace tw::media {

inline constexpr std::string_view kCannotOpenAudioPrefix = "無法開啟音訊檔:";
inline constexpr std::string_view kCannotReadAudioPrefix = "無法讀取音訊檔:";
inline constexpr std::string_view kUnknownFormatText = "格式無法辨識";
inline constexpr std::string_view kTagsUnsupportedText = "這種檔案不支援標籤";
inline constexpr std::string_view kCannotReadCoverPrefix = "無法讀取封面圖片:";
inline constexpr std::string_view kCoverNotJpegOrPngText = "封面必須是 JPEG 或 PNG 圖片";
inline constexpr std::string_view kCannotWriteTagsPrefix = "無法寫入標籤:";
inline constexpr std::string_view kTagsNotSavedText = "標籤無法存入檔案";
inline constexpr std::string_view kChangedWhileWritingText = "檔案在寫入標籤期間被其他程式變更";

// The ten text fields; an empty text is a field that is not set.
struct Tags {
  std::string title, artist, album, album_artist, genre, year, track, disc, comment, lyrics;
  bool operator==(const Tags&) const = default;
};
inline auto record_fields(const Tags*) {
  using T = Tags;
  return record<T>("Tags", field("title", &T::title), field("artist", &T::artist),
                   field("album", &T::album), field("albumArtist", &T::album_artist),
                   field("genre", &T::genre), field("year", &T::year), field("track", &T::track),
                   field("disc", &T::disc), field("comment", &T::comment),
                   field("lyrics", &T::lyrics));
}

// What a write does with the cover pictures: leaves them, removes them all, or replaces them all
// by one front cover read from a picture file.
struct CoverSet {
  std::string path;
};
inline auto record_fields(const CoverSet*) {
  return record<CoverSet>("CoverSet", field("path", &CoverSet::path));
}
struct CoverEdit {
  std::variant<TagOnly<0>, TagOnly<1>, CoverSet> shape;

  static CoverEdit keep() { return {TagOnly<0>{}}; }
  static CoverEdit remove() { return {TagOnly<1>{}}; }
  static CoverEdit set(std::string path) { return {CoverSet{std::move(path)}}; }
};
inline constexpr std::array<std::string_view, 3> kCoverEditNames = {"keep", "remove", "set"};
inline auto record_fields(const CoverEdit*) {
  return tagged<CoverEdit>("CoverEdit", "t", &CoverEdit::shape, kCoverEditNames);
}

// The cover picture taken out of a file.
struct CoverFile {
  std::string path;  // the extracted picture file
  std::string mime;
  std::uint64_t bytes = 0;
};
inline auto record_fields(const CoverFile*) {
  using C = CoverFile;
  return record<C>("CoverFile", field("path", &C::path), field("mime", &C::mime),
                   field("bytes", &C::bytes));
}

struct AudioMeta {
  Tags tags;
  std::string format;  // audio_file_type_name
  std::uint64_t duration_ms = 0;
  std::optional<std::uint32_t> bitrate_kbps, sample_rate, channels, bit_depth;
  std::uint64_t size = 0;  // 0 when it cannot be read
  std::optional<CoverFile> cover;
  std::optional<std::string> lrc;  // the lyrics file beside the audio
};
inline auto record_fields(const AudioMeta*) {
  using M = AudioMeta;
  return record<M>("AudioMeta", field("tags", &M::tags), field("format", &M::format),
                   field("durationMs", &M::duration_ms), field("bitrateKbps", &M::bitrate_kbps),
                   field("sampleRate", &M::sample_rate), field("channels", &M::channels),
                   field("bitDepth", &M::bit_depth), field("size", &M::size),
                   field("cover", &M::cover), field("lrc", &M::lrc));
}

// A picture embedded in a tag, its MIME type as declared (empty when none).
struct EmbeddedPicture {
  std::string mime;
  int type = 0;  // 3 is the front cover
  std::string bytes;
};

// What a file's tag holds: the text fields and the picture that serves as its cover.
struct TagContent {
  Tags tags;
  std::optional<EmbeddedPicture> cover;
};

// The tagged content of the audio file at `path`, which must pass the open gate as audio (its
// refusal text is returned unchanged); with the audio properties when asked. A failed read while
// the type is detected: kCannotOpenAudioPrefix + the error; content of no known type or that the
// tag library cannot read: kCannotReadAudioPrefix + why.
Result<TagFile> open_audio_tags(std::string_view path, bool with_properties);
// The same over bytes in memory, with no gate: for the fuzz target and the tests.
Result<TagFile> open_audio_tags_bytes(std::string_view bytes, bool with_properties);

// The text fields and cover of the file's tag of its native kind, else of the first tag it has.
TagContent read_tag_content(const TagFile& file);

// The MIME type a cover is saved under and the file extension that goes with it.
std::string cover_mime(const EmbeddedPicture& picture);
std::string_view cover_extension(std::string_view mime);

// Everything above of the audio at `path`; the cover picture, when there is one, is written as
// "cover.<ext>" into `cover_folder` (replacing an older one), which the caller owns.
Result<AudioMeta> read_audio_meta(std::string_view path, std::string_view cover_folder);

// Rewrites the text fields and the cover of the file at `path` in its native tag kind. The new
// content is made on a private copy beside the file, which replaces the file only once it is
// complete: on any failure the file stays as it was. Meant for temporary outputs, never for the
// user's source file.
Result<void> write_media_tags(std::string_view path, const Tags& tags, const CoverEdit& cover);

// Sets `key` of a tag's items to `text` trimmed of white space, replacing every earlier value;
// an empty result removes every item of that key.
void set_tag_item(TagLib::PropertyMap& items, std::string_view key, std::string_view text);

}  // namespace tw::media
