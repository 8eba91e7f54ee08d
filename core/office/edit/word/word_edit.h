#pragma once
// Editing a Word document paragraph by paragraph: the body read into editable blocks (paragraphs,
// tables of paragraphs, locked placeholders) with a version stamp, the smallest run rewrite for a
// changed paragraph text, whole-paragraph formatting written where the schema wants it, and the
// save that applies the page's edits to the main part only and writes a verified copy.
//
// A paragraph's number in the body walk is its identity between the read and the save; both run
// the same walk over the same bytes (the save refuses a file whose version changed).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/save/save.h"
#include "core/office/edit/xml/run_text.h"
#include "core/office/edit/xml/tree.h"
#include "core/output/placement.h"
#include "platform/fs.h"

namespace tw::office::edit::word {

// ---- Texts ----------------------------------------------------------------------------------

inline constexpr std::string_view kWordHeadingText = "無法儲存這份文件的變更";
inline constexpr std::string_view kFileChangedText =
    "文件在開啟後被其他程式修改了，請重新開啟再編輯。";
inline constexpr std::string_view kOtherKindText = "另存的檔案要用相同的副檔名";
inline constexpr std::string_view kLockedParagraphText =
    "這個段落含連結、欄位、圖片、追蹤修訂或分節，內建編輯器不能修改它的文字或刪除它。";
inline constexpr std::string_view kCellNeedsParagraphText = "表格的每一格至少要留一個段落。";
// Opening a document for editing that cannot be read: the read form of the heading.
inline constexpr std::string_view kWordReadHeadingText = "無法讀取這份文件";
// A read of the file that failed while it was hashed: the read form of the I/O message.
inline constexpr std::string_view kCannotReadText = "無法讀取檔案:{}";

inline constexpr std::string_view kNoDocumentDetail = "no document";
inline constexpr std::string_view kNoDocumentPartDetail = "no document part";
inline constexpr std::string_view kNoBodyDetail = "no body";
inline constexpr std::string_view kSameParagraphTwiceDetail = "the same paragraph twice";
inline constexpr std::string_view kParagraphNotFoundDetail = "paragraph not found";
inline constexpr std::string_view kEmptyDocumentDetail = "empty document";

// "{heading}\n{detail}": the save's form, and the read's form for a document opened to be edited.
std::string heading_error(std::string_view detail);
std::string read_heading_error(std::string_view detail);

// At most this many body paragraphs are numbered (a table begun before the limit is finished).
inline constexpr std::uint64_t kMaxParagraphs = 20000;
inline constexpr std::size_t kMaxLabelChars = 200;

// ---- Runs -------------------------------------------------------------------------------------

// How a caller reads, writes and creates the runs of its document kind.

// The text of a Word run: its `t` texts and one tab character per `tab`.
std::string word_run_text(std::span<const EditNode> run_children);
// Replaces the run's text, keeping its `rPr`.
void set_run_text(EditNode& run, std::string_view text);
// A run holding `text` with the paragraph mark's formatting, placed after the paragraph's
// leading properties and marks.
void word_new_run(EditNode& paragraph, std::string_view text, std::string_view prefix);
// The Word run operations for paragraphs of this prefix.
RunOps word_run_ops(std::string prefix);
// An empty element of this qualified name.
EditNode new_edit_element(std::string name, bool self_closing);
// Copies of run properties for new runs: without the change record, and for the paragraph mark
// also without the marks of inserted, deleted and moved text; self-closing when nothing is left.
EditNode rpr_copy_for_new_run(const EditNode& rpr);
EditNode mark_rpr_copy(const EditNode& rpr);

// ---- Blocks -----------------------------------------------------------------------------------

struct Para {
  std::uint64_t id = 0;
  std::string text;
  bool locked = false;
  bool keep = false;
  int heading = 0;
  bool list = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<double> size;
  std::optional<std::string> color;
  std::string align;
};

struct ParaBlock : Para {};
struct TableBlock {
  std::vector<std::vector<std::vector<Para>>> rows;
};
struct OtherBlock {
  std::string label;
};
struct WordBlock {
  std::variant<ParaBlock, TableBlock, OtherBlock> shape;
};

struct WordEditDoc {
  std::string version;
  std::vector<WordBlock> blocks;
  bool truncated = false;
};

inline auto record_fields(const Para*) {
  return record<Para>("Para", field("id", &Para::id), field("text", &Para::text),
                      field("locked", &Para::locked), field("keep", &Para::keep),
                      field("heading", &Para::heading), field("list", &Para::list),
                      field("bold", &Para::bold), field("italic", &Para::italic),
                      field("underline", &Para::underline), field("size", &Para::size),
                      field("color", &Para::color), field("align", &Para::align));
}
inline auto record_fields(const ParaBlock*) {
  return record<ParaBlock>(
      "ParaBlock", field("id", &ParaBlock::id), field("text", &ParaBlock::text),
      field("locked", &ParaBlock::locked), field("keep", &ParaBlock::keep),
      field("heading", &ParaBlock::heading), field("list", &ParaBlock::list),
      field("bold", &ParaBlock::bold), field("italic", &ParaBlock::italic),
      field("underline", &ParaBlock::underline), field("size", &ParaBlock::size),
      field("color", &ParaBlock::color), field("align", &ParaBlock::align));
}
inline auto record_fields(const TableBlock*) {
  return record<TableBlock>("TableBlock", field("rows", &TableBlock::rows));
}
inline auto record_fields(const OtherBlock*) {
  return record<OtherBlock>("OtherBlock", field("label", &OtherBlock::label));
}
inline constexpr std::array<std::string_view, 3> kWordBlockTypes = {"para", "table", "other"};
inline auto record_fields(const WordBlock*) {
  return tagged<WordBlock>("WordEditBlock", "type", &WordBlock::shape, kWordBlockTypes);
}
inline auto record_fields(const WordEditDoc*) {
  return record<WordEditDoc>("WordEditDoc", field("version", &WordEditDoc::version),
                             field("blocks", &WordEditDoc::blocks),
                             field("truncated", &WordEditDoc::truncated));
}

// Style id to heading level.
using HeadingMap = std::unordered_map<std::string, int>;
HeadingMap heading_map(const EditNode& styles_root);

// The BLAKE3 of everything the descriptor reads from offset 0 to its end, 64 KiB at a time, as
// 64 lower-case hex digits; a failed read is kCannotReadText.
Result<std::string> descriptor_content_version(const platform::File& file);
// The same for the file at `path`, opened through the open gate as a Word document.
Result<std::string> file_content_version(std::string_view path);

// The main part's name from the package relationships, or none.
std::optional<std::string> main_document_part(const EditPackage& package);

using ParagraphVisit =
    std::function<Result<void>(std::uint64_t number, bool keep, EditNode& paragraph)>;
// Numbers the body's paragraphs (those standing in the body and in its tables' cells) and visits
// each; the first visit error ends the walk.
Result<void> walk_body_paragraphs(std::vector<EditNode>& body_children,
                                  const ParagraphVisit& visit);

Para word_para_info(const HeadingMap& headings, std::uint64_t number, bool keep,
                    const EditNode& paragraph);
// The paragraph's text when its markup holds only runs of text and tabs and the marks that carry
// no text; none when it is locked.
std::optional<std::string> editable_paragraph_text(std::span<const EditNode> children);
std::string display_text(const EditNode& element);

// The document's editable blocks from the body of a parsed main part.
WordEditDoc blocks_of_body(std::vector<EditNode>& body_children, const HeadingMap& headings);
// The first element named `body` of the tree's first element, or none.
EditNode* find_body(std::vector<EditNode>& nodes);

// The `office_word` body: the file through the open gate, hashed and loaded from one descriptor.
Result<WordEditDoc> word_blocks_read(std::string_view path);
// The same over a file already through the gate.
Result<WordEditDoc> word_blocks_of_file(const platform::File& file, std::uint64_t size);

// ---- Formatting -------------------------------------------------------------------------------

struct ParaFormat {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<double> size;
  std::optional<std::string> color;
  std::optional<std::string> align;
  bool any() const { return bold || italic || underline || size || color || align; }
  bool any_run() const { return bold || italic || underline || size || color; }
};

std::span<const std::string_view> paragraph_property_order();
std::span<const std::string_view> run_property_order();

void set_ordered_child(EditNode& parent, std::span<const std::string_view> order,
                       std::string_view name, std::optional<EditNode> element);
EditNode& ensure_child(EditNode& parent, std::span<const std::string_view> order,
                       std::string_view name);
EditNode make_val_element(std::string_view prefix, std::string_view name,
                          std::optional<std::string_view> value);
void apply_run_format(EditNode& rpr, const ParaFormat& format);
void apply_paragraph_format(EditNode& paragraph, const ParaFormat& format);

// Whether every run-properties element of the list switches the toggle `name` ("b", "i", "u")
// on; false for an empty list.
bool runs_all_toggle_on(std::span<const EditNode* const> rprs, std::string_view name);
// The `val` of the first `sz` child.
std::optional<std::string> run_font_size(const EditNode& rpr);

// ---- Save -------------------------------------------------------------------------------------

struct NewPara {
  std::string text;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<double> size;
  std::optional<std::string> color;
  std::optional<std::string> align;
};
struct ParaEdit {
  std::uint64_t id = 0;
  std::optional<std::string> text;
  bool remove = false;
  std::vector<NewPara> after;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<double> size;
  std::optional<std::string> color;
  std::optional<std::string> align;
};
struct WordEdits {
  std::string version;
  std::vector<ParaEdit> paras;
};

inline auto record_fields(const NewPara*) {
  return record<NewPara>("NewPara", field("text", &NewPara::text), field("bold", &NewPara::bold),
                         field("italic", &NewPara::italic), field("underline", &NewPara::underline),
                         field("size", &NewPara::size), field("color", &NewPara::color),
                         field("align", &NewPara::align));
}
inline auto record_fields(const ParaEdit*) {
  return record<ParaEdit>("ParaEdit", field("id", &ParaEdit::id), field("text", &ParaEdit::text),
                          defaulted("delete", &ParaEdit::remove),
                          defaulted("after", &ParaEdit::after), field("bold", &ParaEdit::bold),
                          field("italic", &ParaEdit::italic),
                          field("underline", &ParaEdit::underline), field("size", &ParaEdit::size),
                          field("color", &ParaEdit::color), field("align", &ParaEdit::align));
}
inline auto record_fields(const WordEdits*) {
  return record<WordEdits>("WordEdits", field("version", &WordEdits::version),
                           defaulted("paras", &WordEdits::paras));
}

ParaFormat format_of(const ParaEdit& edit);
ParaFormat format_of(const NewPara& edit);

// The changed main part of a loaded package with the edits made, or the refusal.
Result<std::string> apply_word_edits(const EditPackage& package, const std::string& main_part,
                                     const WordEdits& edits);

// The `office_word_save` body: the source checked against the edits' version, edited, written
// at `out` through the common save sequence and read back as a Word document.
Result<SavedOfficeFile> word_save_edits(std::string_view path, const WordEdits& edits,
                                        std::string_view out, const output::ReplaceArg& replace);

// The written file read back: its blocks (none when `kept` edits survive is refused as empty)
// and its preview when the source had one.
Result<void> word_check_saved(std::string_view written, std::size_t kept, bool previewable);

}  // namespace tw::office::edit::word
