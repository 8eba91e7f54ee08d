/*
 * Gathers what can be told about a PDF without drawing it: size, version, page dimensions,
 * metadata, and whether it has bookmarks, forms, attachments or a signature. Reading is lenient:
 * once the document is open, a broken part leaves its facts at their defaults and the rest are
 * still collected. Text strings pass through one decoder on the way in and one encoder on the way
 * out, and the encoder is also used when metadata is written into a document.
 */
#include "core/pdf/facts.h"

#include "base/utf16.h"
#include "base/utf8.h"

namespace tw::pdf {

// The leading bytes choose the encoding: FE FF means big-endian UTF-16, EF BB BF means UTF-8.
// Without either mark each byte becomes the code point of the same value, so E9 gives U+00E9.
std::string decode_pdf_text(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    std::string_view units = bytes.substr(2);
    // Rounds down to whole 16-bit units: of five bytes after the mark, four are decoded and the
    // odd last one is dropped.
    return decode_utf16(units.substr(0, units.size() / 2 * 2), /*big_endian=*/true);
  }
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) utf8_append(out, static_cast<unsigned char>(c));
  return out;
}

// A missing key, a value of another type and a failing read all give an empty string, so callers
// cannot tell them from an empty entry.
std::string pdf_text_string(QPDFObjectHandle dict, std::string_view key) {
  try {
    if (!dict.isDictionary()) return {};
    QPDFObjectHandle value = dict.getKey("/" + std::string(key));
    if (!value.isString()) return {};
    return decode_pdf_text(value.getStringValue());
  } catch (const std::exception&) {
    return {};
  }
}

// ASCII text is stored as it is and cannot be mistaken for marked text, since both marks start
// with bytes above 7F. Anything else becomes big-endian UTF-16 behind FE FF, which decode_pdf_text
// recognises.
std::string encode_pdf_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string out = "\xFE\xFF";
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (std::size_t pos = 0; pos < text.size();) {
    // utf8_next moves `pos` on, which is why the loop has no step of its own.
    const char32_t cp = utf8_next(text, pos);
    if (cp >= 0x10000) {
      // Code points from 0x10000 up need two units. U+1F600 leaves 0xF600, whose upper ten bits
      // are 0x3D and lower ten 0x200, giving D83D DE00.
      const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
  }
  return out;
}

namespace {

// A form field or its kids holding a signature value (a dictionary with both ByteRange and
// Contents) directly in V; at most `budget` fields are looked at.
bool signed_field(QPDFObjectHandle field, int depth, int& budget) {
  // Kids may form a loop or a huge tree. The depth limit ends any single path, and `budget`,
  // passed by reference, is shared by the whole search so that wide trees end too.
  if (depth > 32 || --budget < 0 || !field.isDictionary()) return false;
  QPDFObjectHandle v = field.getKey("/V");
  if (v.isDictionary() && v.hasKey("/ByteRange") && v.hasKey("/Contents")) return true;
  QPDFObjectHandle kids = field.getKey("/Kids");
  if (!kids.isArray()) return false;
  for (auto& kid : kids.aitems())
    if (signed_field(kid, depth + 1, budget)) return true;
  return false;
}

}  // namespace

DocumentFacts document_facts(QPDF& qpdf) {
  DocumentFacts facts;
  try {
    QPDFObjectHandle root = qpdf.getTrailer().getKey("/Root");
    if (!root.isDictionary()) return facts;
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    facts.bookmarks = outlines.isDictionary() && outlines.hasKey("/First");
    QPDFObjectHandle form = root.getKey("/AcroForm");
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle();
    // When this is true, `fields` is known to be an array, and the search further down relies on
    // that.
    facts.forms = fields.isArray() && fields.getArrayNItems() > 0;
    QPDFObjectHandle names = root.getKey("/Names");
    facts.attachments = names.isDictionary() && names.hasKey("/EmbeddedFiles");
    // This finds signature values that are objects of their own. It goes through every object in
    // the file, so its cost grows with the document.
    for (auto& object : qpdf.getAllObjects())
      if (object.isDictionary() && object.hasKey("/ByteRange") && object.hasKey("/Contents")) {
        facts.signed_ = true;
        break;
      }
    // A signature value may also sit directly inside its field, as no object of its own.
    if (!facts.signed_ && facts.forms) {
      int budget = 100'000;
      for (auto& field : fields.aitems())
        if (signed_field(field, 0, budget)) {
          facts.signed_ = true;
          break;
        }
    }
  } catch (const std::exception&) {
  }
  return facts;
}

void set_document_info(QPDF& qpdf, const Meta& meta) {
  try {
    QPDFObjectHandle trailer = qpdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    // Info must be an indirect dictionary. If it is missing, written directly in the trailer, or a
    // reference to nothing, a new empty one takes its place, and entries of a direct one are not
    // carried over.
    if (!info.isIndirect() || info.isNull()) {
      info = qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", info);
    }
    // A reference to something other than a dictionary is left alone, and no metadata is written.
    if (!info.isDictionary()) return;
    const std::pair<const char*, const std::string*> keys[] = {{"/Title", &meta.title},
                                                               {"/Author", &meta.author},
                                                               {"/Subject", &meta.subject},
                                                               {"/Keywords", &meta.keywords}};
    for (auto [key, text] : keys) {
      // An empty field removes its key instead of storing an empty string. Keys not listed here
      // stay as they were, apart from Producer, which is set in any case.
      if (text->empty())
        info.removeKey(key);
      else
        info.replaceKey(key, QPDFObjectHandle::newString(encode_pdf_text(*text)));
    }
    info.replaceKey("/Producer", QPDFObjectHandle::newString(encode_pdf_text("twedit")));
  } catch (const std::exception&) {
  }
}

PdfFacts facts_of(const OpenedPdf& opened) {
  PdfFacts facts;
  QPDF& qpdf = opened.doc->qpdf();
  facts.bytes = opened.size;
  facts.source_version = opened.version_token;
  facts.version = qpdf.getPDFVersion();
  auto pages = page_list(qpdf);
  // If the page tree cannot be read, no page facts are filled in, but metadata and the other facts
  // still are.
  if (pages) {
    facts.pages = static_cast<std::uint32_t>(pages->size());
    for (auto& page : *pages) {
      auto [w, h] = page_display_size(page);
      // Sizes and rotations run in parallel, one entry each per page. The size already has its
      // sides swapped for a quarter turn, so the rotation must not be applied to it again.
      facts.sizes.push_back({w, h});
      facts.rotations.push_back(page_rotation(page));
    }
  }
  try {
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    facts.meta = {pdf_text_string(info, "Title"), pdf_text_string(info, "Author"),
                  pdf_text_string(info, "Subject"), pdf_text_string(info, "Keywords")};
  } catch (const std::exception&) {
  }
  facts.extras = document_facts(qpdf);
  return facts;
}

Result<PdfFacts> read_pdf_info(const std::string& path, const SecretText& password) {
  // No version is demanded here, because this is the call that hands out the token which later
  // calls give back.
  Source source{path, password, std::nullopt};
  // Facts need no stream data: the file is read where it lies, not copied into memory first.
  auto opened = TW_TRY(open_pdf_source(source, Reading::InPlace));
  // With in-place reading, objects are fetched from the open file on demand, so the facts must be
  // gathered while `opened` is still alive.
  return facts_of(opened);
}

}  // namespace tw::pdf
