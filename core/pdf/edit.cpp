/*
 * Stamps page numbers onto existing pages, out of small steps that other drawing code can use too.
 * The numbering checks its format, opens the source, resolves the page list, and then gives each
 * chosen page its own resources with the label font and an extra content stream. The label is
 * placed in the coordinates of the page as displayed, and a matrix at the head of the stream
 * carries it into the page's own space. Changes stay in the parsed document until the output is
 * written at the end, so an earlier failure writes nothing.
 */
#include "core/pdf/edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/pdf/page_list.h"

namespace tw::pdf {

QPDFObjectHandle page_resources_copy(QPDFObjectHandle page) {
  QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
  try {
    // The shallow copy keeps references to the fonts and images themselves. Only the dictionaries
    // that get new names need to be separate.
    if (auto found = inherited_page_attribute(page, "Resources"); found && found->isDictionary())
      copy = found->shallowCopy();
    // A sub-dictionary may be an object shared by many pages, and the copy above would still refer
    // to it. Copying these three as well keeps a name added for one page off the others.
    for (const char* key : {"/XObject", "/Font", "/ExtGState"})
      if (copy.hasKey(key) && copy.getKey(key).isDictionary())
        copy.replaceKey(key, copy.getKey(key).shallowCopy());
  } catch (const std::exception&) {
  }
  return copy;
}

// The result is a handle to the dictionary held inside `resources`, so keys added through it
// appear there. An entry of another type, such as a number, is replaced. Call it on a copy from
// page_resources_copy, or the new names may reach other pages.
QPDFObjectHandle resource_subdictionary(QPDFObjectHandle resources, std::string_view key) {
  const std::string name = "/" + std::string(key);
  QPDFObjectHandle sub = resources.getKey(name);
  if (sub.isDictionary()) return sub;
  sub = QPDFObjectHandle::newDictionary();
  resources.replaceKey(name, sub);
  return sub;
}

// The entry is set on the page itself, where it takes precedence over inherited resources; the
// page tree stays as it was.
Result<void> set_page_resources(QPDFObjectHandle page, QPDFObjectHandle resources) {
  if (!page.isDictionary())
    return fail(fmt::format("{}page object: expected Dictionary, found {}", kUnreadablePrefix,
                            page.getTypeName()));
  page.replaceKey("/Resources", resources);
  return {};
}

// Each case maps the displayed lower-left corner to the user-space corner that ends up there. With
// a box of [10 20 410 620] turned by 90, the origin goes to (410, 20), and a displayed point (x,
// y) goes to (410 - y, 20 + x). w and h are the unturned sides of the box.
Matrix upright_matrix(QPDFObjectHandle page) {
  const PageBox box = page_box(page);
  const float x0 = box[0], y0 = box[1], w = box[2] - box[0], h = box[3] - box[1];
  switch (page_rotation(page)) {
    case 90:
      return {0, 1, -1, 0, x0 + w, y0};
    case 180:
      return {-1, 0, 0, -1, x0 + w, y0 + h};
    case 270:
      return {0, -1, 1, 0, x0, y0 + h};
    default:
      return {1, 0, 0, 1, x0, y0};
  }
}

std::string matrix_text(const Matrix& m) {
  return fmt::format("{:.4f} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f}", m[0], m[1], m[2], m[3], m[4],
                     m[5]);
}

// `addition` must end in white space, since the closing Q follows it directly. It is drawn after
// the old content and therefore on top of it.
Result<void> append_page_content(QPDF& qpdf, QPDFObjectHandle page, std::string_view addition) {
  try {
    // Contents may be one stream, an array of streams, or absent. In the last case the list stays
    // empty and the page gets just the two new streams.
    std::vector<QPDFObjectHandle> old;
    if (page.isDictionary()) {
      QPDFObjectHandle contents = page.getKey("/Contents");
      if (contents.isArray()) {
        for (auto& item : contents.aitems()) old.push_back(item);
      } else if (contents.isStream()) {
        old.push_back(contents);
      }
    }
    QPDFObjectHandle before = QPDFObjectHandle::newStream(&qpdf, "q\n");
    // The leading newline separates the Q from whatever token the old content ends with. That Q
    // undoes graphics state left by the old content, so the addition starts from the page's
    // initial state.
    QPDFObjectHandle after =
        QPDFObjectHandle::newStream(&qpdf, "\nQ\nq\n" + std::string(addition) + "Q\n");
    if (!page.isDictionary())
      return fail(fmt::format("{}page object: expected Dictionary, found {}", kUnreadablePrefix,
                              page.getTypeName()));
    // A new array is built instead of extending the old one, which might be an object that other
    // pages use.
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    list.appendItem(before);
    for (auto& item : old) list.appendItem(item);
    list.appendItem(after);
    page.replaceKey("/Contents", list);
  } catch (const std::exception& e) {
    return fail(std::string(kUnreadablePrefix) + e.what());
  }
  return {};
}

std::string escape_pdf_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Helvetica's advance widths (thousandths of the size) for bytes 32..126 in WinAnsiEncoding.
constexpr std::uint16_t kHelveticaWidths[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80-95
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96-111
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // 112-126
};

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

float label_width(std::string_view label, float size) {
  float sum = 0;
  for (char c : label) {
    const auto b = static_cast<unsigned char>(c);
    // The cast to unsigned keeps bytes from 128 up out of the negative range. Bytes the table does
    // not cover count as 556, the width of a digit.
    sum += b >= 32 && b <= 126 ? kHelveticaWidths[b - 32] : 556;
  }
  return sum * size / 1000.0F;
}

std::string number_content(QPDFObjectHandle page, std::string_view label, const Numbering& n) {
  // The clamped size must serve both the width and the Tf operator, or centred and right-aligned
  // labels would be off.
  const float size = std::clamp(n.size, 4.0F, 72.0F);
  const float margin = std::clamp(n.margin, 0.0F, 200.0F);
  const auto [w, h] = page_display_size(page);
  const float tw = label_width(label, size);
  // On a page 595 wide, "1 / 12" at size 10 is 25.02 wide: centred it starts at 284.99,
  // right-aligned with margin 28 at 541.98.
  const float x = n.h == 0 ? margin : n.h == 2 ? (w - margin) - tw : (w - tw) * 0.5F;
  // The y value is the baseline. At the top it is lowered by 0.72 of the size so that the glyphs
  // stay under the margin: 842 - 28 - 7.2 = 806.8.
  const float y = n.top ? (h - margin) + size * -0.72F : margin;
  return fmt::format("{} cm\nBT\n0 g\n/TwHelv {:.2f} Tf\n{:.2f} {:.2f} Td\n({}) Tj\nET\n",
                     matrix_text(upright_matrix(page)), size, x, y, escape_pdf_string(label));
}

Result<Written> number_pages(const Source& source, const Numbering& numbering, std::string_view out,
                             const output::ReplaceArg& replace) {
  // The font is used with a one-byte encoding, so a UTF-8 character of several bytes would be
  // drawn as several wrong ones. Both format checks come before the file is touched.
  if (!std::all_of(numbering.format.begin(), numbering.format.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return fail(std::string(kNumberFormatAsciiText));
  if (numbering.format.find("{n}") == std::string::npos)
    return fail(std::string(kNumberFormatPlaceholderText));
  auto opened = TW_TRY(open_pdf_source(source));
  QPDF& qpdf = opened.doc->qpdf();
  auto pages = TW_TRY(page_list(qpdf));
  const auto count = static_cast<std::uint32_t>(pages.size());
  const auto chosen = TW_TRY(parse_page_list(numbering.pages, count));
  try {
    // One indirect font object serves all labelled pages, so it is stored once.
    QPDFObjectHandle font = qpdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    // Numbers are counted in 64 bits: a large start goes on past 4294967295 instead of wrapping.
    const std::uint64_t last = std::uint64_t{numbering.start} + count - (count > 0 ? 1 : 0);
    std::set<std::uint32_t> done;
    for (std::uint32_t p : chosen) {
      // A page listed twice gets one label; a second pass would draw over the first.
      if (!done.insert(p).second) continue;
      // Page numbers count from 1, the vector from 0.
      QPDFObjectHandle page = pages[p - 1];
      // The number follows the page's place in the document, not in the selection: with start 5,
      // page 3 is labelled 7, and the last of 12 pages is 16.
      const std::uint64_t number = std::uint64_t{p} + numbering.start - 1;
      std::string label = replace_all(numbering.format, "{n}", std::to_string(number));
      label = replace_all(std::move(label), "{N}", std::to_string(last));
      QPDFObjectHandle resources = page_resources_copy(page);
      resource_subdictionary(resources, "Font").replaceKey("/TwHelv", font);
      TW_TRY(set_page_resources(page, resources));
      TW_TRY(append_page_content(qpdf, page, number_content(page, label, numbering)));
    }
  } catch (const std::exception& e) {
    return fail(std::string(kUnreadablePrefix) + e.what());
  }
  compress_streams(*opened.doc);
  return write_pdf_output(*opened.doc, out, replace);
}

}  // namespace tw::pdf
