/*
 * Turns one chapter's XHTML into reduced HTML built from an allow list. render_epub_chapter gates
 * the file, opens the book, then reads and decodes the chapter; render_chapter_text drives an XML
 * reader and hands its events to one ChapterWriter. Each start tag the writer accepts pushes a
 * frame and each end tag pops one, which keeps the output balanced even when reading stops early.
 * Failures of the book or of the chapter read become errors, while limits and syntax errors met
 * during rendering only mark the result as truncated.
 */
#include <algorithm>
#include <array>

#include "base/base64.h"
#include "core/epub/epub.h"
#include "core/kinds/epub_text.h"
#include "core/kinds/gate.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::epub {

namespace {

using namespace std::string_view_literals;

// Left out together with everything inside them.
constexpr std::array kDropped = {
    "script"sv, "style"sv,  "head"sv,     "title"sv,    "iframe"sv, "frame"sv,    "frameset"sv,
    "object"sv, "embed"sv,  "applet"sv,   "audio"sv,    "video"sv,  "source"sv,   "track"sv,
    "canvas"sv, "form"sv,   "input"sv,    "button"sv,   "select"sv, "option"sv,   "textarea"sv,
    "noscript"sv, "template"sv, "link"sv, "meta"sv,     "base"sv,   "map"sv,      "area"sv};

// Written out (`img` by the picture step).
constexpr std::array kAllowed = {
    "p"sv,       "div"sv,   "section"sv, "article"sv, "aside"sv,   "header"sv,     "footer"sv,
    "main"sv,    "h1"sv,    "h2"sv,      "h3"sv,      "h4"sv,      "h5"sv,         "h6"sv,
    "blockquote"sv, "pre"sv, "hr"sv,     "br"sv,      "wbr"sv,     "ul"sv,         "ol"sv,
    "li"sv,      "dl"sv,    "dt"sv,      "dd"sv,      "table"sv,   "thead"sv,      "tbody"sv,
    "tfoot"sv,   "tr"sv,    "td"sv,      "th"sv,      "caption"sv, "figure"sv,     "figcaption"sv,
    "span"sv,    "a"sv,     "em"sv,      "strong"sv,  "i"sv,       "b"sv,          "u"sv,
    "s"sv,       "small"sv, "sub"sv,     "sup"sv,     "code"sv,    "kbd"sv,        "samp"sv,
    "var"sv,     "cite"sv,  "q"sv,       "abbr"sv,    "mark"sv,    "ruby"sv,       "rt"sv,
    "rp"sv,      "rb"sv,    "bdi"sv,     "bdo"sv,     "del"sv,     "ins"sv,        "big"sv,
    "center"sv,  "tt"sv,    "address"sv, "img"sv};

// Written in this order, whatever their order in the chapter. Anything not listed here, event
// handlers and class among them, is never copied.
constexpr std::array kCopied = {"id"sv, "lang"sv, "dir"sv, "title"sv, "colspan"sv, "rowspan"sv,
                                "start"sv};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// True for empty text as well, so an empty start is kept while a rowspan of "x" is dropped.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text as the reader's line-end rule gives it: CR LF and a lone CR become LF.
void append_normalised(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
}

// Goes by the leading bytes, not by the manifest's media type; bytes of no known kind give none
// and the picture is left out.
std::optional<std::string_view> picture_type(std::string_view bytes, std::string_view path) {
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF8")) return "image/gif";
  // RIFF holds other formats too; bytes 8 to 11 name the one inside, hence the minimum of 12.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  if (bytes.starts_with("BM")) return "image/bmp";
  // SVG is text without a signature, so both the extension and an svg tag in the first 4096 bytes
  // are asked for.
  if (path.size() >= 4 && ascii_lower(path.substr(path.size() - 4)) == ".svg" &&
      bytes.substr(0, 4096).find("<svg") != std::string_view::npos)
    return "image/svg+xml";
  return std::nullopt;
}

// Only refers to the book and the path, which must outlive it. frames has one entry for each open
// element, written or not, so that end() can pop without asking which kind it was. At most one of
// skip_depth and svg_depth is above zero: while one counts, start() raises only that one.
struct ChapterWriter {
  const kinds::EpubBook& book;
  std::string_view chapter_path;
  std::string html;
  std::uint64_t image_budget = kImageBudget;
  bool truncated = false;
  bool in_body = true;
  std::size_t skip_depth = 0;
  std::size_t svg_depth = 0;
  std::vector<std::string_view> frames;  // the end tag to write, or empty

  // One `img` element with the picture inlined, or nothing.
  void inline_image(std::string_view src, std::string_view alt) {
    const auto resolved = kinds::resolve_package_href(chapter_path, src);
    if (!resolved) return;
    const std::uint64_t limit = std::min(image_budget, kImageBytes);
    auto bytes = book.archive.read_named(resolved->path, limit);
    if (!bytes) {
      // Only a picture over the limit marks the chapter as cut; a missing or unreadable one is
      // left out silently.
      if (bytes.error() == package::EntryFailure::TooLarge) truncated = true;
      return;
    }
    const auto type = picture_type(*bytes, resolved->path);
    if (!type) return;
    // Charged before base64 and only for pictures written out; a picture shown twice is paid for
    // twice. The read was limited to the budget at most, so this cannot wrap below zero.
    image_budget -= bytes->size();
    html += "<img src=\"data:";
    html += *type;
    html += ";base64,";
    html += base64_encode(*bytes);
    html += "\" alt=\"";
    xml::write_xml_escaped(html, alt, true);
    html += "\">";
  }

  void attributes(const xml::Event& e, std::string_view name) {
    for (std::string_view attr : kCopied) {
      const auto value = xml::xml_attr_local(e, attr);
      if (!value) continue;
      if ((attr == "start" || attr == "colspan" || attr == "rowspan") && !all_digits(*value))
        continue;
      html += ' ';
      html += attr;
      html += "=\"";
      xml::write_xml_escaped(html, *value, true);
      html += '"';
    }
    std::string style;
    if (auto s = xml::xml_attr_local(e, "style"))
      style = *s;
    else if (auto align = xml::xml_attr_local(e, "align"))
      style = "text-align:" + *align;
    style = ascii_lower(style);
    // With case and blanks gone, "text-align: CENTER" matches the plain search below. Only the
    // alignment survives, as a class; the style itself is never written.
    std::erase_if(style, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (style.find("text-align:center") != std::string::npos)
      html += " class=\"tw-c\"";
    else if (style.find("text-align:right") != std::string::npos)
      html += " class=\"tw-r\"";
    else if (style.find("text-align:justify") != std::string::npos)
      html += " class=\"tw-j\"";
    if (name != "a") return;
    const auto href = xml::xml_attr_local(e, "href");
    if (!href) return;
    const auto target = kinds::resolve_package_href(chapter_path, *href);
    if (!target) return;
    // The href itself is never written. A link to a chapter gets the chapter's index, the number
    // render_epub_chapter takes; one to a picture stays a bare a element.
    const auto chapter = kinds::find_chapter_index(book.chapters, target->path);
    if (!chapter) return;
    html += " data-chapter=\"" + std::to_string(*chapter) + "\"";
    if (target->fragment) {
      html += " data-anchor=\"";
      xml::write_xml_escaped(html, *target->fragment, true);
      html += '"';
    }
  }

  // False when the reading stops here.
  bool start(const xml::Event& e) {
    // Counts skipped elements too. Nothing is pushed here, so the caller must not call end() for
    // this tag.
    if (frames.size() >= kChapterDepth) {
      truncated = true;
      return false;
    }
    const std::string name = ascii_lower(xml::local_name(e.name));
    if (skip_depth > 0) {
      ++skip_depth;
    } else if (svg_depth > 0) {
      // Of an SVG drawing only the pictures it refers to are kept; the local name also matches
      // xlink:href.
      if (name == "image") inline_image(xml::xml_attr_local(e, "href").value_or(""), "");
      ++svg_depth;
    } else if (name == "body") {
      in_body = true;
    } else if (listed(kDropped, name)) {
      skip_depth = 1;
    } else if (name == "svg") {
      svg_depth = 1;
    } else if (!in_body || !listed(kAllowed, name)) {
    } else if (name == "img") {
      inline_image(xml::xml_attr_local(e, "src").value_or(""),
                   xml::xml_attr_local(e, "alt").value_or(""));
    } else {
      html += '<';
      html += name;
      attributes(e, name);
      html += '>';
      const bool empty = name == "br" || name == "hr" || name == "wbr";
      // The name is one of the allowed list's, which outlives the writer.
      frames.push_back(empty ? std::string_view() : *std::find(kAllowed.begin(), kAllowed.end(), name));
      return true;
    }
    // An element that was dropped, replaced by its picture or unwrapped writes no end tag, but its
    // frame keeps the later end tags matched to their own elements.
    frames.emplace_back();
    return true;
  }

  // Pops before looking at the counters because start() pushed a frame for skipped elements as
  // well.
  void end() {
    std::string_view tag;
    if (!frames.empty()) {
      tag = frames.back();
      frames.pop_back();
    }
    if (skip_depth > 0) {
      --skip_depth;
    } else if (svg_depth > 0) {
      --svg_depth;
    } else if (!tag.empty()) {
      html += "</";
      html += tag;
      html += '>';
    }
  }

  bool writing() const { return skip_depth == 0 && svg_depth == 0 && in_body; }

  // Closes what an early stop left open, innermost first: after div, p and a syntax error it adds
  // the end tags of p and div.
  void close() {
    while (!frames.empty()) {
      if (!frames.back().empty()) {
        html += "</";
        html += frames.back();
        html += '>';
      }
      frames.pop_back();
    }
  }
};

}  // namespace

std::string_view epub_error_text(kinds::EpubFailure failure) {
  switch (failure) {
    case kinds::EpubFailure::Limit:
      return kEpubLimitText;
    case kinds::EpubFailure::Drm:
      return kEpubDrmText;
    case kinds::EpubFailure::Refused:
      break;
  }
  return kOpenFormatRefusedText;
}

EpubChapter render_chapter_text(std::string_view text, const kinds::EpubBook& book,
                                std::string_view chapter_path) {
  ChapterWriter w{book, chapter_path, {}};
  w.html.reserve(text.size());
  // Output waits for a body start tag only if the text mentions one. The search is over raw text,
  // so a mention in a comment counts too.
  w.in_body = text.find("<body") == std::string_view::npos &&
              text.find(":body") == std::string_view::npos;
  // The writer's own depth limit comes first, so the reader's must lie beyond it.
  xml::Limits limits;
  limits.max_depth = kChapterDepth + 2;
  xml::Reader reader(text, limits);
  for (bool going = true; going;) {
    if (!reader.advance()) {
      w.truncated = true;
      break;
    }
    const xml::Event& e = reader.event();
    switch (e.kind) {
      case xml::EventKind::StartTag:
        going = w.start(e);
        break;
      case xml::EventKind::EmptyTag:
        going = w.start(e);
        // end() pops a frame, so it may follow only a start() that pushed one.
        if (going) w.end();
        break;
      case xml::EventKind::EndTag:
        w.end();
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (w.writing()) {
          std::string normal;
          append_normalised(normal, e.text);
          xml::write_xml_escaped(w.html, normal, false);
        }
        break;
      case xml::EventKind::EntityRef:
        // An entity the decoder does not know comes back as written and is then escaped: &hearts;
        // shows as those characters.
        if (w.writing()) xml::write_xml_escaped(w.html, xml::decode_entity(e.name), false);
        break;
      case xml::EventKind::CharRef:
        if (w.writing())
          xml::write_xml_escaped(w.html, xml::decode_entity("#" + std::string(e.text)), false);
        break;
      case xml::EventKind::End:
        going = false;
        break;
      default:
        break;
    }
  }
  w.close();
  return {std::move(w.html), w.truncated};
}

Result<EpubChapter> render_epub_chapter(std::string_view path, std::uint64_t index) {
  kinds::CheckedFile file = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Epub}));
  auto book = kinds::epub_open_book(std::move(file));
  if (!book) return fail(std::string(epub_error_text(book.error())));
  // Compared at 64 bits before the cast below, so a huge index cannot shrink into a valid one.
  if (index >= book->chapters.size()) return fail(std::string(kOpenFormatRefusedText));
  const std::string& chapter = book->chapters[static_cast<std::size_t>(index)];
  auto bytes = book->archive.read_named(chapter, kChapterBytes);
  if (!bytes)
    return fail(std::string(bytes.error() == package::EntryFailure::TooLarge
                                ? kEpubLimitText
                                : kOpenFormatRefusedText));
  const std::string text = xml::decode_xml_bytes(*bytes);
  return render_chapter_text(text, *book, chapter);
}

}  // namespace tw::epub
