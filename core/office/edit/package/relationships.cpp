/*
 * Locates the relationships part that belongs to a package part, reads it and turns internal
 * targets into part names. part_relationships derives the name, walks the XML and hands start and
 * empty tags to read_relationship_entry, which fills the map. Internal targets go through
 * resolve_rel_target, which cuts, decodes and splits them, and then normalize_part_path, which
 * joins the segments. No state is kept between calls.
 */
#include "core/office/edit/package/relationships.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/office/edit/xml/names.h"

namespace tw::office::edit {

namespace {

// The pieces are views into `text`, whose characters must outlive `out`. Empty pieces are kept:
// "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
void split_segments(std::string_view text, std::vector<std::string_view>& out) {
  for (std::size_t at = 0;;) {
    const std::size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(at));
      return;
    }
    out.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // An escape needs two hex digits after the '%', so "100%" and "a%zz" stay as written, while
    // "%20" becomes 2 * 16 + 0 = 32, a space.
    if (text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 &&
        hex_value(text[at + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      out += text[at];
    }
  }
  // Done once all bytes are out, since one character may span several escapes, as in "%e4%b8%ad".
  return utf8_lossy(out);
}

}  // namespace

std::string rels_part_name(std::string_view part_name) {
  if (part_name.empty()) return "_rels/.rels";
  const std::size_t slash = part_name.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part_name);
  return fmt::format("{}/_rels/{}.rels", part_name.substr(0, slash), part_name.substr(slash + 1));
}

PartRelationships part_relationships(const EditPackage& package, std::string_view part_name) {
  PartRelationships rels;
  const auto bytes = package_part(package, rels_part_name(part_name));
  if (!bytes) return rels;
  xml::Reader reader(*bytes);
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) break;
    if (e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag)
      read_relationship_entry(part_name, rels, e);
  }
  return rels;
}

void read_relationship_entry(std::string_view source_part, PartRelationships& rels,
                             const xml::Event& element) {
  if (xml_local_name(element) != "Relationship") return;
  PartRelationship rel;
  const std::string type = xml_attr_local(element, "Type").value_or(std::string());
  const std::size_t slash = type.rfind('/');
  rel.type = slash == std::string::npos ? type : type.substr(slash + 1);
  const std::string target = xml_attr_local(element, "Target").value_or(std::string());
  if (const auto mode = xml_attr_local(element, "TargetMode"))
    rel.external = ascii_iequal(*mode, "External");
  // An external target skips resolving, which would drop its fragment and collapse the "//" after
  // a URL scheme.
  rel.target = rel.external ? target : resolve_rel_target(source_part, target);
  rels.insert_or_assign(xml_attr_local(element, "Id").value_or(std::string()), std::move(rel));
}

std::string resolve_rel_target(std::string_view source_part, std::string_view target) {
  // Cut before decoding, so an escaped "%23" ends up in the name as '#' instead of starting a
  // fragment.
  target = target.substr(0, target.find('#'));
  const std::string decoded = percent_decoded(target);
  // The segments point into `decoded` and `source_part`, which both live until the joined copy is
  // returned.
  std::vector<std::string_view> segments;
  std::string_view path = decoded;
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  } else {
    const std::size_t slash = source_part.rfind('/');
    if (slash != std::string_view::npos) split_segments(source_part.substr(0, slash), segments);
  }
  split_segments(path, segments);
  return normalize_part_path(segments);
}

std::string normalize_part_path(const std::vector<std::string_view>& segments) {
  std::vector<std::string_view> kept;
  for (std::string_view s : segments) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // With nothing kept, ".." is dropped: "..", "a", "b", "..", "c" gives "a/c".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(s);
  }
  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace tw::office::edit
