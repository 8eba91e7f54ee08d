#include "core/office/screen/screen.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/utf8.h"
#include "core/office/package/package.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::office {

namespace {

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Folders whose parts are active or reach outside: controls, embedded objects, query tables,
// external workbook links, add-ins.
bool refused_segment(std::string_view key) {
  for (std::size_t at = 0;;) {
    const auto slash = key.find('/', at);
    const std::string_view seg = key.substr(at, slash == key.npos ? key.npos : slash - at);
    if (seg == "activex" || seg == "embeddings" || seg == "querytables" || seg == "externallinks" ||
        seg == "webextensions")
      return true;
    if (slash == key.npos) return false;
    at = slash + 1;
  }
}

// word/, xl/ or ppt/ printerSettings/printerSettings<digits>.bin, in any letter case.
bool printer_settings_name(std::string_view key) {
  for (std::string_view folder : {"word/", "xl/", "ppt/"}) {
    std::string prefix = std::string(folder) + "printersettings/printersettings";
    if (!key.starts_with(prefix) || !key.ends_with(".bin")) continue;
    const std::string_view digits = key.substr(prefix.size(), key.size() - prefix.size() - 4);
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

bool xml_typed(std::string_view content_type) {
  const std::string type = ascii_lowered(content_type.substr(0, content_type.find(';')));
  return type.ends_with("+xml") || type == "application/xml" || type == "text/xml";
}

// Formula text that calls outside services or reaches past the workbook: table and external
// references, DDE links and the functions that fetch, register or call code.
bool formula_refused(std::string_view raw) {
  const std::string text = ascii_upper(utf8_lossy(raw));
  if (text.find_first_of("[|") != std::string::npos) return true;
  for (std::string_view word : {"WEBSERVICE", "RTD(", "HYPERLINK", "CALL(", "REGISTER"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

bool refused_element(std::string_view local) {
  return local == "object" || local == "instrText" || local == "fldSimple" ||
         local == "connection" || local == "externalData" || local == "altChunk";
}

bool relationship_refused(const xml::Event& tag) {
  const auto has = [&](std::string_view name) {
    return std::any_of(tag.attributes.begin(), tag.attributes.end(),
                       [&](const xml::Attribute& a) { return a.name == name; });
  };
  if (has("TargetMode")) {
    // A mode that cannot be read is no proof of an internal target.
    const auto mode = xml::xml_attr_string(tag, "TargetMode");
    if (!mode || target_mode_not_internal(*mode)) return true;
  }
  const auto target = xml::xml_attr_string(tag, "Target");
  return !target || target_looks_external(*target);
}

// What [Content_Types].xml declares: content types by extension and by part name, both keyed
// in lower case (the package rules compare them without letter case).
struct ContentTypes {
  std::unordered_map<std::string, std::string> defaults;
  std::unordered_map<std::string, std::string> overrides;

  bool xml_part(std::string_view name) const {
    if (auto it = overrides.find(ascii_lowered("/" + std::string(name))); it != overrides.end())
      return xml_typed(it->second);
    const auto slash = name.rfind('/');
    const std::string_view file = slash == name.npos ? name : name.substr(slash + 1);
    const auto dot = file.rfind('.');
    if (dot == file.npos) return false;
    const auto it = defaults.find(ascii_lowered(file.substr(dot + 1)));
    return it != defaults.end() && xml_typed(it->second);
  }
};

void note_content_type(const xml::Event& tag, ContentTypes& types) {
  const std::string_view local = xml::local_name(tag.name);
  const auto type = xml::xml_attr_string(tag, "ContentType");
  if (!type) return;
  if (local == "Default") {
    if (auto ext = xml::xml_attr_string(tag, "Extension"))
      types.defaults[ascii_lowered(*ext)] = *type;
  } else if (local == "Override") {
    if (auto part = xml::xml_attr_string(tag, "PartName"))
      types.overrides.emplace(ascii_lowered(*part), *type);
  }
}

// One XML part against the rules; `types` collects the content types when it is given.
Screening scan_part(std::string_view bytes, ContentTypes* types) {
  xml::Reader reader(bytes);
  bool formula = false;
  std::string formula_text;
  const auto formula_ends = [&] {
    const bool refused = formula_refused(formula_text);
    formula_text.clear();
    return refused;
  };
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    switch (e.kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        const std::string_view local = xml::local_name(e.name);
        // An empty f (a shared formula's follower) turns the flag on too; it stays on until
        // the next end tag f, so the values between are read as formula text.
        if (local == "f")
          formula = true;
        else if (refused_element(local))
          return Screening::Refuse;
        else if (local == "Relationship" && relationship_refused(e))
          return Screening::Refuse;
        if (types) note_content_type(e, *types);
        break;
      }
      case xml::EventKind::EndTag:
        if (xml::local_name(e.name) == "f") {
          formula = false;
          if (formula_ends()) return Screening::Refuse;
        }
        break;
      case xml::EventKind::Text:
        // Tested whole at its end: a comment inside a formula must not split a name.
        if (formula) formula_text.append(e.text);
        break;
      case xml::EventKind::CData:
      case xml::EventKind::EntityRef:
      case xml::EventKind::CharRef:
        if (formula) return Screening::Refuse;
        break;
      case xml::EventKind::Pi:
      case xml::EventKind::Doctype:
        return Screening::Refuse;
      case xml::EventKind::End:
        return formula && formula_ends() ? Screening::Refuse : Screening::Pass;
      default:
        break;
    }
  }
  return Screening::Refuse;  // malformed
}

struct Budgeted {
  const package::ZipPackage& archive;
  std::uint64_t budget = kScreenBudgetBytes;

  std::optional<std::string> read(std::string_view name) {
    auto bytes = archive.read_budgeted(name, kScreenPartBytes, budget);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
};

}  // namespace

bool target_mode_not_internal(std::string_view mode) { return mode != "Internal"; }

bool target_looks_external(std::string_view target) {
  return target.find_first_of("%:\\") != target.npos || target.starts_with("//");
}

Screening screen_office_package(const package::ZipPackage& archive) {
  std::unordered_set<std::string> seen;
  // Parts to read (the names as decoded, in directory order), printer settings, and the other
  // parts, which are read only when the content types declare them XML.
  std::vector<std::string> xml_parts, printer_settings, others;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto name = archive.entry_name(i);
    if (!name) return Screening::Refuse;
    if (name->ends_with('/')) continue;
    std::string key = ascii_lowered(*name);
    if (!seen.insert(key).second) return Screening::Refuse;
    if (name->find_first_of("%:\\") != std::string::npos) return Screening::Refuse;
    const auto resolved = resolve_part_target("", *name);
    if (!resolved || *resolved != *name) return Screening::Refuse;
    if (refused_segment(key)) return Screening::Refuse;
    if (key.ends_with(".xml") || key.ends_with(".rels") || key.ends_with(".vml")) {
      xml_parts.push_back(*name);
    } else if (key.ends_with(".bin")) {
      if (!printer_settings_name(key)) return Screening::Refuse;
      printer_settings.push_back(*name);
    } else {
      others.push_back(*name);
    }
  }

  for (const std::string& name : printer_settings) {
    const auto index = archive.find_exact(name);
    if (!index) return Screening::Refuse;
    const auto size = archive.declared_size(*index);
    if (!size || *size > kScreenPrinterSettingsBytes) return Screening::Refuse;
  }

  Budgeted reader{archive};
  // The content types first: they say which other parts are XML and must be read as well.
  ContentTypes types;
  const auto types_at = std::find(xml_parts.begin(), xml_parts.end(), kContentTypesPart);
  if (types_at != xml_parts.end()) {
    const auto bytes = reader.read(*types_at);
    if (!bytes || scan_part(*bytes, &types) == Screening::Refuse) return Screening::Refuse;
    xml_parts.erase(types_at);
  }
  for (const std::string& name : others)
    if (types.xml_part(name)) xml_parts.push_back(name);

  for (const std::string& name : xml_parts) {
    const auto bytes = reader.read(name);
    if (!bytes || scan_part(*bytes, nullptr) == Screening::Refuse) return Screening::Refuse;
  }
  return Screening::Pass;
}

}  // namespace tw::office
