#pragma once
// A presentation as its editor shows it: the slides in presentation order, each with the text
// boxes that can be edited, its speaker notes and what restricts changes to it. The outline is
// also the frame of every later edit: slides are named by their position in it and boxes by its
// keys, and the rewrite finds them again with the same reading steps, declared here.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/xml/tree.h"
#include "platform/fs.h"

namespace tw::office::edit {

struct DeckTextBox {
  std::string key;
  std::string name;
  std::int64_t shape = -1;
  std::string kind;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::vector<std::string> paragraphs;
  bool locked = false;
  bool bold = false;
  bool italic = false;
  std::optional<double> size;
  std::optional<std::string> color;
};

inline auto record_fields(const DeckTextBox*) {
  return record<DeckTextBox>(
      "DeckTextBox", field("key", &DeckTextBox::key), field("name", &DeckTextBox::name),
      field("shape", &DeckTextBox::shape), field("kind", &DeckTextBox::kind),
      field("row", &DeckTextBox::row), field("col", &DeckTextBox::col),
      field("paragraphs", &DeckTextBox::paragraphs), field("locked", &DeckTextBox::locked),
      field("bold", &DeckTextBox::bold), field("italic", &DeckTextBox::italic),
      field("size", &DeckTextBox::size), field("color", &DeckTextBox::color));
}

struct SlideOutline {
  bool hidden = false;
  bool linked = false;
  std::vector<DeckTextBox> boxes;
};

inline auto record_fields(const SlideOutline*) {
  return record<SlideOutline>("SlideOutline", field("hidden", &SlideOutline::hidden),
                              field("linked", &SlideOutline::linked),
                              field("boxes", &SlideOutline::boxes));
}

struct DeckOutline {
  std::string version;
  std::vector<SlideOutline> slides;
  bool sections = false;
};

inline auto record_fields(const DeckOutline*) {
  return record<DeckOutline>("DeckOutline", field("version", &DeckOutline::version),
                             field("slides", &DeckOutline::slides),
                             field("sections", &DeckOutline::sections));
}

struct SlideRef {
  std::string part;
  std::string id;  // the sldId's id text, empty without one
};

struct SlideList {
  std::string presentation;
  std::vector<SlideRef> slides;
};

inline constexpr std::string_view kDeckChangedText =
    "簡報在開啟後被其他程式修改了，請重新開啟再編輯。";
// The first line of a refusal that reports an unexpected file or edit while saving.
inline constexpr std::string_view kDeckSaveErrorText = "無法儲存這份簡報的變更";
// The same when the user only opened the deck.
inline constexpr std::string_view kDeckReadErrorText = "無法讀取這份簡報";
inline constexpr std::size_t kMaxSlideIds = 2000;
inline constexpr std::uint64_t kMaxTextBodies = 4000;

// "{heading}\n{detail}".
std::string deck_save_error(std::string_view detail);
std::string deck_read_error(std::string_view detail);

// BLAKE3 of the file's bytes as 64 lower-case hex digits.
Result<std::string> deck_fingerprint(std::string_view path);
// The same over an open file, read from its start.
Result<std::string> deck_fingerprint_of(const platform::File& file);
Result<void> check_deck_unchanged(std::string_view path, std::string_view version);

// The deck as the editor shows it. Its refusals of a damaged file carry the reading heading.
Result<DeckOutline> read_deck(std::string_view path);
// The slides of a loaded package (no version); refusals carry the saving heading.
Result<std::vector<SlideOutline>> outline_slides(const EditPackage& package, bool& sections);

Result<SlideList> read_slide_list(const EditPackage& package);
std::set<std::string> linked_slides(const EditPackage& package, const SlideList& list);
bool has_sections(std::span<const EditNode> children);
std::optional<std::string> notes_part_of(const EditPackage& package, std::string_view slide_part);
// The notes body's txBody among the notes slide root's children.
EditNode* notes_body_of(std::vector<EditNode>& children);

// One text body the walk found: its number on the slide, kind, shape name and id, table row and
// cell (from 1, 0 outside tables) and the txBody element.
struct TextBodyAt {
  std::uint64_t number = 0;
  std::string_view kind;
  std::string name;
  std::int64_t shape = -1;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  EditNode* body = nullptr;
};
using TextBodyVisit = std::function<Result<void>(const TextBodyAt&)>;
// Visits the text bodies below `element` in document order, numbering them from `counter`;
// stops descending once the counter reaches kMaxTextBodies.
Result<void> walk_text_bodies(EditNode& element, std::uint64_t& counter,
                              const TextBodyVisit& visit);

DeckTextBox make_text_box(const TextBodyAt& at, std::string key);
std::string paragraph_display_text(const EditNode& paragraph);
std::optional<std::string> paragraph_plain_text(const EditNode& paragraph);

Result<std::string> prune_content_type_overrides(std::string_view bytes,
                                                 const std::set<std::string>& removed);

// Small tree helpers the deck code shares.
EditNode* first_child(EditNode& parent, std::string_view local);
const EditNode* first_child(const EditNode& parent, std::string_view local);
EditNode* first_element(std::vector<EditNode>& nodes);
std::optional<std::string> attr(const EditNode& element, std::string_view name);

}  // namespace tw::office::edit
