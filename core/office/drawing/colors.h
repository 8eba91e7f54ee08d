#pragma once
// The theme of an Office package (its colour slots and heading and body fonts) and every
// DrawingML colour form with its modifiers, resolved to one ARGB colour (alpha in the top byte).
// All arithmetic is in doubles, and each channel that results is truncated to a byte, never
// rounded, so the colours match what the documents' own applications draw.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/xml/tree.h"

namespace tw::office {

struct OfficeTheme {
  std::string major_latin = "Calibri Light";
  std::string minor_latin = "Calibri";
  std::string major_east_asian;
  std::string minor_east_asian;
  // Slot name to colour; after `read_theme_colors` at least the twelve standard slots.
  std::map<std::string, std::uint32_t, std::less<>> colors;
  // The theme part, kept for later lookups in it (its format scheme); null without one.
  std::shared_ptr<const xml::XmlTree> tree;
};

// What a colour is resolved against: the theme, and a map from scheme names (bg1, tx1 ...) to
// theme slots; with an empty map names are looked up in the theme directly.
struct ColorContext {
  const OfficeTheme& theme;
  const std::map<std::string, std::string, std::less<>>& color_map;
};

// The theme of a package; the defaults without a tree (or for what the tree lacks).
OfficeTheme read_theme_colors(std::shared_ptr<const xml::XmlTree> tree);

// The typeface of `script` ("latin", "ea") in `slot` ("majorFont", "minorFont") of a font
// scheme element; only the first element of each name is looked at.
std::optional<std::string> font_typeface(const xml::XmlNode& font_scheme, std::string_view slot,
                                         std::string_view script);

// A colour element (srgbClr, prstClr, scrgbClr, schemeClr, sysClr, hslClr) with its modifier
// children applied; none for an element that is no colour (or an srgbClr without a valid value).
// `placeholder` is what phClr stands for.
std::optional<std::uint32_t> parse_color(const ColorContext& context, const xml::XmlNode& color,
                                         std::optional<std::uint32_t> placeholder);

// A scheme colour name through the map to the theme; black for no name or an unknown one.
std::uint32_t resolve_scheme_color(const ColorContext& context,
                                   std::optional<std::string_view> name,
                                   std::optional<std::uint32_t> placeholder);

// Hue in degrees, saturation and luminance 0 to 1; opaque.
std::uint32_t hsl_to_rgb(double hue, double saturation, double luminance);

// A six-digit hexadecimal colour as opaque ARGB (one leading "+" allowed, as an integer parse
// takes it); none for anything else.
std::optional<std::uint32_t> hex_color(std::string_view text);
// The opaque ARGB of up to six hexadecimal digits after an optional leading "+", as an integer
// parse takes them; none for no digits or anything else. `hex_color` is this for six characters.
std::optional<std::uint32_t> hex_digits_color(std::string_view digits);

}  // namespace tw::office
