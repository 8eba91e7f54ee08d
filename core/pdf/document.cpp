/*
 * Opens PDFs with qpdf, from memory or from a file stream, and reads the geometry of their pages.
 * `open_pdf_source` checks the format and version of the file, then picks one of the two ways;
 * both end in `open_with`, which turns qpdf's exceptions into results. The page functions look
 * attributes up through `inherited_page_attribute`, so boxes and rotation follow the same
 * inheritance. Malformed boxes and rotations become defaults there instead of errors.
 */
#include "core/pdf/document.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <stdexcept>

#include "core/journal/record.h"
#include "core/kinds/gate.h"
#include "core/output/placement.h"
#include "core/pdf/protect.h"

namespace tw::pdf {

Document::Document() : qpdf_(std::make_unique<QPDF>()) {
  // Damage the reader mends is no failure of ours; its warnings have nowhere to go.
  qpdf_->setSuppressWarnings(true);
}

Document::~Document() = default;

std::shared_ptr<Document> Document::empty() {
  std::shared_ptr<Document> doc(new Document());
  doc->qpdf_->emptyPDF();
  return doc;
}

std::shared_ptr<Document> Document::parse(std::string bytes, std::string_view password) {
  std::shared_ptr<Document> doc(new Document());
  // qpdf reads from this buffer without copying it, so the document must hold it as long as the
  // parser lives.
  doc->bytes_ = std::make_unique<std::string>(std::move(bytes));
  const std::string pass(password);
  doc->qpdf_->processMemoryFile("input.pdf", doc->bytes_->data(), doc->bytes_->size(),
                                pass.c_str());
  return doc;
}

std::shared_ptr<Document> Document::parse_file(std::FILE* file, std::string_view password) {
  std::shared_ptr<Document> doc(new Document());
  const std::string pass(password);
  // The reader owns the stream from here and closes it with the document.
  doc->qpdf_->processFile("input.pdf", file, /*close_file=*/true, pass.c_str());
  return doc;
}

namespace {

Error reader_failure(std::string_view reason) {
  return Error{std::string(kUnreadablePrefix) + std::string(reason)};
}

}  // namespace

namespace {

// Runs `parse` and maps what it throws. The password serves only to choose the refusal text: an
// empty one gives `kPasswordText`, any other `kBadPasswordText`, and the second is what
// `open_pdf_source` compares with to decide on another try. `QPDFExc` is caught first because it
// is itself a `std::exception`.
template <class Parse>
Result<OpenedPdf> open_with(Parse parse, std::string_view password) {
  OpenedPdf out;
  try {
    out.doc = parse();
    // The page list is built here, so a broken page tree is a failure of the opening.
    (void)out.doc->qpdf().getAllPages();
  } catch (const QPDFExc& e) {
    // The reader's own code tells a password refusal; words in a damaged file's message do not.
    if (e.getErrorCode() == qpdf_e_password)
      return fail(std::string(password.empty() ? kPasswordText : kBadPasswordText));
    return std::unexpected(reader_failure(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(reader_failure(e.what()));
  }
  return out;
}

}  // namespace

Result<OpenedPdf> open_pdf_bytes(std::string bytes, std::string_view password) {
  // Taken before the lambda moves the bytes away.
  const std::uint64_t size = bytes.size();
  auto opened =
      TW_TRY(open_with([&] { return Document::parse(std::move(bytes), password); }, password));
  opened.size = size;
  return opened;
}

Result<OpenedPdf> open_pdf_source(const Source& source, Reading reading) {
  auto checked = TW_TRY(kinds::check_open_format(source.path, {kinds::ContentKind::Pdf}));
  // The version comes from the handle that is read afterwards, not from the path again, so the
  // token describes the file actually opened.
  const auto version = TW_TRY(journal::file_version_of_handle(checked.file));
  std::string token = output::version_fingerprint(version);
  // A caller that names no version skips this check; a mismatch ends the opening before any
  // parsing.
  if (source.source_version && *source.source_version != token)
    return fail(std::string(kSourceChangedText));
  const std::string_view password = source.password.reveal();
  // An AES-256 file takes its password prepared by SASLprep, which changes only non-ASCII
  // text (a no-break space, a compatibility form): such a password is tried that way too.
  const bool may_prepare = std::any_of(password.begin(), password.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
  // Stays empty for plain ASCII, for a failed preparation and for an unchanged result, where a
  // second try could not differ from the first.
  std::optional<SecretText> prepared;
  if (may_prepare)
    if (auto p = prepare_password(password); p && p->reveal() != password) prepared = std::move(*p);
  if (reading == Reading::InPlace) {
    // Each try needs a stream of its own, since the reader of the try before closes the one it was
    // given.
    const auto in_place = [&](std::string_view pass) -> Result<OpenedPdf> {
      auto stream = platform::stdio_stream_of(checked.file, "rb");
      if (!stream) return std::unexpected(reader_failure(stream.error().message));
      return open_with([&] { return Document::parse_file(*stream, pass); }, pass);
    };
    auto opened = in_place(password);
    // Only a wrong password leads to the second try, and if that fails too, the first error is the
    // one reported.
    if (!opened && prepared && opened.error().message == kBadPasswordText)
      if (auto again = in_place(prepared->reveal())) opened = std::move(again);
    if (!opened) return std::unexpected(std::move(opened.error()));
    opened->version_token = std::move(token);
    opened->size = checked.size;
    return opened;
  }
  auto bytes = checked.file.read_to_end();
  if (!bytes) return std::unexpected(reader_failure(bytes.error().message));
  // The bytes are copied only when a second try may need them; otherwise they are moved, which
  // avoids holding a large file twice.
  auto opened =
      prepared ? open_pdf_bytes(*bytes, password) : open_pdf_bytes(std::move(*bytes), password);
  if (prepared && !opened && opened.error().message == kBadPasswordText)
    if (auto again = open_pdf_bytes(std::move(*bytes), prepared->reveal()))
      opened = std::move(again);
  if (!opened) return std::unexpected(std::move(opened.error()));
  opened->version_token = std::move(token);
  opened->size = checked.size;
  return opened;
}

// Climbs from the page through `/Parent` and returns the nearest value that is not null. The limit
// of 64 nodes ends the walk in a tree whose parents form a loop, and an exception on the way
// counts as nothing found.
std::optional<QPDFObjectHandle> inherited_page_attribute(QPDFObjectHandle page,
                                                         std::string_view key) {
  const std::string name = "/" + std::string(key);
  QPDFObjectHandle at = page;
  try {
    for (int visited = 0; visited < 64; ++visited) {
      if (!at.isDictionary()) return std::nullopt;
      if (at.hasKey(name)) {
        // A reference that names nothing reads as Null, which counts as missing.
        QPDFObjectHandle value = at.getKey(name);
        if (!value.isNull()) return value;
      }
      QPDFObjectHandle parent = at.getKey("/Parent");
      // The root has no parent and stops here; so does a parent written directly instead of by
      // reference.
      if (!parent.isIndirect()) return std::nullopt;
      at = parent;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {

// Leaves `out` untouched when the value is no number, so a caller's initial value stands.
bool read_number(QPDFObjectHandle value, float& out) {
  if (value.isInteger()) {
    out = static_cast<float>(value.getIntValue());
    return true;
  }
  if (value.isReal()) {
    out = static_cast<float>(value.getNumericValue());
    return true;
  }
  return false;
}

// Converting a float outside the target range is undefined in C++, hence the checks first. The
// upper bound is 2^31 because float cannot represent 2^31 - 1; -2^31 itself is valid and passes
// through to the cast.
std::int32_t saturate_to_i32(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0F) return std::numeric_limits<std::int32_t>::max();
  if (f < -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// None means the key is absent from the page and its ancestors; a value that is there but unusable
// gives 595 by 842. Corners may come in either order: [612 792 0 0] becomes {0, 0, 612, 792}.
std::optional<PageBox> box_of(QPDFObjectHandle page, std::string_view key) {
  auto value = inherited_page_attribute(page, key);
  if (!value) return std::nullopt;
  PageBox box{};
  try {
    if (!value->isArray() || value->getArrayNItems() != 4) return PageBox{0, 0, 595, 842};
    for (int i = 0; i < 4; ++i)
      if (!read_number(value->getArrayItem(i), box[i])) return PageBox{0, 0, 595, 842};
  } catch (const std::exception&) {
    return PageBox{0, 0, 595, 842};
  }
  return PageBox{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
                 std::max(box[1], box[3])};
}

}  // namespace

PageBox page_box(QPDFObjectHandle page) {
  // A CropBox found decides, even a malformed one (which gives the default).
  if (auto crop = box_of(page, "CropBox")) return *crop;
  // Reached only without any CropBox, so even an inherited CropBox outranks the page's own
  // MediaBox.
  if (auto media = box_of(page, "MediaBox")) return *media;
  return PageBox{0, 0, 595, 842};
}

// Brings the angle into 0 to 359 without rounding to quarter turns: 450 gives 90, and -90 leaves a
// remainder of -90, which becomes 270. A missing or non-numeric value gives 0.
std::int32_t rotation_degrees(const std::optional<QPDFObjectHandle>& value) {
  float f = 0;
  if (!value || !read_number(*value, f)) return 0;
  std::int32_t r = saturate_to_i32(f) % 360;
  return r < 0 ? r + 360 : r;
}

// Rounds down to a quarter turn after the wrap: 135 gives 90, and -45 becomes 315 and then 270.
std::int32_t page_rotation(QPDFObjectHandle page) {
  return rotation_degrees(inherited_page_attribute(page, "Rotate")) / 90 * 90;
}

std::pair<float, float> page_display_size(QPDFObjectHandle page) {
  const PageBox box = page_box(page);
  float w = box[2] - box[0], h = box[3] - box[1];
  // An odd number of quarter turns swaps the sides, so 595 by 842 turned by 90 shows as 842 by
  // 595. The division rounds as in `page_rotation`, which keeps the two in agreement.
  if ((rotation_degrees(inherited_page_attribute(page, "Rotate")) / 90) % 2 == 1) std::swap(w, h);
  return {w, h};
}

Result<std::vector<QPDFObjectHandle>> page_list(QPDF& qpdf) {
  try {
    // The caller gets its own copy of the list, which does not follow pages added or removed
    // later.
    return qpdf.getAllPages();
  } catch (const std::exception& e) {
    return std::unexpected(reader_failure(e.what()));
  }
}

}  // namespace tw::pdf
