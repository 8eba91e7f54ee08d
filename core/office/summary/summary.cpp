/*
 * Extracts the text of a file for a summary, choosing the reader by the extension of its name.
 * read_summary_text checks and opens the file, passes it to word_text, presentation_text,
 * workbook_text or the plain text reader, then tidies what comes back and cuts it to the maximum.
 * Word bodies and slides both go through read_entry_text for the bytes and ooxml_runs_text for the
 * words. A stop at one of the limits travels up as a cut flag and ends as truncated.
 */
#include "core/office/summary/summary.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "core/fs/positioned.h"
#include "core/office/package/package.h"
#include "core/office/plain/plain.h"
#include "core/textlist/source.h"
#include "core/textlist/text_head.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::office {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character counts once,
// by its first byte: 字 is three bytes and one character.
std::size_t count_chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `max` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t max) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // The cut falls on the first byte of the character after the last one kept, so no character is
    // split. For "a字b" and a max of 2 it comes at byte 4, and "a字" is returned.
    if (seen++ == max) return text.substr(0, at);
  }
  return text;
}

// The extension of the file name, lower-cased: what follows its last '.', none for a name whose
// only '.' is its first character.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  // The folders are taken off first, so that a dot in one of them does not count: "a.docx/readme"
  // has no extension.
  const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == name.npos || dot == 0) return {};
  return ascii_lowered(name.substr(dot + 1));
}

// Appends text and keeps the character count, for the stop at twice the maximum.
struct Collected {
  std::string text;
  std::size_t chars = 0;
  void add(std::string_view piece) {
    text.append(piece);
    // Only the new piece is counted, which keeps the running total cheap however long the text has
    // grown.
    chars += count_chars(piece);
  }
};

// Consumes the open file. The size is the one from the stat of the opened file, not from the
// earlier look at the path.
std::shared_ptr<fs::RandomReader> file_reader(platform::File file, std::uint64_t size) {
  return std::shared_ptr<fs::RandomReader>(
      fs::direct_reader(fs::positioned_file_owned(std::move(file)), size));
}

// What the readers hand to read_summary_text: text that is not tidied yet and may be longer than
// the maximum. cut says that a reader stopped before the end.
struct Extracted {
  std::string text;
  bool cut = false;
};

std::expected<Extracted, std::string> word_text(platform::File file, std::uint64_t size,
                                                std::size_t max) {
  auto archive = package::ZipPackage::open(file_reader(std::move(file), size), false);
  if (!archive) return std::unexpected(std::string(kNotZipText));
  auto entry = read_entry_text(*archive, "word/document.xml");
  if (!entry) return std::unexpected(std::move(entry.error()));
  // A part that was cut at the byte limit must be parsed as incomplete, or its abrupt end would be
  // refused as malformed XML.
  auto runs = ooxml_runs_text(entry->bytes, max, !entry->cut);
  if (!runs) return std::unexpected(std::move(runs.error()));
  return Extracted{std::move(runs->text), runs->cut || entry->cut};
}

// The slides in the order the presentation lists them (its slide id list), numbered from 1.
std::expected<Extracted, std::string> presentation_text(platform::File file, std::uint64_t size,
                                                        std::size_t max) {
  auto opened = OoxmlPackage::open(file_reader(std::move(file), size));
  if (!opened) return std::unexpected(std::string(kNotZipText));
  OoxmlPackage& package = **opened;
  constexpr std::string_view kPresentation = "ppt/presentation.xml";
  if (!package.zip_entry_index(kPresentation))
    return std::unexpected(std::string(kMissingPartText));
  const auto tree = package.package_xml(kPresentation);
  if (!tree) return std::unexpected(std::string(kUnreadableXmlText));
  std::vector<std::string> slides;
  bool cut = false;
  // Without a slide list the vector stays empty, no text is collected, and read_summary_text ends
  // with kNoTextText.
  if (const xml::XmlNode* list = xml::xml_find_child(tree->root().children, "sldIdLst")) {
    for (const xml::XmlNode& id : list->children) {
      if (id.name != "sldId") continue;
      // Tested before a slide is added, so a show of exactly 400 slides is not marked as cut.
      if (slides.size() == kSummaryMaxSlides) {
        cut = true;
        break;
      }
      const auto rel = xml::xml_attr_prefixed(id.attributes, "id");
      // The list names a slide only by a relationship id, which the relationships of the
      // presentation part turn into a part name. An id that does not resolve refuses the whole
      // file instead of silently leaving out a slide.
      auto part = rel ? package.rel_target(kPresentation, *rel) : std::nullopt;
      if (!part) return std::unexpected(std::string(kMissingPartText));
      slides.push_back(std::move(*part));
    }
  }
  Collected out;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    auto entry = read_entry_text(package.archive(), slides[i]);
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto runs = ooxml_runs_text(entry->bytes, max, !entry->cut);
    if (!runs) return std::unexpected(std::move(runs.error()));
    // A slide without words gets no heading but still uses up its number: if the second of three
    // is blank, the headings are 1 and 3.
    if (!trim_white_space(runs->text).empty()) {
      out.add("[Slide " + std::to_string(i + 1) + "]\n");
      out.add(runs->text);
      out.add("\n");
    }
    // The maximum applies to the tidied text, and tidying can remove a good deal of white space,
    // so collecting goes on to twice that number. The slides after this one are then not read.
    if (out.chars > 2 * max) return Extracted{std::move(out.text), true};
    cut = cut || runs->cut || entry->cut;
  }
  return Extracted{std::move(out.text), cut};
}

// A workbook as the text of its cells, sheet by sheet, the cells of a row separated by tabs:
// the reader of the viewer's text mode, with its limits.
std::expected<Extracted, std::string> workbook_text(platform::File file, std::uint64_t size,
                                                    std::size_t max) {
  auto read = read_office_doc(OfficeKind::Excel, std::move(file), size);
  if (!read)
    return std::unexpected(
        std::string(read.error() == PackageError::Limit ? kWorkbookTooLargeText : kNotZipText));
  // std::get throws for any other alternative, so this relies on OfficeKind::Excel having been
  // asked for above.
  const auto& book = std::get<ExcelText>(read->shape);
  Collected out;
  for (const SheetText& sheet : book.sheets) {
    std::string rows;
    for (const SheetRow& row : sheet.rows) {
      std::string line;
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        // Empty cells keep their tab, so the columns stay in place: "a", "" and "b" give two tabs
        // between a and b.
        if (c) line += '\t';
        line += row.cells[c];
      }
      if (trim_white_space(line).empty()) continue;
      rows += line;
      rows += '\n';
    }
    // A sheet without text leaves no heading either.
    if (rows.empty()) continue;
    out.add("[Sheet " + sheet.name + "]\n");
    out.add(rows);
    out.add("\n");
    if (out.chars > 2 * max) return Extracted{std::move(out.text), true};
  }
  return Extracted{std::move(out.text), book.truncated};
}

}  // namespace

std::expected<EntryText, std::string> read_entry_text(const package::ZipPackage& archive,
                                                      std::string_view name) {
  const auto index = archive.find_exact(name);
  if (!index) return std::unexpected(std::string(kMissingPartText));
  EntryText out;
  bool full = false;
  auto streamed = archive.stream_index(*index, [&](std::string_view piece) {
    // Cannot wrap below zero, as bytes never grows past the limit. With 10 bytes of room a piece
    // of 12 gives 10 and sets full, while a piece of exactly 10 does not, so a part that just fits
    // is not marked as cut.
    const std::size_t room = kSummaryPartBytes - out.bytes.size();
    out.bytes.append(piece.substr(0, room));
    // More than the limit holds: the rest is cut off (and not decompressed).
    full = piece.size() > room;
    return !full;
  });
  // Once full is set the callback itself has asked for the stop, so whatever streamed reports then
  // is not treated as a failure.
  if (!streamed && !full) {
    if (streamed.error() == package::EntryFailure::NoEntry)
      return std::unexpected(std::string(kMissingPartText));
    return std::unexpected(std::string(kUnreadableXmlText));
  }
  out.cut = full;
  return out;
}

std::expected<RunsText, std::string> ooxml_runs_text(std::string_view bytes, std::size_t max_chars,
                                                     bool complete) {
  xml::Reader reader = complete ? xml::Reader(bytes) : xml::Reader::fed();
  if (!complete) reader.feed(bytes);
  Collected out;
  bool in_text = false;
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    switch (e.kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        // The prefix is ignored, so that w:t in a Word body and a:t on a slide take the same path.
        const std::string_view local = xml::local_name(e.name);
        // An empty t element has no end tag to clear the flag; setting it there would let the
        // white space between later elements into the text.
        if (local == "t" && e.kind == xml::EventKind::StartTag) in_text = true;
        // An empty paragraph written as an empty element is still a paragraph.
        else if (local == "p" && e.kind == xml::EventKind::EmptyTag)
          out.add("\n");
        else if (local == "br")
          out.add("\n");
        else if (local == "tab")
          out.add("\t");
        break;
      }
      case xml::EventKind::EndTag: {
        const std::string_view local = xml::local_name(e.name);
        if (local == "t")
          in_text = false;
        else if (local == "p")
          out.add("\n");
        break;
      }
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (in_text) out.add(e.text);
        break;
      case xml::EventKind::EntityRef:
        if (in_text) {
          static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
              {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
          // A name outside these five adds nothing and is no error.
          for (const auto& [name, text] : kNamed)
            if (e.name == name) out.add(text);
        }
        break;
      case xml::EventKind::CharRef:
        if (in_text) {
          const std::string_view digits = e.text;
          // A lower-case x only, as the character reference is written.
          if (!digits.starts_with('X'))
            if (auto cp = xml::char_ref_value(digits)) {
              std::string one;
              utf8_append(one, *cp);
              out.add(one);
            }
        }
        break;
      // Refuses the part at once and drops the text gathered so far.
      case xml::EventKind::Doctype:
        return std::unexpected(std::string(kUnsafeXmlText));
      case xml::EventKind::End:
        return RunsText{std::move(out.text), false};
      case xml::EventKind::NeedMore:
        // The part's bytes were cut short: what they hold is the beginning of its text.
        return RunsText{std::move(out.text), true};
      default:
        break;
    }
    // Checked after a whole event has been added, so one long run can carry the text well past
    // twice the maximum.
    if (out.chars > 2 * max_chars) return RunsText{std::move(out.text), true};
  }
  // Reached only when advance() gives up before an End or NeedMore event.
  return std::unexpected(std::string(kUnreadableXmlText));
}

std::string tidy_summary_text(std::string_view text) {
  std::string out;
  bool kept_any = false, blank_pending = false;
  // The bound includes text.size() so that the piece after a final line feed, even an empty one,
  // is still handled; the break on npos ends the loop.
  for (std::size_t at = 0; at <= text.size();) {
    const auto lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == text.npos ? text.npos : lf - at);
    // Trailing white space goes (the CR of a CR LF pair among it): keep up to the end of the
    // last character that is not white space.
    std::size_t end = 0;
    // utf8_next moves pos past the character it reads, so end becomes the offset just behind that
    // character.
    for (std::size_t pos = 0; pos < line.size();)
      if (!is_white_space(utf8_next(line, pos))) end = pos;
    line = line.substr(0, end);
    if (!line.empty()) {
      // A blank line is only remembered, and written once words follow it. Three line feeds
      // between a and b thus become two, and blank lines at the start or end leave nothing.
      if (blank_pending && kept_any) out += '\n';
      out.append(line);
      out += '\n';
      kept_any = true;
      blank_pending = false;
    } else {
      blank_pending = true;
    }
    if (lf == text.npos) break;
    at = lf + 1;
  }
  // Takes off the last line feed and the white space that leads the first line; the loop keeps
  // leading white space, such as tabs, on the other lines.
  return std::string(trim_white_space(out));
}

Result<SummaryText> read_summary_text(std::string_view path, std::size_t max_chars) {
  const platform::FileStat entry = TW_TRY(platform::stat_path(path, false));
  if (!entry.is_regular()) return fail(std::string(kNotAFileText));
  const std::string ext = extension_of(path);
  // Decided by the name alone, before the file is opened.
  if (ext == "pdf") return fail(std::string(kPdfText));
  if (ext == "doc" || ext == "xls" || ext == "ppt") return fail(std::string(kLegacyOfficeText));

  // Without following a link put in its place meanwhile, and without waiting on a pipe.
  auto opened = platform::open_read_no_wait(path, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The path may lead to something else by now than at the first look, so the opened file is
  // checked again.
  if (!opened->stat.is_regular()) return fail(std::string(kNotAFileText));
  const std::uint64_t size = opened->stat.size;

  SummaryText out;
  out.size = size;
  Extracted read;
  if (ext == "docx" || ext == "pptx" || ext == "xlsx") {
    out.kind = ext;
    // Only the chosen operand is evaluated, so the file is moved once.
    auto got = ext == "docx"   ? word_text(std::move(opened->file), size, max_chars)
               : ext == "pptx" ? presentation_text(std::move(opened->file), size, max_chars)
                               : workbook_text(std::move(opened->file), size, max_chars);
    if (!got) return fail(std::move(got.error()));
    read = std::move(*got);
  } else {
    out.kind = "text";
    textlist::ReadableSource source(std::move(opened->file), size);
    textlist::TextHead head = TW_TRY(textlist::read_text_head(source, kSummaryTextBytes));
    if (head.binary) return fail(std::string(kBinaryText));
    read = {std::move(head.text), head.truncated};
  }

  // Tidying comes before counting, so that white space which is dropped does not use up the
  // maximum.
  std::string text = tidy_summary_text(read.text);
  if (text.empty()) return fail(std::string(kNoTextText));
  out.truncated = read.cut;
  if (count_chars(text) > max_chars) {
    // The limit is in characters but resize takes bytes; the size of the kept view converts one to
    // the other.
    text.resize(first_chars(text, max_chars).size());
    out.truncated = true;
  }
  out.chars = count_chars(text);
  out.text = std::move(text);
  return out;
}

}  // namespace tw::office
