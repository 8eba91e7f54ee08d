#pragma once
// The one layer over the audio tag library: the file types it reads, the detection of a file's
// type from its content, the opening of a file's tagged content over a stream, and the plain
// texts of its strings. Nothing else in the program includes the library's headers, so the
// library's habits (its messages on stderr, its streams that own a descriptor) are handled once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace TagLib {
class File;
class IOStream;
class String;
}  // namespace TagLib

namespace tw::media {

// The audio file types whose tags are read and written, by their content.
enum class AudioFileType {
  Aac,
  Aiff,
  Ape,
  Flac,
  Mpeg,
  Mp4,
  Mpc,
  Opus,
  Vorbis,
  Speex,
  Wav,
  WavPack,
  Asf  // WMA
};

// "Aac", "Aiff", ..., "WavPack", "Asf".
std::string_view audio_file_type_name(AudioFileType type);

// The kinds of tag a file may carry.
enum class TagKind { Ape, Id3v2, Mp4Items, VorbisComments, AsfAttributes };

// The tag kind native to a file type: APE tags for Ape, Mpc and WavPack; ID3v2 for Aac, Aiff,
// Mpeg and Wav; the MP4 item list for Mp4; Vorbis comments for Flac, Opus, Vorbis and Speex;
// the content description and attributes of an Asf (WMA) file.
TagKind native_tag_kind(AudioFileType type);

// Reads up to `buf.size()` bytes at an offset (fewer only at the end); an I/O failure is an error.
using ReadBytesAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<char> buf)>;

// The file type by content: a leading ID3v2 tag (or several) is stepped over, then the head is
// matched against each type's signature; MPEG audio and ADTS frames may follow up to 1,024 bytes
// of junk. None when no type matches; the error of a failed read.
Result<std::optional<AudioFileType>> detect_audio_file_type(const ReadBytesAt& read_at);

// A file of the library with the stream it reads (and writes) through.
struct TagFile {
  TagFile();
  TagFile(TagFile&&) noexcept;
  TagFile& operator=(TagFile&&) noexcept;
  ~TagFile();

  AudioFileType type = AudioFileType::Mpeg;
  std::unique_ptr<TagLib::IOStream> stream;
  std::unique_ptr<TagLib::File> file;
};

// A stream over an open file, which it takes over (closed with the stream, or at once when the
// stream cannot be made); none when the file cannot be taken.
std::unique_ptr<TagLib::IOStream> descriptor_stream(platform::File file, bool writable);
// A stream over a copy of `bytes` in memory.
std::unique_ptr<TagLib::IOStream> bytes_stream(std::string_view bytes);

// The library's reader of `type` over `stream`, with the audio properties when asked. The
// library's own failure text when the content is not of that type or is damaged.
Result<TagFile> open_tag_file(std::unique_ptr<TagLib::IOStream> stream, AudioFileType type,
                              bool with_properties);

// The library's file for the tags only, chosen by a file's extension (lower case, no dot) as
// the panel's listing knows them; none for another extension. An ".ogg" file is tried as Vorbis,
// Opus and FLAC in turn. The caller checks that the file is valid.
std::unique_ptr<TagLib::File> open_by_extension(TagLib::IOStream* stream, std::string_view ext);

// Keeps the library from writing what it skips in damaged files to stderr.
void quiet_tag_library();

// The library's string as UTF-8 (anything invalid replaced by U+FFFD).
std::string tag_text(const TagLib::String& s);

}  // namespace tw::media
