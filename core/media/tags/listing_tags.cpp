/*
 * Reads the few tags a listing shows of one audio file, and gives none instead of an error when
 * that fails. A path or a block of bytes is first turned into a TagLib stream; read_stream then
 * opens it by extension and takes the first value of each property, which is cut to a length limit
 * and, for track, year and disc, reduced to its leading number.
 */
#include "core/media/tags/listing_tags.h"

#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "core/media/tags/tag_file.h"
#include "platform/open_file.h"

namespace tw::media {

namespace {

constexpr std::array<std::string_view, 10> kAudioExtensions = {"mp3", "m4a", "ogg",  "wma",  "wav",
                                                               "aac", "ape", "flac", "opus", "wv"};

std::string text_of(const TagLib::String& s) {
  std::string out = tag_text(s);
  if (out.size() > kMaxTagBytes) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the start of
    // one. In text of three-byte characters, byte 256 lies inside the character that starts at
    // 255, so 255 bytes are kept.
    std::size_t cut = kMaxTagBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::optional<std::string> first_value(const TagLib::PropertyMap& props, const char* key) {
  auto it = props.find(key);
  if (it == props.end() || it->second.isEmpty()) return std::nullopt;
  return text_of(it->second.front());
}

// The leading decimal number of a tag ("03/12" gives "3", "1999-05-01" gives "1999"); none for 0
// or no digits.
std::optional<std::string> number_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  unsigned long value = 0;
  // Stops at the first character that is not a digit, and reports an error for a number too large
  // for the type, which then counts as none.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data() || value == 0) return std::nullopt;
  return std::to_string(value);
}

std::optional<AudioTags> read_stream(TagLib::IOStream* stream, std::string_view ext) {
  try {
    auto file = open_by_extension(stream, ext);
    if (!file || !file->isValid()) return std::nullopt;
    const TagLib::PropertyMap props = file->properties();
    AudioTags tags;
    tags.artist = first_value(props, "ARTIST");
    tags.album = first_value(props, "ALBUM");
    tags.title = first_value(props, "TITLE");
    tags.track = number_of(first_value(props, "TRACKNUMBER"));
    tags.year = number_of(first_value(props, "DATE"));
    tags.disc = number_of(first_value(props, "DISCNUMBER"));
    return tags;
  } catch (...) {
    // A damaged file is a file without tags.
    return std::nullopt;
  }
}

}  // namespace

bool is_audio_extension(std::string_view ext) {
  // Compares exactly, so the caller must pass lower case: "MP3" is not found.
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

std::optional<AudioTags> read_audio_tags(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Opened without waiting (a pipe or a device under an audio name would block the listing),
  // then taken only when it is a regular file.
  auto opened = platform::open_read_no_wait(path);
  if (!opened || !opened->stat.is_regular()) return std::nullopt;
  // The stream owns the descriptor from here on.
  auto stream = descriptor_stream(std::move(opened->file), false);
  if (!stream) return std::nullopt;
  // read_stream only borrows the stream, which has to live until the call returns.
  return read_stream(stream.get(), ext);
}

std::optional<AudioTags> read_audio_tags_bytes(std::string_view bytes, std::string_view ext) {
  auto stream = bytes_stream(bytes);
  // The extension is passed on as given; only read_audio_tags lowers its case.
  return read_stream(stream.get(), ext);
}

}  // namespace tw::media
