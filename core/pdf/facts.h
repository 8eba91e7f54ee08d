#pragma once
// What a PDF file says about itself (page sizes and turns, the four document properties, and
// whether it has bookmarks, form fields, signatures or attachments), and the writing of new
// document properties.

#include <cstdint>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/pdf/document.h"

namespace tw::pdf {

// The document properties the editor shows and sets.
struct Meta {
  std::string title, author, subject, keywords;
};

// The parts of a file that a rebuilt output does not keep.
struct DocumentFacts {
  bool bookmarks = false;
  bool forms = false;
  bool signed_ = false;
  bool attachments = false;
};

struct PageSize {
  float w = 0, h = 0;
};

struct PdfFacts {
  std::uint32_t pages = 0;
  std::uint64_t bytes = 0;
  std::string version;
  std::string source_version;
  Meta meta;
  std::vector<PageSize> sizes;
  std::vector<std::int32_t> rotations;
  DocumentFacts extras;
};

// A text string's bytes as UTF-8: FE FF starts UTF-16 big-endian (an odd last byte dropped),
// EF BB BF starts UTF-8, anything else is one character per byte (U+0000..U+00FF).
std::string decode_pdf_text(std::string_view bytes);
// The value under `key` (no slash) of `dict` as text; anything but a string gives "".
std::string pdf_text_string(QPDFObjectHandle dict, std::string_view key);
// ASCII stays as it is; other text becomes FE FF and UTF-16 big-endian.
std::string encode_pdf_text(std::string_view text);

DocumentFacts document_facts(QPDF& qpdf);

// Sets the four properties (an empty one removes its key) and the producer on the Info
// dictionary, making one when the trailer names none it can use.
void set_document_info(QPDF& qpdf, const Meta& meta);

// The facts of an opened document.
PdfFacts facts_of(const OpenedPdf& opened);

// Opens the file (no source version) and reads its facts.
Result<PdfFacts> read_pdf_info(const std::string& path, const SecretText& password);

}  // namespace tw::pdf
