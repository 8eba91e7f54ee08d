#pragma once
// The tags of an audio file (artist, album, title, track, year, disc) for the planner's listing.
// Only the tags are read, never the audio: a file is opened only when it is a regular file, and
// each text is kept short, so a crafted file cannot stall the listing or flood the prompt.

#include <optional>
#include <string>
#include <string_view>

namespace tw::media {

struct AudioTags {
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> title;
  // Decimal numbers as text ("3" for a track tag "03/12").
  std::optional<std::string> track;
  std::optional<std::string> year;
  std::optional<std::string> disc;
};

// The extensions (lower case, without the dot) of the audio files the listing reads tags of.
bool is_audio_extension(std::string_view ext);

// The longest tag text kept, in bytes (cut at a character boundary).
inline constexpr std::size_t kMaxTagBytes = 256;

// The tags of the audio file at `path`, read by the container its extension names; none when the
// file is no regular file or cannot be read as that container.
std::optional<AudioTags> read_audio_tags(std::string_view path);

// The same for the bytes of a file with the extension `ext`.
std::optional<AudioTags> read_audio_tags_bytes(std::string_view bytes, std::string_view ext);

}  // namespace tw::media
