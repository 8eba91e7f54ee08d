#pragma once
// A PDF file opened for one tool call: the open gate's checked descriptor read whole into memory
// and parsed there (decrypted with the user's password), with the version token the page hands
// back to prove the file did not change in between. Beside it the readers of inherited page
// attributes that the facts, numbering and page copying share.
//
// Every call may block on file I/O and on parsing: run it on the blocking pool.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"

namespace tw::pdf {

inline constexpr std::string_view kSourceChangedText = "PDF 原檔已變更，請重新開啟後再操作。";
inline constexpr std::string_view kPasswordText = "PASSWORD";
inline constexpr std::string_view kBadPasswordText = "BADPASSWORD";
inline constexpr std::string_view kUnreadablePrefix = "無法讀取 PDF:";

// One PDF input of a tool: the file, the password of an encrypted one, and the version token the
// page read with the file's facts (refused when the file has changed since).
struct Source {
  std::string path;
  SecretText password;
  std::optional<std::string> source_version;
};

// A parsed document. The reader works on the bytes in place, and pages copied from other
// documents read their stream data from those documents when written: both stay alive here
// for as long as the document does.
class Document {
 public:
  // A new document with no objects but an empty page tree and catalog.
  static std::shared_ptr<Document> empty();
  // `bytes` parsed with `password`; the reader's failure as it threw it.
  static std::shared_ptr<Document> parse(std::string bytes, std::string_view password);
  // The open file `fd` (taken over) parsed where it lies: objects are read when asked for.
  static std::shared_ptr<Document> parse_file(std::FILE* file, std::string_view password);

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  QPDF& qpdf() { return *qpdf_; }
  const QPDF& qpdf() const { return *qpdf_; }

  // The lowest header version the written file takes (empty: the document's own).
  const std::string& min_version() const { return min_version_; }
  void set_min_version(std::string v) { min_version_ = std::move(v); }

  // Whether the page tree's inherited attributes were pushed onto the pages already (a source
  // copied from many times, as split does, is prepared once).
  bool attributes_pushed() const { return attributes_pushed_; }
  void set_attributes_pushed() { attributes_pushed_ = true; }

  // Keeps `other` (and whatever it keeps) alive with this document.
  void keep(std::shared_ptr<Document> other) { kept_.push_back(std::move(other)); }

 private:
  Document();
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<QPDF> qpdf_;
  std::vector<std::shared_ptr<Document>> kept_;
  std::string min_version_;
  bool attributes_pushed_ = false;
};

struct OpenedPdf {
  std::shared_ptr<Document> doc;
  std::string version_token;  // 64 lower-case hex digits
  std::uint64_t size = 0;     // as the open check measured it
};

// How a source is read: whole into memory (every tool that writes: what it reads cannot change
// under it), or in place through the checked descriptor (the read-only facts of a large file).
enum class Reading { Whole, InPlace };

// Checks, stamps and parses `source`; the refusals of the open gate, kSourceChangedText when the
// token differs from `source_version`, kPasswordText / kBadPasswordText for a missing or wrong
// password, else kUnreadablePrefix with the reader's reason.
Result<OpenedPdf> open_pdf_source(const Source& source, Reading reading = Reading::Whole);

// Parses bytes already in memory (no gate, no token): for the fuzz target and for tests.
Result<OpenedPdf> open_pdf_bytes(std::string bytes, std::string_view password);

// The value of `key` on the page or the nearest ancestor holding it (at most 64 dictionaries up
// the Parent chain); a Null value counts as missing. None when no dictionary on the way has it.
std::optional<QPDFObjectHandle> inherited_page_attribute(QPDFObjectHandle page,
                                                         std::string_view key);

// CropBox, else MediaBox, as (llx, lly, urx, ury) with the corners put in order; (0, 0, 595, 842)
// when neither is an array of exactly four numbers.
using PageBox = std::array<float, 4>;
PageBox page_box(QPDFObjectHandle page);

// A number as a rotation: through a 32-bit float, truncated and saturated into 32 bits (NaN 0),
// then into 0..359. Not a number: 0.
std::int32_t rotation_degrees(const std::optional<QPDFObjectHandle>& value);
// The page's inherited Rotate as 0, 90, 180 or 270.
std::int32_t page_rotation(QPDFObjectHandle page);

// The page's box as shown: width and height swapped for a quarter turn either way.
std::pair<float, float> page_display_size(QPDFObjectHandle page);

// The document's pages in page-tree order; a broken tree gives the reader's text.
Result<std::vector<QPDFObjectHandle>> page_list(QPDF& qpdf);

}  // namespace tw::pdf
