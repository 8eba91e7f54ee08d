#pragma once
// Drawing new things on existing pages without touching what they show: a page's resources as
// an editable copy, the matrix from the page as displayed to its own coordinates, and content
// appended in a graphics state of its own. Page numbering is built on them.

#include <array>
#include <cstdint>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/output/placement.h"
#include "core/pdf/document.h"
#include "core/pdf/write.h"

namespace tw::pdf {

using Matrix = std::array<float, 6>;

// The page's (inherited) resources as a new direct dictionary whose XObject, Font and ExtGState
// entries are direct copies too, so names added there reach no other page.
QPDFObjectHandle page_resources_copy(QPDFObjectHandle page);
// The sub-dictionary under `key` (no slash), made empty when it is missing or no dictionary.
QPDFObjectHandle resource_subdictionary(QPDFObjectHandle resources, std::string_view key);
Result<void> set_page_resources(QPDFObjectHandle page, QPDFObjectHandle resources);

// From the page as displayed (origin at its lower-left corner) to the page's user space.
Matrix upright_matrix(QPDFObjectHandle page);
// "a b c d e f", four decimals each.
std::string matrix_text(const Matrix& m);

// Wraps the page's content in q ... Q and appends `addition` in a q ... Q of its own.
Result<void> append_page_content(QPDF& qpdf, QPDFObjectHandle page, std::string_view addition);

// Backslashes doubled, then a backslash before "(" and ")".
std::string escape_pdf_string(std::string_view text);

inline constexpr std::string_view kNumberFormatAsciiText = "頁碼格式只能用英文、數字和符號";
inline constexpr std::string_view kNumberFormatPlaceholderText = "頁碼格式要包含 {n}";

struct Numbering {
  std::string format;  // holds "{n}", may hold "{N}"; ASCII
  std::uint8_t h = 1;  // 0 left, 2 right, else centre
  bool top = false;
  std::uint32_t start = 1;
  float size = 10, margin = 28;
  std::string pages;  // parse_page_list's syntax; empty: every page
};

// The label's width in points at `size`, from Helvetica's advance widths.
float label_width(std::string_view label, float size);

// The content text that draws `label` on `page` as `numbering` places it.
std::string number_content(QPDFObjectHandle page, std::string_view label, const Numbering& n);

// Opens the source, labels the chosen pages and writes the output.
Result<Written> number_pages(const Source& source, const Numbering& numbering, std::string_view out,
                             const output::ReplaceArg& replace);

}  // namespace tw::pdf
