#pragma once
// The plain content of an Office document: the paragraphs and tables of a Word document, the
// cell texts of a workbook's sheets, the paragraph texts of a presentation's slides. Every part
// is streamed once through the XML reader (no element tree), under fixed limits that bound the
// result whatever the file holds; what a limit drops or cuts sets `truncated`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/package/package.h"
#include "core/xml/xml.h"

namespace tw::office {

inline constexpr std::string_view kOpenFormatRefused = "OPEN_FORMAT_REFUSED";
inline constexpr std::string_view kOfficePreviewLimit = "OFFICE_PREVIEW_LIMIT";

// The limits of the reader; byte counts are of UTF-8 text.
inline constexpr std::size_t kPlainPartDepth = 128;
inline constexpr std::size_t kWordTextBudget = 250'000;
inline constexpr std::size_t kWordMaxBlocks = 2'000;
inline constexpr std::size_t kWordMaxTableRows = 500;
inline constexpr std::size_t kWordMaxRowCells = 64;
inline constexpr std::size_t kExcelMaxSheets = 32;
inline constexpr std::size_t kExcelMaxRows = 500;
inline constexpr std::uint32_t kExcelMaxColumn = 63;
inline constexpr std::size_t kExcelCellBudget = 24'000;
inline constexpr std::size_t kExcelTextBudget = 2'097'152;
inline constexpr std::size_t kExcelCellText = 8'192;
inline constexpr std::size_t kSharedStringsMax = 500'000;
inline constexpr std::size_t kPptMaxSlides = 150;
inline constexpr std::size_t kPptTextBudget = 500'000;

enum class OfficeKind : std::uint8_t { Word, Excel, PowerPoint };

// A Word block: {"kind": "paragraph", "content": text} or {"kind": "table", "content": rows}.
struct WordParagraph {
  std::string content;
};
struct WordTable {
  std::vector<std::vector<std::string>> content;  // rows of cell texts
};
struct WordBlock {
  std::variant<WordParagraph, WordTable> shape;
};

struct SheetRow {
  std::uint32_t number = 0;
  std::vector<std::string> cells;  // index = column
};
struct SheetText {
  std::string name;
  std::vector<SheetRow> rows;
};

struct WordText {
  std::vector<WordBlock> blocks;
  bool truncated = false;
};
struct ExcelText {
  std::vector<SheetText> sheets;
  bool truncated = false;
};
struct PowerPointText {
  std::vector<std::vector<std::string>> slides;  // the lines of each slide
  bool truncated = false;
};

// One of the three, written with "kind" first, then its list, then "truncated".
struct OfficeText {
  std::variant<WordText, ExcelText, PowerPointText> shape;
};

inline auto record_fields(const WordParagraph*) {
  return record<WordParagraph>("WordParagraph", field("content", &WordParagraph::content));
}
inline auto record_fields(const WordTable*) {
  return record<WordTable>("WordTable", field("content", &WordTable::content));
}
inline constexpr std::array<std::string_view, 2> kWordBlockKinds = {"paragraph", "table"};
inline auto record_fields(const WordBlock*) {
  return tagged<WordBlock>("WordBlock", "kind", &WordBlock::shape, kWordBlockKinds);
}
inline auto record_fields(const SheetRow*) {
  return record<SheetRow>("SheetRow", field("number", &SheetRow::number),
                          field("cells", &SheetRow::cells));
}
inline auto record_fields(const SheetText*) {
  return record<SheetText>("SheetText", field("name", &SheetText::name),
                           field("rows", &SheetText::rows));
}
inline auto record_fields(const WordText*) {
  return record<WordText>("WordText", field("blocks", &WordText::blocks),
                          field("truncated", &WordText::truncated));
}
inline auto record_fields(const ExcelText*) {
  return record<ExcelText>("ExcelText", field("sheets", &ExcelText::sheets),
                           field("truncated", &ExcelText::truncated));
}
inline auto record_fields(const PowerPointText*) {
  return record<PowerPointText>("PowerPointText", field("slides", &PowerPointText::slides),
                                field("truncated", &PowerPointText::truncated));
}
inline constexpr std::array<std::string_view, 3> kOfficeTextKinds = {"word", "excel", "powerPoint"};
inline auto record_fields(const OfficeText*) {
  return tagged<OfficeText>("OfficeText", "kind", &OfficeText::shape, kOfficeTextKinds);
}

// The kind an extension names (docx, xlsx, pptx, ASCII case ignored); none for any other.
std::optional<OfficeKind> office_kind_of(std::string_view path);

// The command body: the kind from the extension, the open gate, then the reader. Errors are
// kOpenFormatRefused (or the gate's own text) and kOfficePreviewLimit.
Result<OfficeText> office_read_entry(std::string_view path);

// The reader over an opened package file of `size` bytes.
std::expected<OfficeText, PackageError> read_office_doc(OfficeKind kind, platform::File file,
                                                        std::uint64_t size);
// The same over a package opened already.
std::expected<OfficeText, PackageError> read_office_package(OfficeKind kind, OoxmlPackage& package);

// A property element of a run's rPr (b, sz, color, rFont ...): the first of its name, with its
// attributes as written (values unescaped).
struct RunProperty {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
};
// A run of a rich shared string: the text of its t children and, when it has an rPr, the
// properties of the first one.
struct SharedRun {
  std::string text;
  bool has_props = false;
  std::vector<RunProperty> props;
};
// The items of a shared-strings part: their texts, and (when asked for) for each item its runs,
// none for an item without a formatted run. Phonetic runs (rPh) are no part of either.
struct SharedStrings {
  std::vector<std::string> texts;
  std::vector<std::optional<std::vector<SharedRun>>> runs;
};

// The shared strings of a workbook, in order.
std::expected<std::vector<std::string>, PackageError> read_shared_strings(std::string_view bytes);
// The same pass keeping the runs of rich items as well.
std::expected<SharedStrings, PackageError> read_shared_strings_with_runs(std::string_view bytes,
                                                                        bool keep_runs);

// The unescaped value of the first prefixed attribute whose local name is "id" (r:id, whatever
// the prefix); an unprefixed id does not count and an unreadable value is passed over.
std::optional<std::string> xml_attr_rid(const xml::Event& tag);

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

}  // namespace tw::office
