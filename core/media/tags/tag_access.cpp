/*
 * Decides which tag of an opened audio file is worked on, and moves that tag's items in and out as
 * a property map. chosen_tag goes by the tags the file really holds, in order of preference, while
 * native_tag sticks to one kind and may create it. Both cast the library's file by the stored
 * type, so that type must match the reader open_tag_file built. The tags handed out belong to the
 * library's file and die with it.
 */
#include "core/media/tags/tag_access.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace tw::media {

namespace {

ChosenTag of(TagLib::Tag* tag, std::optional<TagKind> kind) { return {tag, kind}; }

// The first tag present, in the order given; an empty choice when none is.
ChosenTag first_of(std::initializer_list<std::pair<bool, ChosenTag>> tags) {
  // The whole list is built before this loop, so the accessors have run even for tags the file
  // lacks. Only the flag tells a tag read from the file from an empty object the library hands out
  // anyway.
  for (const auto& [present, chosen] : tags)
    if (present && chosen.tag) return chosen;
  return {};
}

// replace_pictures dereferences the kind, so a choice carrying this empty one must not reach it;
// the writer takes its tag from native_tag, which sets a kind.
constexpr std::optional<TagKind> kOtherKind;

}  // namespace

namespace {

// Calls `fn` with the tag as its own class.
template <class Fn>
auto with_own_class(const TagLib::Tag* tag, Fn&& fn) {
  // These classes are siblings under the library's base class, so at most one cast succeeds and
  // their order does not matter. A null tag fails them all and reaches the last call as null, so
  // callers must pass a real one.
  if (auto* t = dynamic_cast<const TagLib::ID3v2::Tag*>(tag)) return fn(t);
  if (auto* t = dynamic_cast<const TagLib::Ogg::XiphComment*>(tag)) return fn(t);
  if (auto* t = dynamic_cast<const TagLib::MP4::Tag*>(tag)) return fn(t);
  if (auto* t = dynamic_cast<const TagLib::APE::Tag*>(tag)) return fn(t);
  if (auto* t = dynamic_cast<const TagLib::ASF::Tag*>(tag)) return fn(t);
  if (auto* t = dynamic_cast<const TagLib::ID3v1::Tag*>(tag)) return fn(t);
  if (auto* t = dynamic_cast<const TagLib::RIFF::Info::Tag*>(tag)) return fn(t);
  return fn(tag);
}

}  // namespace

TagLib::PropertyMap tag_items(const TagLib::Tag* tag) {
  return with_own_class(tag, [](const auto* t) { return t->properties(); });
}

void set_tag_items(TagLib::Tag* tag, const TagLib::PropertyMap& items) {
  // Casting the const away again is allowed because the caller handed in a non-const tag. A key
  // missing from the map is removed from the tag, so callers edit the result of tag_items, as
  // apply_tags does, rather than pass only their changes.
  with_own_class(tag, [&](const auto* t) {
    using Own = std::remove_const_t<std::remove_pointer_t<decltype(t)>>;
    (void)const_cast<Own*>(t)->setProperties(items);
  });
}

ChosenTag chosen_tag(const TagFile& f) {
  using T = AudioFileType;
  TagLib::File* file = f.file.get();
  switch (f.type) {
    case T::Aac:
    case T::Mpeg: {
      auto* m = static_cast<TagLib::MPEG::File*>(file);
      // A file with APE and ID3v1 tags but no ID3v2 yields the APE tag; with ID3v1 alone the tag
      // comes back without a kind.
      return first_of({{m->hasID3v2Tag(), of(m->ID3v2Tag(), TagKind::Id3v2)},
                       {m->hasAPETag(), of(m->APETag(), TagKind::Ape)},
                       {m->hasID3v1Tag(), of(m->ID3v1Tag(), kOtherKind)}});
    }
    case T::Wav: {
      auto* w = static_cast<TagLib::RIFF::WAV::File*>(file);
      return first_of({{w->hasID3v2Tag(), of(w->ID3v2Tag(), TagKind::Id3v2)},
                       {w->hasInfoTag(), of(w->InfoTag(), kOtherKind)}});
    }
    case T::Aiff: {
      auto* a = static_cast<TagLib::RIFF::AIFF::File*>(file);
      return first_of({{a->hasID3v2Tag(), of(a->tag(), TagKind::Id3v2)}});
    }
    case T::Flac: {
      auto* fl = static_cast<TagLib::FLAC::File*>(file);
      // Pictures belong to the comments: a file with pictures alone has them as its tag.
      const bool comments = fl->hasXiphComment() || !fl->pictureList().isEmpty();
      // xiphComment(true) runs even when `comments` is false and may create an empty comment in
      // memory; the flag, computed before, still lets the choice fall through to ID3v2 or ID3v1.
      return first_of({{comments, of(fl->xiphComment(true), TagKind::VorbisComments)},
                       {fl->hasID3v2Tag(), of(fl->ID3v2Tag(), TagKind::Id3v2)},
                       {fl->hasID3v1Tag(), of(fl->ID3v1Tag(), kOtherKind)}});
    }
    case T::Mp4: {
      auto* m = static_cast<TagLib::MP4::File*>(file);
      return first_of({{m->hasMP4Tag(), of(m->tag(), TagKind::Mp4Items)}});
    }
    case T::Opus:
    case T::Vorbis:
    case T::Speex:
      // An Ogg stream always carries its comment header.
      return of(file->tag(), TagKind::VorbisComments);
    case T::Ape: {
      auto* a = static_cast<TagLib::APE::File*>(file);
      return first_of({{a->hasAPETag(), of(a->APETag(), TagKind::Ape)},
                       {a->hasID3v1Tag(), of(a->ID3v1Tag(), kOtherKind)}});
    }
    case T::Mpc: {
      auto* m = static_cast<TagLib::MPC::File*>(file);
      return first_of({{m->hasAPETag(), of(m->APETag(), TagKind::Ape)},
                       {m->hasID3v1Tag(), of(m->ID3v1Tag(), kOtherKind)}});
    }
    case T::WavPack: {
      auto* w = static_cast<TagLib::WavPack::File*>(file);
      return first_of({{w->hasAPETag(), of(w->APETag(), TagKind::Ape)},
                       {w->hasID3v1Tag(), of(w->ID3v1Tag(), kOtherKind)}});
    }
    case T::Asf:
      // The header always holds its content description and attribute objects.
      return of(file->tag(), TagKind::AsfAttributes);
  }
  return {};
}

// Pays no heed to which tags the file holds: where the accessor takes `true`, a missing native tag
// is created, in memory only until the file is saved. write_media_tags calls this on the original
// just to learn whether a tag can be had, then on the copy it edits.
ChosenTag native_tag(TagFile& f) {
  using T = AudioFileType;
  TagLib::File* file = f.file.get();
  const TagKind kind = native_tag_kind(f.type);
  switch (f.type) {
    case T::Aac:
    case T::Mpeg:
      return of(static_cast<TagLib::MPEG::File*>(file)->ID3v2Tag(true), kind);
    case T::Wav:
      return of(static_cast<TagLib::RIFF::WAV::File*>(file)->ID3v2Tag(), kind);
    case T::Aiff:
      return of(static_cast<TagLib::RIFF::AIFF::File*>(file)->tag(), kind);
    case T::Flac:
      return of(static_cast<TagLib::FLAC::File*>(file)->xiphComment(true), kind);
    case T::Mp4:
      return of(static_cast<TagLib::MP4::File*>(file)->tag(), kind);
    case T::Opus:
    case T::Vorbis:
    case T::Speex:
      return of(file->tag(), kind);
    case T::Ape:
      return of(static_cast<TagLib::APE::File*>(file)->APETag(true), kind);
    case T::Mpc:
      return of(static_cast<TagLib::MPC::File*>(file)->APETag(true), kind);
    case T::WavPack:
      return of(static_cast<TagLib::WavPack::File*>(file)->APETag(true), kind);
    case T::Asf:
      return of(file->tag(), kind);
  }
  return {};
}

}  // namespace tw::media
