/*
 * Turns DrawingML colour elements and the theme part into ARGB integers. `read_theme_colors` fills
 * the slot map that `resolve_scheme_color` searches, so the theme has to be read before a scheme
 * colour can be resolved against it. `parse_color` picks a base colour by the element's name and
 * then passes it through `apply_modifier` once for each child, in document order. The functions
 * keep no state: what they need comes in as arguments.
 */
#include "core/office/drawing/colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tw::office {

namespace {

// Fills the slots a theme leaves out or gives in a form that cannot be read; a slot read from the
// theme is never overwritten by these.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 12> kDefaultSlots = {{
    {"dk1", 0xFF000000},
    {"lt1", 0xFFFFFFFF},
    {"dk2", 0xFF44546A},
    {"lt2", 0xFFE7E6E6},
    {"accent1", 0xFF4472C4},
    {"accent2", 0xFFED7D31},
    {"accent3", 0xFFA5A5A5},
    {"accent4", 0xFFFFC000},
    {"accent5", 0xFF5B9BD5},
    {"accent6", 0xFF70AD47},
    {"hlink", 0xFF0563C1},
    {"folHlink", 0xFF954F72},
}};

// Names match exactly, case included: "darkRed" is found, "Red" is not and ends up black. The size
// must match the entries, since a larger one would add empty names that match an empty `val`.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 26> kPresets = {{
    {"red", 0xFFFF0000},       {"blue", 0xFF0000FF},        {"gray", 0xFF808080},
    {"grey", 0xFF808080},      {"navy", 0xFF000080},        {"cyan", 0xFF00FFFF},
    {"lime", 0xFF00FF00},      {"teal", 0xFF008080},        {"pink", 0xFFFFC0CB},
    {"gold", 0xFFFFD700},      {"white", 0xFFFFFFFF},       {"green", 0xFF008000},
    {"olive", 0xFF808000},     {"brown", 0xFFA52A2A},       {"yellow", 0xFFFFFF00},
    {"orange", 0xFFFFA500},    {"purple", 0xFF800080},      {"silver", 0xFFC0C0C0},
    {"maroon", 0xFF800000},    {"magenta", 0xFFFF00FF},     {"darkRed", 0xFF8B0000},
    {"darkGray", 0xFFA9A9A9},  {"darkBlue", 0xFF00008B},    {"lightGray", 0xFFD3D3D3},
    {"darkGreen", 0xFF006400}, {"transparent", 0x00000000},
}};

constexpr std::uint32_t kBlack = 0xFF000000;

// The first attribute with the key wins. A missing attribute stays distinct from an empty one,
// which `font_typeface` relies on. The view points into the attribute's data and must not outlive
// it.
std::optional<std::string_view> attr_view(const xml::XmlNode& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

std::int64_t int_attr(const xml::XmlNode& node, std::string_view key) {
  return xml::xml_attr_i64(node.attributes, key, 0);
}

// The clamp comes before the cast because converting a double outside the byte's range is
// undefined. Half gives 127.5 and so 127 (0x7F), not 128.
std::uint8_t byte_of(double fraction) {
  return static_cast<std::uint8_t>(std::trunc(std::clamp(fraction * 255.0, 0.0, 255.0)));
}

double linear_of(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The inverse of `linear_of`, ending in a byte. Linear 0.5 becomes about 0.735, times 255 is
// 187.5, so the result is 187 (0xBB).
std::uint8_t srgb_byte(double linear) {
  const double v = linear <= 0.0031308 ? 12.92 * linear
                                       : 1.055 * std::pow(std::max(linear, 0.0), 1 / 2.4) - 0.055;
  return byte_of(v);
}

// Each byte is widened before its shift; a plain `uint8_t` would be promoted to a signed int,
// which cannot hold 0xFF shifted by 24.
std::uint32_t argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}

// A readable `lastClr` wins over `val`. A malformed one is passed over, and then "window" is white
// and every other name, or none, is black.
std::uint32_t system_color(const xml::XmlNode& node) {
  if (const auto last = attr_view(node, "lastClr"))
    if (const auto c = hex_color(*last)) return *c;
  if (attr_view(node, "val") == std::optional<std::string_view>("window")) return 0xFFFFFFFF;
  return kBlack;
}

// Hue in degrees, saturation and luminance from 0 to 1. `gray` says that the hue means nothing
// because all three channels are equal.
struct Hsl {
  double h = 0, s = 0, l = 0;
  bool gray = true;
};

// For 4472C4 the largest channel is blue (0.769) and the smallest red (0.267), which gives a
// luminance of 0.518, a saturation of 0.520 and a hue of about 218 degrees.
Hsl hsl_of(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  Hsl out;
  out.l = (mx + mn) / 2;
  // Equal channels must leave here, as the divisions below would otherwise be by zero.
  if (mx == mn) return out;
  out.gray = false;
  const double d = mx - mn;
  out.s = out.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // The exact comparison works because `mx` is a copy of one of the three. The 6 keeps hues just
  // below red positive: FF0080 gives about 330 degrees, not -30.
  if (mx == r)
    out.h = 60 * ((g - b) / d + (g < b ? 6 : 0));
  else if (mx == g)
    out.h = 60 * ((b - r) / d + 2);
  else
    out.h = 60 * ((r - g) / d + 4);
  return out;
}

// Applies one modifier to a finished byte colour. Each step truncates again, so the order of the
// modifiers matters and chains cannot be merged without changing results.
std::uint32_t apply_modifier(std::uint32_t color, const xml::XmlNode& m) {
  std::uint8_t A = color >> 24, R = (color >> 16) & 0xFF, G = (color >> 8) & 0xFF, B = color & 0xFF;
  const double f = static_cast<double>(int_attr(m, "val")) / 100000.0;
  const std::string_view name = m.name;
  // Both work on linear light, tint towards white and shade towards black. 808080 with a tint of
  // 50000: 0.216 * 0.5 + 0.5 = 0.608, which is 204 (0xCC) back in sRGB.
  if (name == "tint" || name == "shade") {
    const bool tint = name == "tint";
    const auto one = [&](std::uint8_t c) {
      const double lin = linear_of(c / 255.0);
      return srgb_byte(tint ? lin * f + (1 - f) : lin * f);
    };
    return argb(A, one(R), one(G), one(B));
  }
  if (name == "inv") return argb(A, 255 - R, 255 - G, 255 - B);
  // The weights add up to 1, so no upper clamp is needed. Pure red gives 0.299 * 255 = 76.2, so 76
  // (0x4C).
  if (name == "gray") {
    const auto v =
        static_cast<std::uint8_t>(std::trunc(std::max(0.0, 0.299 * R + 0.587 * G + 0.114 * B)));
    return argb(A, v, v, v);
  }
  if (name == "comp") {
    const Hsl hsl = hsl_of(R, G, B);
    const std::uint32_t rgb = hsl.gray ? hsl_to_rgb(180, 0, hsl.l)
                                       : hsl_to_rgb(std::fmod(hsl.h + 180, 360), hsl.s, hsl.l);
    // `hsl_to_rgb` returns an opaque colour; its alpha is masked off and the original one put
    // back.
    return (std::uint32_t(A) << 24) | (rgb & 0xFFFFFF);
  }
  // These set the sRGB byte directly, without the linear step scrgbClr takes: 50000 is 127 here
  // but 187 there.
  if (name == "red") return argb(A, byte_of(f), G, B);
  if (name == "green") return argb(A, R, byte_of(f), B);
  if (name == "blue") return argb(A, R, G, byte_of(f));
  // `alpha` replaces the value, `alphaMod` scales the present one and `alphaOff` adds to it, so
  // -100000 takes an opaque colour to 0.
  if (name == "alpha") return argb(byte_of(f), R, G, B);
  if (name == "alphaMod")
    return argb(static_cast<std::uint8_t>(std::trunc(std::clamp(A * f, 0.0, 255.0))), R, G, B);
  if (name == "alphaOff")
    return argb(static_cast<std::uint8_t>(std::trunc(std::clamp(A + f * 255, 0.0, 255.0))), R, G,
                B);
  const bool hsl_mod = name == "lumMod" || name == "lumOff" || name == "satMod" ||
                       name == "satOff" || name == "hueMod" || name == "hueOff";
  // Unknown modifiers must leave before the HSL round trip, which can itself change a byte: 00FFFF
  // would come back as 00FEFF.
  if (!hsl_mod) return color;
  Hsl hsl = hsl_of(R, G, B);
  if (name == "lumMod") hsl.l *= f;
  if (name == "lumOff") hsl.l += f;
  if (name == "satMod") hsl.s *= f;
  if (name == "satOff") hsl.s += f;
  if (name == "hueMod") hsl.h *= f;
  // A hue offset is in 60000ths of a degree, so `f` does not fit: 7200000 is 120 degrees.
  if (name == "hueOff") hsl.h += static_cast<double>(int_attr(m, "val")) / 60000.0;
  // The second `fmod` handles negative hues: -30 becomes 330. `hsl_to_rgb` needs this, as it wraps
  // by one turn at most.
  const double hue = std::fmod(std::fmod(hsl.h, 360) + 360, 360);
  const std::uint32_t rgb =
      hsl_to_rgb(hue, std::clamp(hsl.s, 0.0, 1.0), std::clamp(hsl.l, 0.0, 1.0));
  return (std::uint32_t(A) << 24) | (rgb & 0xFFFFFF);
}

}  // namespace

std::optional<std::uint32_t> hex_color(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  return hex_digits_color(text);
}

std::optional<std::uint32_t> hex_digits_color(std::string_view digits) {
  if (digits.size() > 7) return std::nullopt;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  // Fewer than six digits fill the low end: "+F8000" gives 0xFF0F8000.
  return 0xFF000000u | value;
}

std::optional<std::string> font_typeface(const xml::XmlNode& font_scheme, std::string_view slot,
                                         std::string_view script) {
  const xml::XmlNode* s = xml::xml_find_child(font_scheme.children, slot);
  if (!s) return std::nullopt;
  const xml::XmlNode* c = xml::xml_find_child(s->children, script);
  if (!c) return std::nullopt;
  if (const auto face = attr_view(*c, "typeface")) return std::string(*face);
  return std::nullopt;
}

OfficeTheme read_theme_colors(std::shared_ptr<const xml::XmlTree> tree) {
  OfficeTheme theme;
  if (tree) {
    const xml::XmlNode* elements = xml::xml_find_child(tree->root().children, "themeElements");
    if (elements && !elements->children.empty()) {
      if (const xml::XmlNode* scheme = xml::xml_find_child(elements->children, "clrScheme")) {
        for (const xml::XmlNode& slot : scheme->children) {
          // `front` needs at least one child. Only that first child is read, and its own modifiers
          // are not applied.
          if (slot.children.empty()) continue;
          const xml::XmlNode& c = slot.children.front();
          std::optional<std::uint32_t> color;
          if (c.name == "srgbClr") {
            if (const auto val = attr_view(c, "val")) color = hex_color(*val);
          } else if (c.name == "sysClr") {
            color = system_color(c);
          }
          // An unreadable colour leaves the slot unset, so that the defaults below can fill it.
          if (color) theme.colors[std::string(slot.name)] = *color;
        }
      }
      if (const xml::XmlNode* fonts = xml::xml_find_child(elements->children, "fontScheme")) {
        // A `typeface` that is present but empty still replaces the default name.
        if (auto f = font_typeface(*fonts, "majorFont", "latin")) theme.major_latin = *f;
        if (auto f = font_typeface(*fonts, "minorFont", "latin")) theme.minor_latin = *f;
        theme.major_east_asian = font_typeface(*fonts, "majorFont", "ea").value_or("");
        theme.minor_east_asian = font_typeface(*fonts, "minorFont", "ea").value_or("");
      }
    }
  }
  for (const auto& [slot, color] : kDefaultSlots)
    if (!theme.colors.contains(slot)) theme.colors.emplace(std::string(slot), color);
  // Moved only after the last read through `tree`, which is null from here on.
  theme.tree = std::move(tree);
  return theme;
}

// "phClr" is tested before the map, so no map entry can redefine it. Then the mapped name is tried
// and, if the theme lacks that slot, the name itself.
std::uint32_t resolve_scheme_color(const ColorContext& context,
                                   std::optional<std::string_view> name,
                                   std::optional<std::uint32_t> placeholder) {
  if (!name) return kBlack;
  if (*name == "phClr") return placeholder.value_or(kBlack);
  std::string_view mapped = *name;
  if (const auto it = context.color_map.find(*name); it != context.color_map.end())
    mapped = it->second;
  if (const auto it = context.theme.colors.find(mapped); it != context.theme.colors.end())
    return it->second;
  if (const auto it = context.theme.colors.find(*name); it != context.theme.colors.end())
    return it->second;
  return kBlack;
}

std::optional<std::uint32_t> parse_color(const ColorContext& context, const xml::XmlNode& color,
                                         std::optional<std::uint32_t> placeholder) {
  const std::string_view name = color.name;
  std::uint32_t base;
  // Only an unreadable srgbClr gives none; the other known forms always yield some base colour.
  if (name == "srgbClr") {
    const auto val = attr_view(color, "val");
    const auto hex = val ? hex_color(*val) : std::nullopt;
    if (!hex) return std::nullopt;
    base = *hex;
  } else if (name == "prstClr") {
    base = kBlack;
    if (const auto val = attr_view(color, "val"))
      for (const auto& [preset, c] : kPresets)
        if (preset == *val) base = c;
  } else if (name == "scrgbClr") {
    const auto one = [&](std::string_view key) {
      return srgb_byte(static_cast<double>(int_attr(color, key)) / 100000.0);
    };
    base = argb(255, one("r"), one("g"), one("b"));
  } else if (name == "schemeClr") {
    base = resolve_scheme_color(context, attr_view(color, "val"), placeholder);
  } else if (name == "sysClr") {
    base = system_color(color);
  } else if (name == "hslClr") {
    base = hsl_to_rgb(static_cast<double>(int_attr(color, "hue")) / 60000.0,
                      static_cast<double>(int_attr(color, "sat")) / 100000.0,
                      static_cast<double>(int_attr(color, "lum")) / 100000.0);
  } else {
    return std::nullopt;
  }
  // Each child works on the result of the one before: black with lumMod 60000 and lumOff 40000
  // goes from luminance 0 to 0 to 0.4, so 666666.
  for (const xml::XmlNode& m : color.children) base = apply_modifier(base, m);
  return base;
}

// `q` is the highest and `p` the lowest channel level; each channel reads the same curve a third
// of a turn apart. For 240, 1, 0.25, `q` is 0.5 and `p` is 0, giving 00007F.
std::uint32_t hsl_to_rgb(double h, double s, double l) {
  if (s == 0) {
    const std::uint8_t v = byte_of(l);
    return argb(255, v, v, v);
  }
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  const double hp = h / 360;
  const auto channel = [&](double t) {
    // One step of wrapping is enough only for a hue from 0 to 360.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    double v;
    if (t < 1.0 / 6)
      v = p + (q - p) * 6 * t;
    else if (t < 1.0 / 2)
      v = q;
    else if (t < 2.0 / 3)
      v = p + (q - p) * (2.0 / 3 - t) * 6;
    else
      v = p;
    return byte_of(v);
  };
  return argb(255, channel(hp + 1.0 / 3), channel(hp), channel(hp - 1.0 / 3));
}

}  // namespace tw::office
