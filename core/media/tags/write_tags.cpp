#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <charconv>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/media/tags/audio_meta.h"
#include "core/media/tags/tag_access.h"
#include "core/output/placement.h"

namespace tw::media {

namespace {

constexpr std::string_view kApeCoverKey = "Cover Art (Front)";

std::unexpected<Error> write_failure(std::string_view why) {
  std::string text(kCannotWriteTagsPrefix);
  text += why;
  return std::unexpected(Error(std::move(text)));
}

TagLib::String utf8(std::string_view s) {
  return TagLib::String(std::string(s), TagLib::String::UTF8);
}

// A decimal number of 32 bits after trimming, one leading "+" allowed; none otherwise.
std::optional<std::uint32_t> number_of(std::string_view text) {
  std::string_view s = trim_white_space(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sets the number part of a "number/total" item, keeping the total another program wrote.
void set_number_item(TagLib::PropertyMap& items, const char* key, std::string_view text) {
  const auto n = number_of(text);
  if (!n) {
    items.erase(key);
    return;
  }
  std::string value = std::to_string(*n);
  if (auto it = items.find(key); it != items.end() && !it->second.isEmpty()) {
    const std::string old = it->second.front().to8Bit(true);
    if (const auto slash = old.find('/'); slash != std::string::npos) value += old.substr(slash);
  }
  items.replace(key, TagLib::StringList(utf8(value)));
}

struct Picture {
  std::string mime;
  std::string bytes;
};

// The picture chosen as the new cover: it passes the gate as a picture and is a JPEG or PNG.
Result<Picture> read_cover_picture(std::string_view path) {
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Image}));
  auto bytes = checked.file.read_to_end();
  if (!bytes) return fail(std::string(kCannotReadCoverPrefix) + bytes.error().message);
  if (checked.mime != "image/jpeg" && checked.mime != "image/png")
    return fail(std::string(kCoverNotJpegOrPngText));
  return Picture{std::string(checked.mime), std::move(*bytes)};
}

TagLib::ByteVector byte_vector(std::string_view s) {
  return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}

// Removes every picture of the tag, then adds `cover` as the front cover when there is one.
void replace_pictures(TagFile& f, const ChosenTag& tag, const std::optional<Picture>& cover) {
  switch (*tag.kind) {
    case TagKind::Id3v2: {
      auto* id3 = static_cast<TagLib::ID3v2::Tag*>(tag.tag);
      id3->removeFrames("APIC");
      if (!cover) return;
      auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
      frame->setMimeType(utf8(cover->mime));
      frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
      frame->setPicture(byte_vector(cover->bytes));
      id3->addFrame(frame);
      return;
    }
    case TagKind::VorbisComments: {
      auto* flac = dynamic_cast<TagLib::FLAC::File*>(f.file.get());
      auto* comments = static_cast<TagLib::Ogg::XiphComment*>(tag.tag);
      if (flac)
        flac->removePictures();
      else
        comments->removeAllPictures();
      if (!cover) return;
      auto* picture = new TagLib::FLAC::Picture;
      picture->setMimeType(utf8(cover->mime));
      picture->setType(TagLib::FLAC::Picture::FrontCover);
      picture->setData(byte_vector(cover->bytes));
      if (flac)
        flac->addPicture(picture);
      else
        comments->addPicture(picture);
      return;
    }
    case TagKind::Mp4Items: {
      auto* mp4 = static_cast<TagLib::MP4::Tag*>(tag.tag);
      mp4->removeItem("covr");
      if (!cover) return;
      const auto format =
          cover->mime == "image/png" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG;
      TagLib::MP4::CoverArtList list;
      list.append(TagLib::MP4::CoverArt(format, byte_vector(cover->bytes)));
      mp4->setItem("covr", TagLib::MP4::Item(list));
      return;
    }
    case TagKind::AsfAttributes: {
      auto* asf = static_cast<TagLib::ASF::Tag*>(tag.tag);
      asf->removeItem("WM/Picture");
      if (!cover) return;
      TagLib::ASF::Picture picture;
      picture.setMimeType(utf8(cover->mime));
      picture.setType(TagLib::ASF::Picture::FrontCover);
      picture.setPicture(byte_vector(cover->bytes));
      asf->addAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
      return;
    }
    case TagKind::Ape: {
      auto* ape = static_cast<TagLib::APE::Tag*>(tag.tag);
      std::vector<TagLib::String> covers;
      for (const auto& [key, item] : ape->itemListMap())
        if (key.upper().startsWith("COVER ART")) covers.push_back(key);
      for (const auto& key : covers) ape->removeItem(key);
      if (!cover) return;
      // A binary item: the picture's name (none here), a zero byte, the picture.
      TagLib::ByteVector value(1, '\0');
      value.append(byte_vector(cover->bytes));
      ape->setItem(utf8(kApeCoverKey), TagLib::APE::Item(utf8(kApeCoverKey), value, true));
      return;
    }
  }
}

// Writes the native tag into the file and leaves every other tag as it is.
bool save_native(TagFile& f) {
  using T = AudioFileType;
  switch (f.type) {
    case T::Aac:
    case T::Mpeg:
      // Not duplicated: the other tags' values would fill the fields that were just cleared.
      return static_cast<TagLib::MPEG::File*>(f.file.get())
          ->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                 TagLib::File::DoNotDuplicate);
    case T::Wav:
      return static_cast<TagLib::RIFF::WAV::File*>(f.file.get())
          ->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone);
    default:
      return f.file->save();
  }
}

// The file beside `path` that holds the edited copy, written in full.
Result<output::TempFile> copy_beside(std::string_view path, const platform::File& from) {
  auto temp = TW_TRY(output::temp_file_beside(path));
  std::string buf(1 << 16, '\0');
  for (std::uint64_t at = 0;;) {
    const std::size_t n = TW_TRY(from.read_at(at, buf));
    if (n == 0) break;
    TW_TRY(temp.file().write_all(std::string_view(buf.data(), n)));
    at += n;
  }
  return temp;
}

void apply_tags(const ChosenTag& chosen, const Tags& t) {
  TagLib::Tag* tag = chosen.tag;
  TagLib::PropertyMap items = tag_items(tag);
  // The reader takes a Vorbis comment's DESCRIPTION for a missing COMMENT: the comment written
  // replaces both.
  if (chosen.kind == TagKind::VorbisComments) items.erase("DESCRIPTION");
  set_tag_item(items, "TITLE", t.title);
  set_tag_item(items, "ARTIST", t.artist);
  set_tag_item(items, "ALBUM", t.album);
  set_tag_item(items, "GENRE", t.genre);
  set_tag_item(items, "COMMENT", t.comment);
  set_tag_item(items, "ALBUMARTIST", t.album_artist);
  set_tag_item(items, "LYRICS", t.lyrics);
  // The year replaces the recording date; the reader takes a year item first, so it goes.
  items.erase("YEAR");
  if (const auto year = number_of(t.year))
    items.replace("DATE", TagLib::StringList(utf8(std::to_string(*year))));
  else
    items.erase("DATE");
  set_number_item(items, "TRACKNUMBER", t.track);
  set_number_item(items, "DISCNUMBER", t.disc);
  set_tag_items(tag, items);
}

}  // namespace

void set_tag_item(TagLib::PropertyMap& items, std::string_view key, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const TagLib::String k = utf8(key);
  if (trimmed.empty())
    items.erase(k);
  else
    items.replace(k, TagLib::StringList(utf8(trimmed)));
}

Result<void> write_media_tags(std::string_view path, const Tags& tags, const CoverEdit& cover) {
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Audio}));
  {
    TagFile read = TW_TRY(open_checked_audio(checked, false));
    if (!native_tag(read).tag) return fail(std::string(kTagsUnsupportedText));
  }
  std::optional<Picture> picture;
  if (const auto* set = std::get_if<CoverSet>(&cover.shape))
    picture = TW_TRY(read_cover_picture(set->path));

  // Everything from here works on a private copy beside the file; the file itself is replaced
  // only by the finished copy.
  auto copy = copy_beside(path, checked.file);
  if (!copy) return write_failure(copy.error().message);
  {
    const ReadBytesAt read = [&copy](std::uint64_t offset, std::span<char> buf) {
      return copy->file().read_at(offset, buf);
    };
    auto type = detect_audio_file_type(read);
    if (!type) return write_failure(type.error().message);
    if (!*type) return write_failure(kUnknownFormatText);
    auto fd = platform::duplicate_file(copy->file());
    if (!fd) return write_failure(fd.error().message);
    auto stream = descriptor_stream(std::move(*fd), true);
    if (!stream) return write_failure(platform::last_os_error().message);
    auto file = open_tag_file(std::move(stream), **type, false);
    if (!file) return write_failure(file.error().message);
    const ChosenTag tag = native_tag(*file);
    if (!tag.tag) return write_failure(kTagsUnsupportedText);
    apply_tags(tag, tags);
    if (!std::holds_alternative<TagOnly<0>>(cover.shape)) replace_pictures(*file, tag, picture);
    if (!save_native(*file)) return write_failure(kTagsNotSavedText);
    // The library writes through a buffer that only closing its stream writes out, and a
    // failure then goes unreported: the copy must have the length the library last saw.
    const long length = file->file->length();
    file->file.reset();
    file->stream.reset();
    auto written = copy->file().stat();
    if (!written) return write_failure(written.error().message);
    if (length < 0 || written->size != static_cast<std::uint64_t>(length))
      return write_failure(kTagsNotSavedText);
  }
  if (auto synced = copy->file().sync(); !synced) return write_failure(synced.error().message);

  output::PlaceOptions place;
  place.old_file = output::PlaceOptions::OldFile::Replace;
  place.keep_mode_and_owner = true;
  // The file must still be the one the copy was made of: a change made meanwhile is not lost.
  place.check = [&]() -> Result<void> {
    auto now = platform::stat_path(path, false);
    const auto& was = checked.stat;
    if (!now || now->dev != was.dev || now->ino != was.ino || now->size != was.size ||
        now->mtime != was.mtime)
      return fail(std::string(kChangedWhileWritingText));
    return {};
  };
  auto placed =
      output::safe_replace_output(output::ConfirmedTarget::any_file(), copy->path(), path, place);
  if (!placed) return write_failure(placed.error().message);
  return {};
}

}  // namespace tw::media
