#pragma once
// Inside the tag layer only: which of a file's tags the reader and the writer work on.

#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <optional>

#include "base/error.h"
#include "core/kinds/gate.h"
#include "core/media/tags/tag_file.h"

namespace tw::media {

struct ChosenTag {
  TagLib::Tag* tag = nullptr;  // none when the file carries no tag
  // None for the tags of no writable kind (ID3v1, RIFF INFO), which carry no pictures.
  std::optional<TagKind> kind;
};

// The file's tag of its native kind; without one, the first tag it has.
ChosenTag chosen_tag(const TagFile& file);

// The file's tag of its native kind, made empty when the file has none; none when the file type
// cannot hold it.
ChosenTag native_tag(TagFile& file);

// The items of a tag by the library's generic keys, read and written through the tag's own
// class (the library's base class knows only a few of them).
TagLib::PropertyMap tag_items(const TagLib::Tag* tag);
void set_tag_items(TagLib::Tag* tag, const TagLib::PropertyMap& items);

// open_audio_tags over a file that already passed the gate; the caller keeps the descriptor.
Result<TagFile> open_checked_audio(const kinds::CheckedFile& checked, bool with_properties);

}  // namespace tw::media
