/*
 * Recognises an audio file from its first bytes and opens the matching TagLib reader over a
 * stream. One path detects the type, wraps a descriptor or a block of bytes in a stream and lets
 * open_tag_file bind both into a TagFile; the other, open_by_extension, trusts the extension and
 * only borrows the stream. A reader keeps a raw pointer to its stream, so the stream must outlive
 * it, and the order of destruction here follows from that. Both openers silence the library's
 * messages first.
 */
#include "core/media/tags/tag_file.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <array>

#include "base/utf8.h"

namespace tw::media {

namespace {

// What the library reads of a file whose type was detected.
constexpr std::string_view kDamagedText = "檔案已損毀或不完整";

// The detection reads the head of the audio through a buffer of this size.
constexpr std::size_t kHeadBytes = 8192;
// MPEG audio may follow this much junk.
constexpr std::size_t kJunkBytes = 1024;
// A file with more ID3v2 tags in a row than this is not taken apart further.
constexpr int kMaxLeadingTags = 16;

class Silent : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// A plain char may be signed, and 0xFF would then compare as -1. There is no bounds check: callers
// test the size first.
std::uint8_t u8(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// Reads until `buf` is full or the file ends.
Result<std::size_t> read_full(const ReadBytesAt& read_at, std::uint64_t offset,
                              std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const std::size_t n = TW_TRY(read_at(offset + got, buf.subspan(got)));
    // Zero bytes mean the end of the file; without this exit the loop would never finish on a file
    // shorter than the buffer.
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The whole length of the ID3v2 tag whose header is `h` (10 bytes), or 0 when it is none.
std::uint64_t id3v2_length(std::string_view h) {
  if (h.size() < 10 || !h.starts_with("ID3") || u8(h, 3) == 0xFF || u8(h, 4) == 0xFF) return 0;
  // The four size bytes carry seven bits each, so a set top bit means this is no tag header. Size
  // bytes 00 00 02 01 give 2 * 128 + 1 = 257, and with the header a length of 267.
  for (std::size_t i = 6; i < 10; ++i)
    if (u8(h, i) >= 0x80) return 0;
  const std::uint64_t size = std::uint64_t(u8(h, 6)) << 21 | std::uint64_t(u8(h, 7)) << 14 |
                             std::uint64_t(u8(h, 8)) << 7 | u8(h, 9);
  const bool footer = u8(h, 3) >= 4 && (u8(h, 5) & 0x10);
  // The stored size leaves out the header and the footer, which only version 4 and up can have. A
  // real tag thus measures at least 10, which keeps 0 free to mean "none" and makes the detection
  // loop advance.
  return 10 + size + (footer ? 10 : 0);
}

// The type of the frame header at `b[i]`: an ADTS frame (Aac), an MPEG audio frame (Mpeg), or
// none.
std::optional<AudioFileType> frame_type(std::string_view b, std::size_t i) {
  if (i + 4 > b.size() || u8(b, i) != 0xFF || (u8(b, i + 1) & 0xE0) != 0xE0) return std::nullopt;
  const std::uint8_t b1 = u8(b, i + 1), b2 = u8(b, i + 2);
  // ADTS has zero layer bits; the mask skips the version and checksum bits, so F0, F1, F8 and F9
  // all match. FB masks to F2 and goes on to the MPEG checks below.
  if ((b1 & 0xF6) == 0xF0) {
    if (((b2 >> 2) & 0x0F) > 12) return std::nullopt;
    return AudioFileType::Aac;
  }
  // The reserved version, layer and sample rate are refused, as are bitrate indexes 0 and 15. FF
  // FB 90 gives version 3, layer 1, bitrate index 9 and rate index 0, so it counts as MPEG audio.
  const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
  const int bitrate_index = b2 >> 4, rate_index = (b2 >> 2) & 3;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return std::nullopt;
  return AudioFileType::Mpeg;
}

std::optional<AudioFileType> ogg_type(std::string_view b) {
  // The first page's first packet names the codec.
  if (b.size() < 27) return std::nullopt;
  // Byte 26 counts the entries of the segment table, one byte each, that stands between the page
  // header and the packet. With one segment the packet starts at 28.
  const std::size_t packet = 27 + u8(b, 26);
  if (packet > b.size()) return std::nullopt;
  const std::string_view p = b.substr(packet);
  if (p.starts_with("\x01vorbis")) return AudioFileType::Vorbis;
  if (p.starts_with("OpusHead")) return AudioFileType::Opus;
  if (p.starts_with("Speex   ")) return AudioFileType::Speex;
  return std::nullopt;
}

std::optional<AudioFileType> type_of_head(std::string_view b) {
  if (b.starts_with("MAC ")) return AudioFileType::Ape;
  if (b.starts_with("fLaC")) return AudioFileType::Flac;
  if (b.starts_with("MPCK") || b.starts_with("MP+")) return AudioFileType::Mpc;
  if (b.starts_with("wvpk")) return AudioFileType::WavPack;
  if (b.starts_with("OggS")) return ogg_type(b);
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WAVE")
    return AudioFileType::Wav;
  if (b.size() >= 12 && b.starts_with("FORM") &&
      (b.substr(8, 4) == "AIFF" || b.substr(8, 4) == "AIFC"))
    return AudioFileType::Aiff;
  if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return AudioFileType::Mp4;
  // The header object's identifier that starts every ASF file.
  if (b.starts_with(
          std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)))
    return AudioFileType::Asf;
  // This scan comes last because a few loose header bits could also match inside another
  // container. The bound is inclusive: a frame after exactly 1,024 bytes of junk is still found.
  for (std::size_t i = 0; i <= kJunkBytes && i < b.size(); ++i)
    if (auto t = frame_type(b, i)) return t;
  return std::nullopt;
}

}  // namespace

std::string_view audio_file_type_name(AudioFileType type) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "Aac",  "Aiff",   "Ape",   "Flac", "Mpeg",    "Mp4", "Mpc",
      "Opus", "Vorbis", "Speex", "Wav",  "WavPack", "Asf"};
  // The names stand in the order of the enum, so a new type needs its name at the same position.
  return kNames[static_cast<std::size_t>(type)];
}

// The kind must agree with the tag class native_tag returns for the type, because replace_pictures
// casts the tag by its kind alone.
TagKind native_tag_kind(AudioFileType type) {
  using T = AudioFileType;
  switch (type) {
    case T::Ape:
    case T::Mpc:
    case T::WavPack:
      return TagKind::Ape;
    case T::Aac:
    case T::Aiff:
    case T::Mpeg:
    case T::Wav:
      return TagKind::Id3v2;
    case T::Mp4:
      return TagKind::Mp4Items;
    case T::Flac:
    case T::Opus:
    case T::Vorbis:
    case T::Speex:
      return TagKind::VorbisComments;
    case T::Asf:
      return TagKind::AsfAttributes;
  }
  return TagKind::Id3v2;
}

Result<std::optional<AudioFileType>> detect_audio_file_type(const ReadBytesAt& read_at) {
  std::uint64_t at = 0;
  std::string head(kHeadBytes, '\0');
  for (int tags = 0;; ++tags) {
    const std::size_t n = TW_TRY(read_full(read_at, at, head));
    const std::string_view got(head.data(), n);
    // Past the limit the length is forced to 0, which ends the loop with whatever stands at that
    // offset. A tag claiming to run beyond the end leads to an empty read, which is no tag and
    // matches no type.
    const std::uint64_t tag = tags < kMaxLeadingTags ? id3v2_length(got) : 0;
    if (tag == 0) return type_of_head(got);
    at += tag;
  }
}

// The special members are defined here because the header only declares the library's classes, and
// deleting through unique_ptr needs them complete.
TagFile::TagFile() = default;
TagFile::TagFile(TagFile&&) noexcept = default;
TagFile& TagFile::operator=(TagFile&& o) noexcept {
  // The library's file reads through the stream: it goes first.
  file.reset();
  // A defaulted move assignment would go in member order and free the old stream while the old
  // file still pointed to it.
  type = o.type;
  stream = std::move(o.stream);
  file = std::move(o.file);
  return *this;
}
TagFile::~TagFile() { file.reset(); }

std::unique_ptr<TagLib::IOStream> descriptor_stream(platform::File file, bool writable) {
  auto stream = std::make_unique<TagLib::FileStream>(file.fd(), !writable);
  // A stream that did not take the descriptor leaves it to `file`, which closes it.
  if (!stream->isOpen()) return nullptr;
  // Given up only once the stream is open, so the descriptor has exactly one owner on either path.
  file.release();
  return stream;
}

std::unique_ptr<TagLib::IOStream> bytes_stream(std::string_view bytes) {
  return std::make_unique<TagLib::ByteVectorStream>(
      TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
}

Result<TagFile> open_tag_file(std::unique_ptr<TagLib::IOStream> stream, AudioFileType type,
                              bool with_properties) {
  quiet_tag_library();
  using T = AudioFileType;
  const auto style = TagLib::AudioProperties::Average;
  const bool p = with_properties;
  // Ownership stays in `stream` until the reader proves valid. On a failure `out` is destroyed
  // before the parameter, so the reader still goes before its stream.
  TagLib::IOStream* s = stream.get();
  // Some readers (ASF) start where the stream stands; a descriptor may have been written
  // through just before.
  s->seek(0);
  TagFile out;
  out.type = type;
  try {
    switch (type) {
      case T::Aac:
      case T::Mpeg:
        out.file = std::make_unique<TagLib::MPEG::File>(s, TagLib::ID3v2::FrameFactory::instance(),
                                                        p, style);
        break;
      case T::Aiff:
        out.file = std::make_unique<TagLib::RIFF::AIFF::File>(s, p, style);
        break;
      case T::Ape:
        out.file = std::make_unique<TagLib::APE::File>(s, p, style);
        break;
      case T::Flac:
        out.file = std::make_unique<TagLib::FLAC::File>(s, TagLib::ID3v2::FrameFactory::instance(),
                                                        p, style);
        break;
      case T::Mp4:
        out.file = std::make_unique<TagLib::MP4::File>(s, p, style);
        break;
      case T::Mpc:
        out.file = std::make_unique<TagLib::MPC::File>(s, p, style);
        break;
      case T::Opus:
        out.file = std::make_unique<TagLib::Ogg::Opus::File>(s, p, style);
        break;
      case T::Vorbis:
        out.file = std::make_unique<TagLib::Ogg::Vorbis::File>(s, p, style);
        break;
      case T::Speex:
        out.file = std::make_unique<TagLib::Ogg::Speex::File>(s, p, style);
        break;
      case T::Wav:
        out.file = std::make_unique<TagLib::RIFF::WAV::File>(s, p, style);
        break;
      case T::WavPack:
        out.file = std::make_unique<TagLib::WavPack::File>(s, p, style);
        break;
      case T::Asf:
        out.file = std::make_unique<TagLib::ASF::File>(s, p, style);
        break;
    }
  } catch (const std::exception&) {
    return fail(std::string(kDamagedText));
  }
  // The library reports most damage through isValid() rather than by throwing, so both ways end in
  // the same text.
  if (!out.file || !out.file->isValid()) return fail(std::string(kDamagedText));
  // Moving the pointer leaves the stream at its address, so the one the reader holds stays good.
  out.stream = std::move(stream);
  return out;
}

// The result does not own `stream`: the caller must keep it alive until the returned file is gone.
std::unique_ptr<TagLib::File> open_by_extension(TagLib::IOStream* stream, std::string_view ext) {
  quiet_tag_library();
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
    std::unique_ptr<TagLib::File> f = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, kNoAudio);
    if (f->isValid()) return f;
    // The failed attempt left the stream somewhere inside the file; the next reader must start at
    // the beginning.
    stream->seek(0);
    f = std::make_unique<TagLib::Ogg::Opus::File>(stream, kNoAudio);
    if (f->isValid()) return f;
    stream->seek(0);
    return std::make_unique<TagLib::Ogg::FLAC::File>(stream, kNoAudio);
  }
  return nullptr;
}

void quiet_tag_library() {
  static Silent silent;
  // The library keeps the pointer, hence the static listener. The static flag makes the
  // registration happen once, however often the openers call this.
  static const bool once = (TagLib::setDebugListener(&silent), true);
  (void)once;
}

std::string tag_text(const TagLib::String& s) { return utf8_lossy(s.to8Bit(true)); }

}  // namespace tw::media
