#include "core/office/edit/xml/names.h"

#include "core/xml/text.h"

namespace tw::office::edit {

namespace {

std::string_view after_first_colon(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::optional<CellPos> parse_cell_ref(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  if (letters < 1 || letters > 3) return std::nullopt;
  std::uint32_t col = 0;
  for (std::size_t i = 0; i < letters; ++i) col = col * 26 + std::uint32_t(text[i] - 'A' + 1);
  if (col > kMaxColumn) return std::nullopt;
  std::string_view digits = text.substr(letters);
  // A leading zero is refused where the number starts right after the letters; after a '+' it
  // is read as part of the number ("A+01" is row 1).
  if (digits.starts_with('0')) return std::nullopt;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + std::uint64_t(c - '0');
    // Past the last row already: more digits only make it larger (and cannot overflow).
    if (row > kMaxRow) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return CellPos{std::uint32_t(row), col};
}

std::string xml_local_name(const xml::Event& tag) {
  return std::string(after_first_colon(tag.name));
}

std::optional<std::string> xml_attr_local(const xml::Event& tag, std::string_view name) {
  // The reader refuses a tag that repeats an attribute, so every attribute here is seen once.
  for (const auto& a : tag.attributes)
    if (after_first_colon(a.name) == name) return xml::attribute_value(a.value);
  return std::nullopt;
}

}  // namespace tw::office::edit
