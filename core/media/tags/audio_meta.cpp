/*
 * Opens audio files through TagLib and collects their stream properties, tags, cover picture and
 * the lyrics file beside them. Each way of opening detects the type from the content first and
 * then hands a stream to open_tag_file; files go through a duplicated descriptor, byte buffers
 * through a stream over memory. Tag text and pictures are both taken from the one tag that
 * chosen_tag picks, so they are never mixed from two. read_audio_meta ties this together and
 * finally writes the cover into the given folder, and a failure there fails the whole call.
 */
#include "core/media/tags/audio_meta.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeproperties.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/wavpackproperties.h>
#include <taglib/xiphcomment.h>

#include <charconv>

#include "base/path_names.h"
#include "base/utf8.h"
#include "core/fs/safe_file.h"
#include "core/kinds/gate.h"
#include "core/media/tags/tag_access.h"
#include "core/picture/read_errors.h"

namespace tw::media {

namespace {

// The lyrics file beside the audio is read only below this size.
constexpr std::size_t kMaxLrcBytes = 0xFFFFF;

std::string joined(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  out += text;
  return out;
}

// The text of the first item of `key`; empty when there is none.
std::string first_text(const TagLib::PropertyMap& items, const char* key) {
  auto it = items.find(key);
  // A key can be present with an empty list, and front() needs at least one item.
  if (it == items.end() || it->second.isEmpty()) return {};
  return tag_text(it->second.front());
}

// The leading decimal number of an item ("03/12" gives "3", "1999-05-01" gives "1999"); empty for
// no digits, 0, or a number past 32 bits.
std::string number_text(const TagLib::PropertyMap& items, const char* key) {
  std::string text = first_text(items, key);
  // std::from_chars doesn't skip blanks, so they are trimmed first.
  std::string_view s = trim_white_space(text);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data() || value == 0) return {};
  // Written out again from the value, which drops leading zeros and whatever followed the digits.
  return std::to_string(value);
}

std::optional<std::uint32_t> reported(int value) {
  // Zero or less counts as not known and becomes an absent value, so callers never see a depth or
  // rate of 0.
  if (value <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> bit_depth_of(const TagLib::AudioProperties* p) {
  // The common base class has no bit depth, so each format that reports one is tried by its own
  // type. Other formats, and a null pointer, fall through every cast to the empty result.
  if (auto* f = dynamic_cast<const TagLib::FLAC::Properties*>(p))
    return reported(f->bitsPerSample());
  if (auto* w = dynamic_cast<const TagLib::RIFF::WAV::Properties*>(p))
    return reported(w->bitsPerSample());
  if (auto* a = dynamic_cast<const TagLib::RIFF::AIFF::Properties*>(p))
    return reported(a->bitsPerSample());
  if (auto* m = dynamic_cast<const TagLib::MP4::Properties*>(p))
    return reported(m->bitsPerSample());
  if (auto* a = dynamic_cast<const TagLib::APE::Properties*>(p))
    return reported(a->bitsPerSample());
  if (auto* w = dynamic_cast<const TagLib::WavPack::Properties*>(p))
    return reported(w->bitsPerSample());
  if (auto* a = dynamic_cast<const TagLib::ASF::Properties*>(p))
    return reported(a->bitsPerSample());
  return std::nullopt;
}

// The type of a picture that declares none, by its first bytes.
std::string sniffed_mime(std::string_view b) {
  // Without a match the type stays empty, and cover_mime later takes it as JPEG.
  if (b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xFF\xD8")) return "image/jpeg";
  if (b.starts_with("GIF8")) return "image/gif";
  if (b.starts_with("BM")) return "image/bmp";
  return {};
}

// The pictures of the chosen tag, in their order.
std::vector<EmbeddedPicture> pictures_of(const TagFile& f, const ChosenTag& chosen) {
  std::vector<EmbeddedPicture> out;
  if (!chosen.tag) return out;
  // The static casts below rely on chosen.kind naming the real class of chosen.tag; a kind set
  // wrongly would be undefined behaviour.
  if (chosen.kind == TagKind::Id3v2) {
    auto* id3 = static_cast<TagLib::ID3v2::Tag*>(chosen.tag);
    // The list holds pointers to the base frame class, so each is checked, and one that wasn't
    // parsed as a picture is passed over.
    for (auto* frame : id3->frameList("APIC"))
      if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
        out.push_back({tag_text(pic->mimeType()), static_cast<int>(pic->type()),
                       std::string(pic->picture().data(), pic->picture().size())});
  } else if (chosen.kind == TagKind::VorbisComments) {
    // FLAC keeps its pictures in blocks of their own beside the comments; Ogg inside them.
    auto* flac = dynamic_cast<TagLib::FLAC::File*>(f.file.get());
    const auto list = flac ? flac->pictureList()
                           : static_cast<TagLib::Ogg::XiphComment*>(chosen.tag)->pictureList();
    for (auto* pic : list)
      out.push_back({tag_text(pic->mimeType()), static_cast<int>(pic->type()),
                     std::string(pic->data().data(), pic->data().size())});
  } else if (chosen.kind == TagKind::Mp4Items) {
    auto* mp4 = static_cast<TagLib::MP4::Tag*>(chosen.tag);
    if (mp4->contains("covr"))
      for (const auto& art : mp4->item("covr").toCoverArtList()) {
        std::string mime;
        switch (art.format()) {
          case TagLib::MP4::CoverArt::JPEG:
            mime = "image/jpeg";
            break;
          case TagLib::MP4::CoverArt::PNG:
            mime = "image/png";
            break;
          case TagLib::MP4::CoverArt::BMP:
            mime = "image/bmp";
            break;
          case TagLib::MP4::CoverArt::GIF:
            mime = "image/gif";
            break;
          // The type stays empty for other formats, but the picture is kept.
          default:
            break;
        }
        // The item list gives its pictures no type: each counts as a front cover.
        out.push_back({mime, 3, std::string(art.data().data(), art.data().size())});
      }
  } else if (chosen.kind == TagKind::AsfAttributes) {
    auto* asf = static_cast<TagLib::ASF::Tag*>(chosen.tag);
    if (asf->contains("WM/Picture"))
      for (const auto& attribute : asf->attribute("WM/Picture")) {
        const TagLib::ASF::Picture pic = attribute.toPicture();
        // An attribute whose bytes don't form a picture is skipped without giving up on the
        // others.
        if (!pic.isValid()) continue;
        out.push_back({tag_text(pic.mimeType()), static_cast<int>(pic.type()),
                       std::string(pic.picture().data(), pic.picture().size())});
      }
  } else if (chosen.kind == TagKind::Ape) {
    // Binary items named "Cover Art (...)": the picture's name, a zero byte, the picture.
    auto* ape = static_cast<TagLib::APE::Tag*>(chosen.tag);
    for (const auto& [key, item] : ape->itemListMap()) {
      // Compared in upper case, so the spelling of the key doesn't matter.
      const TagLib::String upper = key.upper();
      if (item.type() != TagLib::APE::Item::Binary || !upper.startsWith("COVER ART")) continue;
      const TagLib::ByteVector value = item.binaryData();
      const int zero = value.find('\0');
      // find gives -1 when there is no zero byte; without the separator the start of the picture
      // is unknown.
      if (zero < 0) continue;
      // With "a.png", a zero byte and 4 picture bytes, zero is 5 and the size 10, so the copy
      // starts at offset 6 and takes 10 - 5 - 1 = 4 bytes.
      std::string bytes(value.data() + zero + 1, value.size() - zero - 1);
      // Braced lists are evaluated from left to right, so the type is read from the bytes before
      // they are moved away. Type 3 marks the front cover, which read_tag_content prefers.
      out.push_back({sniffed_mime(bytes), upper == "COVER ART (FRONT)" ? 3 : 0, std::move(bytes)});
    }
  }
  return out;
}

// The lyrics file beside the audio: its text, without a leading byte-order mark; none when it
// is missing, unreadable or 1 MiB or larger.
std::optional<std::string> read_lrc(std::string_view audio_path) {
  const std::string_view name = last_name(audio_path);
  const std::size_t dot = name.rfind('.');
  std::string lrc(audio_path.substr(0, audio_path.size() - name.size()));
  // Only the last extension is replaced: "song.live.flac" leads to "song.live.lrc". A name without
  // a dot, or with its only dot in front, is kept whole, so ".hidden" leads to ".hidden.lrc".
  lrc += dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  lrc += ".lrc";
  auto opened = kinds::open_regular_file(lrc);
  if (!opened) return std::nullopt;
  // One byte past the limit is asked for, so a file too big is known without trusting its size.
  std::string bytes(kMaxLrcBytes + 1, '\0');
  std::size_t got = 0;
  // Reads may come back short, so this goes on until the buffer is full or a read gives zero
  // bytes.
  while (got < bytes.size()) {
    auto n = opened->file.read(std::span<char>(bytes).subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  // 1048575 bytes are still accepted; the buffer's one extra byte being filled means the file is
  // larger.
  if (got > kMaxLrcBytes) return std::nullopt;
  bytes.resize(got);
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return utf8_lossy(text);
}

// The type of the content behind `f` and its tagged content.
Result<TagFile> open_descriptor(const platform::File& f, bool with_properties) {
  const ReadBytesAt read = [&f](std::uint64_t offset, std::span<char> buf) {
    return f.read_at(offset, buf);
  };
  auto type = detect_audio_file_type(read);
  // Two different outcomes: an error means the content couldn't be read, while an empty type means
  // it was read but not recognised. They get different prefixes.
  if (!type) return fail(joined(kCannotOpenAudioPrefix, type.error().message));
  if (!*type) return fail(joined(kCannotReadAudioPrefix, kUnknownFormatText));
  // The library's stream owns a copy of the descriptor; the caller keeps its own.
  auto copy = platform::duplicate_file(f);
  if (!copy) return fail(joined(kCannotOpenAudioPrefix, copy.error().message));
  auto stream = descriptor_stream(std::move(*copy), false);
  // Has to follow the failed call directly, since another system call could overwrite the last
  // error.
  if (!stream) return fail(joined(kCannotOpenAudioPrefix, platform::last_os_error().message));
  auto file = open_tag_file(std::move(stream), **type, with_properties);
  if (!file) return fail(joined(kCannotReadAudioPrefix, file.error().message));
  return file;
}

}  // namespace

Result<TagFile> open_checked_audio(const kinds::CheckedFile& checked, bool with_properties) {
  // Works on the file that is already open, so the content read is the content that was checked,
  // even if the path has come to name another file.
  return open_descriptor(checked.file, with_properties);
}

Result<TagFile> open_audio_tags(std::string_view path, bool with_properties) {
  // The checked file ends with this function. The result stays usable because its stream holds a
  // duplicate of the descriptor.
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Audio}));
  return open_descriptor(checked.file, with_properties);
}

Result<TagFile> open_audio_tags_bytes(std::string_view bytes, bool with_properties) {
  const ReadBytesAt read = [bytes](std::uint64_t offset,
                                   std::span<char> buf) -> Result<std::size_t> {
    // Reading at or past the end gives zero bytes, as a file would. The test also keeps the
    // subtraction below from wrapping around.
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(buf.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, n, buf.data());
    return n;
  };
  auto type = TW_TRY(detect_audio_file_type(read));
  if (!type) return fail(joined(kCannotReadAudioPrefix, kUnknownFormatText));
  auto file = open_tag_file(bytes_stream(bytes), *type, with_properties);
  if (!file) return fail(joined(kCannotReadAudioPrefix, file.error().message));
  return file;
}

TagContent read_tag_content(const TagFile& file) {
  TagContent out;
  const ChosenTag chosen = chosen_tag(file);
  // A file without a tag isn't an error; it gives empty texts and no cover.
  if (!chosen.tag) return out;
  const TagLib::PropertyMap items = tag_items(chosen.tag);
  Tags& t = out.tags;
  t.title = first_text(items, "TITLE");
  t.artist = first_text(items, "ARTIST");
  t.album = first_text(items, "ALBUM");
  t.album_artist = first_text(items, "ALBUMARTIST");
  t.genre = first_text(items, "GENRE");
  t.comment = first_text(items, "COMMENT");
  // Vorbis comments name the comment either way.
  if (t.comment.empty() && chosen.kind == TagKind::VorbisComments)
    t.comment = first_text(items, "DESCRIPTION");
  t.lyrics = first_text(items, "LYRICS");
  // The presence of YEAR decides which item is read, and either is cut to its leading number, so a
  // DATE of "1999-05-01" gives "1999".
  t.year = items.contains("YEAR") ? number_text(items, "YEAR") : number_text(items, "DATE");
  t.track = number_text(items, "TRACKNUMBER");
  t.disc = number_text(items, "DISCNUMBER");
  auto pictures = pictures_of(file, chosen);
  // The first picture of type 3, the front cover, wins wherever it stands in the list. Without one
  // the first picture of any type is taken.
  for (auto& p : pictures)
    if (p.type == 3) {
      out.cover = std::move(p);
      return out;
    }
  if (!pictures.empty()) out.cover = std::move(pictures.front());
  return out;
}

std::string cover_mime(const EmbeddedPicture& picture) {
  return picture.mime.empty() ? std::string("image/jpeg") : picture.mime;
}

std::string_view cover_extension(std::string_view mime) {
  // A search within the type rather than a comparison, so "image/x-png" gives "png" too. Types
  // that match nothing fall back to "jpg", in line with the JPEG default of cover_mime.
  if (mime.find("png") != std::string_view::npos) return "png";
  if (mime.find("gif") != std::string_view::npos) return "gif";
  if (mime.find("bmp") != std::string_view::npos) return "bmp";
  return "jpg";
}

Result<AudioMeta> read_audio_meta(std::string_view path, std::string_view cover_folder) {
  TagFile file = TW_TRY(open_audio_tags(path, true));
  AudioMeta meta;
  meta.format = std::string(audio_file_type_name(file.type));
  // There may be no properties; the fields then keep their initial values and the tags are still
  // read.
  if (const auto* p = file.file->audioProperties()) {
    // Clamped before the cast, since a negative length would turn into a huge unsigned number.
    meta.duration_ms = static_cast<std::uint64_t>(std::max(0, p->lengthInMilliseconds()));
    meta.bitrate_kbps = reported(p->bitrate());
    meta.sample_rate = reported(p->sampleRate());
    meta.channels = reported(p->channels());
    meta.bit_depth = bit_depth_of(p);
  }
  meta.size = static_cast<std::uint64_t>(std::max<long>(0, file.file->length()));
  // Lyrics are optional: a missing or oversized file leaves this empty and doesn't fail the call.
  meta.lrc = read_lrc(path);
  TagContent content = read_tag_content(file);
  meta.tags = std::move(content.tags);
  if (content.cover) {
    CoverFile cover;
    cover.mime = cover_mime(*content.cover);
    // The name is fixed, so a second call with the same folder and picture type replaces the
    // earlier cover. Callers that want to keep both need separate folders.
    cover.path = std::string(cover_folder) + "/cover." + std::string(cover_extension(cover.mime));
    cover.bytes = content.cover->bytes.size();
    // The cover is entered in the result only after its file was written, so a path returned here
    // always stands for a completed write.
    if (auto written = fs::replace_file_atomic(cover.path, content.cover->bytes); !written)
      return fail(picture::fmt_write_error(written.error()));
    meta.cover = std::move(cover);
  }
  return meta;
}

}  // namespace tw::media
