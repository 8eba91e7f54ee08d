/*
 * Reads artist, album, title, track, year and disc from an audio file or from bytes in memory.
 * Both public readers wrap their input in a TagLib stream and hand it to read_stream, where the
 * extension alone picks the container reader; the content only decides between the codecs an .ogg
 * may hold. Each failure, from an unknown extension to an exception in the library, ends as
 * nullopt, so a caller can't tell a damaged file from an unsupported one. Texts leave as valid
 * UTF-8 of at most kMaxTagBytes.
 */
#include "core/plans/audio_tags.h"

#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "base/utf8.h"
#include "platform/open_file.h"

namespace tw::plans {

namespace {

// Lower case and without the dot, as the lookups compare exactly. Each entry has a branch in
// open_container; an extension added here alone would pass is_audio_extension and still give no
// tags.
constexpr std::array<std::string_view, 10> kAudioExtensions = {"mp3", "m4a", "ogg",  "wma",  "wav",
                                                               "aac", "ape", "flac", "opus", "wv"};

// The library reports what it skips in a damaged file on stderr; the listing has no use for it.
class Silent : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// The library keeps the bare pointer, so the listener is static and outlives the call. The
// initializer of `once` installs it on the first call only, even when several threads arrive
// together.
void silence_library() {
  static Silent silent;
  static const bool once = (TagLib::setDebugListener(&silent), true);
  (void)once;
}

// The container reader for an extension, reading tags only.
std::unique_ptr<TagLib::File> open_container(TagLib::IOStream* stream, std::string_view ext) {
  constexpr bool kNoAudio = false;
  if (ext == "mp3" || ext == "aac")
    return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(),
                                                kNoAudio);
  if (ext == "m4a") return std::make_unique<TagLib::MP4::File>(stream, kNoAudio);
  if (ext == "wma") return std::make_unique<TagLib::ASF::File>(stream, kNoAudio);
  if (ext == "wav") return std::make_unique<TagLib::RIFF::WAV::File>(stream, kNoAudio);
  if (ext == "ape") return std::make_unique<TagLib::APE::File>(stream, kNoAudio);
  if (ext == "flac")
    return std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance(),
                                                kNoAudio);
  if (ext == "wv") return std::make_unique<TagLib::WavPack::File>(stream, kNoAudio);
  if (ext == "opus") return std::make_unique<TagLib::Ogg::Opus::File>(stream, kNoAudio);
  if (ext == "ogg") {
    // An .ogg file holds Vorbis, Opus or FLAC.
    std::unique_ptr<TagLib::File> f = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, kNoAudio);
    // A reader that rejects the content has already moved the stream, so each further try starts
    // again from byte 0. The last candidate is returned untested; read_stream checks its validity.
    if (f->isValid()) return f;
    stream->seek(0);
    f = std::make_unique<TagLib::Ogg::Opus::File>(stream, kNoAudio);
    if (f->isValid()) return f;
    stream->seek(0);
    return std::make_unique<TagLib::Ogg::FLAC::File>(stream, kNoAudio);
  }
  return nullptr;
}

std::string text_of(const TagLib::String& s) {
  std::string out = utf8_lossy(s.to8Bit(true));
  if (out.size() > kMaxTagBytes) {
    // out[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
    // moves back to the character's lead byte, so a three-byte character with two bytes below the
    // limit is dropped whole.
    std::size_t cut = kMaxTagBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// A property may hold several values, such as two artists; the first one counts. A present but
// empty text is returned as an empty string, not as nullopt.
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
  // Parsing stops at the first non-digit, and to_string then drops leading zeros: "03/12" is read
  // as 3. A sign, or a number too large for unsigned long, sets ec and gives none.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data() || value == 0) return std::nullopt;
  return std::to_string(value);
}

std::optional<AudioTags> read_stream(TagLib::IOStream* stream, std::string_view ext) {
  silence_library();
  try {
    // The reader borrows the stream and is destroyed on leaving this block, before the caller's
    // stream goes.
    auto file = open_container(stream, ext);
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

// The match is exact: "mp3" is found, "MP3" and ".mp3" are not.
bool is_audio_extension(std::string_view ext) {
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

std::optional<AudioTags> read_audio_tags(std::string_view path) {
  // The last dot of the whole path counts. For "a.b/c" the extension becomes "b/c", which no
  // reader branch matches, so the result is still nullopt.
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Opened without waiting (a pipe or a device under an audio name would block the listing),
  // then taken only when it is a regular file.
  auto opened = platform::open_read_no_wait(path);
  if (!opened || !opened->stat.is_regular()) return std::nullopt;
  TagLib::FileStream stream(opened->file.fd(), true);
  if (!stream.isOpen()) return std::nullopt;  // the file still closes the descriptor
  // The stream owns the descriptor from here on.
  opened->file.release();
  return read_stream(&stream, ext);
}

// Unlike the path version, this one takes `ext` as it is: lower case, without the dot.
std::optional<AudioTags> read_audio_tags_bytes(std::string_view bytes, std::string_view ext) {
  TagLib::ByteVector data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(data);
  return read_stream(&stream, ext);
}

}  // namespace tw::plans
