/*
 * Opens an EPUB from a checked file and gathers what a viewer needs to show it. epub_open_book
 * runs the steps in order: open the archive, check the encryption list, find the package document
 * through the container file, parse it, then turn its spine into chapter names and pick the nav
 * and NCX documents. A failure in the steps up to the chapter list ends the opening with an
 * EpubFailure, while a missing nav or NCX just leaves that field empty. Manifest hrefs become
 * package paths during parsing but are matched to archive entries only afterwards, so a listed
 * file that is absent is skipped rather than fatal.
 */
#include "core/kinds/epub_book.h"

#include <algorithm>

#include "core/fs/positioned.h"
#include "core/kinds/epub_text.h"
#include "core/xml/xml.h"

namespace tw::kinds {

namespace {

// Both identifiers stand for schemes that scramble embedded fonts and leave the text readable.
// They are compared whole, as plain strings.
constexpr std::string_view kFontObfuscation = "http://www.idpf.org/2008/embedding";
constexpr std::string_view kAdobeFontMangling = "http://ns.adobe.com/pdf/enc#RC";

std::unexpected<EpubFailure> failed(EpubFailure f) { return std::unexpected(f); }

// Everything but TooLarge becomes Refused, a missing entry included, so a caller for which absence
// is acceptable has to test for NoEntry first, as check_encryption does.
EpubFailure failure_of(package::EntryFailure f) {
  return f == package::EntryFailure::TooLarge ? EpubFailure::Limit : EpubFailure::Refused;
}

bool is_start(const xml::Event& e) {
  return e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag;
}

// White space collapsed: split at runs of it, joined by single spaces.
std::string collapse(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t first = text.find_first_not_of(" \t\r\n\f", at);
    if (first == std::string_view::npos) break;
    // The last word has no white space after it, so the search gives npos and min turns that into
    // the end of the text. " A \n B" becomes "A B".
    const std::size_t last = std::min(text.find_first_of(" \t\r\n\f", first), text.size());
    if (!out.empty()) out += ' ';
    out.append(text.substr(first, last - first));
    at = last;
  }
  return out;
}

std::expected<void, EpubFailure> check_encryption(const package::ZipPackage& archive) {
  auto bytes = archive.read_named("META-INF/encryption.xml", kProbeEntryBytes);
  if (!bytes) {
    // A book without this entry declares no encryption, which is the ordinary case and passes.
    if (bytes.error() == package::EntryFailure::NoEntry) return {};
    return failed(failure_of(bytes.error()));
  }
  const std::string text = xml::decode_xml_bytes(*bytes);
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e) return failed(EpubFailure::Refused);
    if (e->kind == xml::EventKind::End) return {};
    if (!is_start(*e) || xml::local_name(e->name) != "EncryptionMethod") continue;
    const auto algorithm = xml::xml_attr_local(*e, "Algorithm");
    // One method outside the two font schemes is enough to report Drm, and so is a method with no
    // Algorithm, since nothing then shows that it concerns fonts.
    if (!algorithm || (*algorithm != kFontObfuscation && *algorithm != kAdobeFontMangling))
      return failed(EpubFailure::Drm);
  }
}

}  // namespace

std::expected<PackageDocument, EpubFailure> read_package_document(std::string_view text,
                                                                  std::string_view opf_name) {
  PackageDocument doc;
  xml::Reader reader(text);
  bool package_seen = false;
  // Points at the field of `doc` being filled, and is null while no title, creator or language is
  // being read.
  std::string* collecting = nullptr;
  std::string collected;
  std::size_t position = 0;
  for (;;) {
    auto e = reader.next();
    if (!e) return failed(EpubFailure::Refused);
    if (e->kind == xml::EventKind::End) break;
    // The reader hands over plain text, entity references and character references as separate
    // events, so "Tom &amp; Ann" arrives in pieces. They are joined raw and collapsed once at the
    // closing tag, which keeps the spaces at the seams.
    if (collecting) {
      if (e->kind == xml::EventKind::Text) collected += e->text;
      if (e->kind == xml::EventKind::EntityRef) collected += xml::decode_entity(e->name);
      if (e->kind == xml::EventKind::CharRef)
        collected += xml::decode_entity("#" + std::string(e->text));
      if (e->kind == xml::EventKind::EndTag || e->kind == xml::EventKind::EmptyTag) {
        *collecting = collapse(collected);
        collecting = nullptr;
      }
    }
    if (!is_start(*e)) continue;
    const std::string_view local = xml::local_name(e->name);
    if (!package_seen) {
      // The check uses the local name, so a prefixed package element is accepted too.
      if (local != "package") return failed(EpubFailure::Refused);
      package_seen = true;
      continue;
    }
    if (local == "item") {
      const auto id = xml::xml_attr_local(*e, "id"), href = xml::xml_attr_local(*e, "href");
      if (!id || !href) continue;
      auto resolved = resolve_package_href(opf_name, *href);
      // An item whose href leaves the package gets no manifest entry, so a spine reference to it
      // later finds nothing and is passed over.
      if (!resolved) continue;
      ManifestItem item;
      item.href = std::move(resolved->path);
      item.media_type = xml::xml_attr_local(*e, "media-type").value_or("");
      const std::string properties = xml::xml_attr_local(*e, "properties").value_or("");
      // The padding makes the search match whole words: "scripted nav" contains " nav ", but
      // "navigation" does not.
      const std::string spaced = " " + collapse(properties) + " ";
      item.nav = spaced.find(" nav ") != std::string::npos;
      item.position = position++;
      // A repeated id replaces the earlier item, along with its position.
      doc.manifest[*id] = std::move(item);
    } else if (local == "itemref") {
      auto idref = xml::xml_attr_local(*e, "idref");
      if (!idref) continue;
      // Tested before the push, so 5000 references fit and the next one fails.
      if (doc.spine.size() == kMaxSpineItems) return failed(EpubFailure::Limit);
      doc.spine.push_back(std::move(*idref));
    } else if (local == "spine") {
      doc.toc = xml::xml_attr_local(*e, "toc");
      doc.rtl = xml::xml_attr_local(*e, "page-progression-direction") == "rtl";
    } else if (local == "title" || local == "creator" || local == "language") {
      std::string& field = local == "title"     ? doc.title
                           : local == "creator" ? doc.creator
                                                : doc.language;
      // The first value that is not blank wins: a second creator is ignored, but a title of
      // nothing but white space leaves the field empty for the next title to fill.
      if (field.empty() && e->kind == xml::EventKind::StartTag) {
        collecting = &field;
        collected.clear();
      }
    }
  }
  // Reached without a package when the text holds no element at all.
  if (!package_seen) return failed(EpubFailure::Refused);
  return doc;
}

std::optional<std::string> next_spine_document(std::size_t& at, const PackageDocument& doc,
                                               const package::ZipPackage& archive) {
  while (at < doc.spine.size()) {
    // `at` advances before the checks, so each `continue` moves on to the next reference and a
    // returned chapter is not found again by the following call.
    const auto it = doc.manifest.find(doc.spine[at++]);
    if (it == doc.manifest.end()) continue;
    const std::string_view type = it->second.media_type;
    // "application/xhtml+xml" and "image/svg+xml" both pass, "image/png" does not. An empty type
    // passes because the manifest may omit it.
    if (!type.empty() && type.find("html") == std::string_view::npos &&
        type.find("xml") == std::string_view::npos)
      continue;
    if (auto name = archive.resolve_name(it->second.href)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> manifest_href_lookup(const Manifest& manifest, std::string id) {
  const auto it = manifest.find(id);
  if (it == manifest.end()) return std::nullopt;
  return it->second.href;
}

std::optional<std::string> epub_ncx_href(const std::optional<std::string>& toc_href,
                                         const Manifest& manifest) {
  // A document named by the spine's toc is taken whatever its media type. The search below is the
  // fallback.
  if (toc_href) return toc_href;
  const ManifestItem* first = nullptr;
  // The map iterates in no fixed order, so the smallest position decides which of several NCX
  // items is first.
  for (const auto& [id, item] : manifest)
    if (item.media_type == "application/x-dtbncx+xml" && (!first || item.position < first->position))
      first = &item;
  if (!first) return std::nullopt;
  return first->href;
}

std::expected<std::string, EpubFailure> epub_package_name(const package::ZipPackage& archive) {
  auto container = archive.read_named("META-INF/container.xml", kProbeEntryBytes);
  if (!container) return failed(failure_of(container.error()));
  const std::string text = xml::decode_xml_bytes(*container);
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return failed(EpubFailure::Refused);
    if (!is_start(*e) || xml::local_name(e->name) != "rootfile") continue;
    const auto path = xml::xml_attr_local(*e, "full-path");
    if (!path) continue;
    // The path is percent-decoded before the lookup. A rootfile that names no entry is passed
    // over, and running out of them ends in Refused above.
    if (auto name = archive.resolve_name(percent_decode_lossy(*path))) return *name;
  }
}

std::expected<EpubBook, EpubFailure> epub_open_book(CheckedFile file) {
  const std::uint64_t size = file.size;
  auto archive =
      package::ZipPackage::open(std::shared_ptr<fs::RandomReader>(fs::direct_reader(
                                    fs::positioned_file_owned(std::move(file.file)), size)),
                                true);
  if (!archive) return failed(EpubFailure::Refused);
  // Done before the package document is read, so a protected book is reported as Drm instead of
  // failing later on content that cannot be parsed.
  if (auto ok = check_encryption(*archive); !ok) return failed(ok.error());
  const std::string opf_name = TW_TRY(epub_package_name(*archive));
  auto opf = archive->read_named(opf_name, kProbeEntryBytes);
  if (!opf) return failed(failure_of(opf.error()));
  const PackageDocument doc = TW_TRY(read_package_document(xml::decode_xml_bytes(*opf), opf_name));

  // The archive moves into the book here, so lookups from this point on must go through
  // book.archive.
  EpubBook book{std::move(*archive), doc.title, doc.creator, doc.language, {}, {}, {}, doc.rtl};
  std::size_t at = 0;
  while (auto chapter = next_spine_document(at, doc, book.archive))
    book.chapters.push_back(std::move(*chapter));
  // Keeps the promise that `chapters` is never empty.
  if (book.chapters.empty()) return failed(EpubFailure::Refused);
  std::vector<const ManifestItem*> navs;
  for (const auto& [id, item] : doc.manifest)
    if (item.nav) navs.push_back(&item);
  std::sort(navs.begin(), navs.end(),
            [](const ManifestItem* a, const ManifestItem* b) { return a->position < b->position; });
  // The first nav item in manifest order that names an entry is used; earlier ones that name none
  // are skipped.
  for (const ManifestItem* item : navs) {
    book.nav = book.archive.resolve_name(item->href);
    if (book.nav) break;
  }
  std::optional<std::string> toc_href;
  // A toc id absent from the manifest leaves toc_href empty, which sends epub_ncx_href to its
  // search by media type.
  if (doc.toc) toc_href = manifest_href_lookup(doc.manifest, *doc.toc);
  if (auto ncx = epub_ncx_href(toc_href, doc.manifest)) book.ncx = book.archive.resolve_name(*ncx);
  return book;
}

}  // namespace tw::kinds
