// List numbering: level definitions of numbering instances, the document's counters, and the
// label each numbered paragraph starts with.
#include <array>
#include <charconv>
#include <limits>

#include "base/utf8.h"
#include "core/office/fonts/fonts.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// Accepts one optional sign and then digits to the end of the text: "+7" gives 7 and "-3" gives
// -3, while "", "3a" and "+-3" give nothing. The sign is taken off by hand because from_chars
// rejects a leading plus, and a second sign is refused because from_chars would accept a minus
// there.
std::optional<std::int64_t> int_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return negative ? -v : v;
}

// A null node counts as a missing attribute, so callers can pass the result of child() straight
// in.
std::optional<std::int64_t> int_attr(const Node* node, std::string_view name) {
  return node ? int_of(attr(*node, name)) : std::nullopt;
}

std::string decimal(std::int64_t n) { return std::to_string(n); }

// Writes each nonzero digit followed by its unit, so 1005 becomes 一千零五. Callers must keep n within
// 1 to 9999: a fifth digit would index past kUnits, and a minus sign is not a digit.
std::string cjk_counting(std::int64_t n) {
  // 零 一 二 三 四 五 六 七 八 九, and the units 十 百 千.
  static constexpr std::array<std::string_view, 10> kDigits = {
      "\u96F6", "\u4E00", "\u4E8C", "\u4E09", "\u56DB",
      "\u4E94", "\u516D", "\u4E03", "\u516B", "\u4E5D"};
  static constexpr std::array<std::string_view, 4> kUnits = {"", "\u5341", "\u767E", "\u5343"};
  const std::string digits = std::to_string(n);
  std::string out;
  bool zero = false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[i] - '0';
    const std::size_t unit = digits.size() - 1 - i;
    if (d == 0) {
      zero = true;
      continue;
    }
    // A run of zeros yields a single 零, and just when a nonzero digit follows: 100 ends as 一百,
    // with the pending zero dropped.
    if (zero && !out.empty()) out += "\u96F6";
    zero = false;
    // A leading one is left out for two-digit numbers, so 12 is 十二 but 112 is 一百一十二.
    if (!(digits.size() == 2 && i == 0 && d == 1)) out += kDigits[d];
    out += kUnits[unit];
  }
  return out;
}

std::string format_number(std::string_view fmt, std::int64_t n) {
  if (fmt == "none") return "";
  if (fmt == "ordinal") {
    // The second modulo brings negative remainders into range, -1 becoming 99 and 9. The hundreds
    // remainder is tested first so that 11 to 13 and 112 take "th" while 22 takes "nd".
    const std::int64_t m100 = ((n % 100) + 100) % 100, m10 = ((n % 10) + 10) % 10;
    const char* suffix = (m100 >= 11 && m100 <= 13) ? "th"
                         : m10 == 1                 ? "st"
                         : m10 == 2                 ? "nd"
                         : m10 == 3                 ? "rd"
                                                    : "th";
    return decimal(n) + suffix;
  }
  if (fmt == "upperRoman") return auto_num_label("romanUcPlain", n);
  if (fmt == "lowerRoman") return auto_num_label("romanLcPlain", n);
  if (fmt == "upperLetter") return auto_num_label("alphaUcPlain", n);
  if (fmt == "lowerLetter") return auto_num_label("alphaLcPlain", n);
  if (fmt == "decimalZero") {
    std::string d = decimal(n);
    return n >= 0 && n < 10 ? "0" + d : d;
  }
  if (fmt == "decimalFullWidth" || fmt == "decimalFullWidth2") {
    std::string out;
    // The offset maps '0' (0x30) to the full-width zero at 0xFF10, and carries a minus sign to its
    // full-width form as well.
    for (char c : decimal(n)) utf8_append(out, static_cast<char32_t>(c) + 0xFEE0);
    return out;
  }
  if (fmt == "decimalEnclosedCircle" || fmt == "decimalEnclosedCircleChinese") {
    // The circled numbers 1 to 20 are consecutive code points from 0x2460, so larger values fall
    // back to plain digits.
    if (n >= 1 && n <= 20) {
      std::string out;
      utf8_append(out, static_cast<char32_t>(0x245F + n));
      return out;
    }
    return decimal(n);
  }
  if (fmt == "ideographTraditional") {
    // The ten heavenly stems 甲 乙 丙 丁 戊 己 庚 辛 壬 癸.
    static constexpr std::array<std::string_view, 10> kStems = {
        "\u7532", "\u4E59", "\u4E19", "\u4E01", "\u620A",
        "\u5DF1", "\u5E9A", "\u8F9B", "\u58EC", "\u7678"};
    if (n >= 1 && n <= 10) return std::string(kStems[n - 1]);
    if (n >= 11 && n <= 9999) return cjk_counting(n);
    return decimal(n);
  }
  if (fmt == "chineseCounting" || fmt == "chineseCountingThousand" || fmt == "taiwaneseCounting" ||
      fmt == "taiwaneseCountingThousand" || fmt == "japaneseCounting" || fmt == "koreanCounting" ||
      fmt == "ideographDigital")
    return n >= 1 && n <= 9999 ? cjk_counting(n) : decimal(n);
  return decimal(n);
}

std::string numbering_format(const Node& lvl) {
  const Node* f = child(lvl, "numFmt");
  return std::string(f ? attr_val(*f).value_or("decimal") : "decimal");
}

}  // namespace

const Node* word_find_num(const Node* numbering, std::int64_t num_id) {
  if (!numbering) return nullptr;
  for (const Node& c : numbering->children)
    if (c.name == "num" && int_attr(&c, "numId") == num_id) return &c;
  return nullptr;
}

// Finds the definition of one level for a numbering instance, following style links between
// abstract definitions. The abstract_id returned stays that of the instance's own definition even
// when the level comes from a linked one, and word_list_label keys its counters by it. The lvl
// pointer refers into the numbering tree and must not outlive it.
std::optional<NumberingLevel> word_numbering_level(const WordRenderContext& ctx,
                                                   std::int64_t num_id, int level) {
  const Node* numbering = ctx.numbering_tree ? &ctx.numbering_tree->root() : nullptr;
  const Node* num = word_find_num(numbering, num_id);
  if (!num) return std::nullopt;
  const auto abstract_id = int_attr(child(*num, "abstractNumId"), "val");
  if (!abstract_id) return std::nullopt;
  NumberingLevel out;
  out.abstract_id = *abstract_id;
  for (const Node& o : num->children) {
    if (o.name != "lvlOverride" || int_attr(&o, "ilvl") != level) continue;
    // A start override is kept even when the level itself comes from the abstract definition
    // below; a complete lvl inside the override ends the search at once.
    if (const auto start = int_attr(child(o, "startOverride"), "val")) out.start_override = start;
    if (const Node* lvl = child(o, "lvl")) {
      out.lvl = lvl;
      return out;
    }
    break;
  }
  std::int64_t search = *abstract_id;
  // At most four links are followed, so definitions that link to each other in a circle end with
  // no level instead of looping forever.
  for (int links = 0; links <= 4; ++links) {
    const Node* abstract = nullptr;
    for (const Node& c : numbering->children)
      if (c.name == "abstractNum" && int_attr(&c, "abstractNumId") == search) {
        abstract = &c;
        break;
      }
    if (!abstract) return std::nullopt;
    // A definition with any level of its own is final: if the requested level is absent there, its
    // style link is not tried.
    if (child(*abstract, "lvl")) {
      for (const Node& l : abstract->children)
        if (l.name == "lvl" && int_attr(&l, "ilvl") == level) {
          out.lvl = &l;
          return out;
        }
      return std::nullopt;
    }
    if (links == 4) return std::nullopt;
    const Node* link = child(*abstract, "numStyleLink");
    const auto style_id = link ? attr_val(*link) : std::nullopt;
    const Node* style = style_id ? find_style_by_id(ctx.styles, *style_id) : nullptr;
    const Node* linked_num_id =
        style ? xml::xml_find_path(*style, {"pPr", "numPr", "numId"}) : nullptr;
    const auto linked = int_attr(linked_num_id, "val");
    const Node* linked_num = linked ? word_find_num(numbering, *linked) : nullptr;
    const auto next = int_attr(linked_num ? child(*linked_num, "abstractNumId") : nullptr, "val");
    if (!next) return std::nullopt;
    search = *next;
  }
  return std::nullopt;
}

// Advances the counter and builds the label in one step, so it must run once per numbered
// paragraph, in document order. The level must lie in 0 to 8, since it indexes starts.
std::string word_list_label(WordRenderContext& ctx, std::int64_t num_id, int level,
                            const ParaProps& para, const RunProps& mark) {
  std::array<std::int64_t, 9> starts;
  for (int l = 0; l < 9; ++l) {
    const auto found = word_numbering_level(ctx, num_id, l);
    starts[l] = !found                  ? 1
                : found->start_override ? *found->start_override
                                        : int_attr(child(*found->lvl, "start"), "val").value_or(1);
  }
  const auto found = word_numbering_level(ctx, num_id, level);
  if (!found) return {};
  // Counters belong to the abstract definition, so two instances sharing one continue each other's
  // count unless a start override intervenes.
  auto& counters = ctx.numbering_counters[found->abstract_id];
  auto& [value, started] = counters[level];
  // An override restarts the count once per instance: with a start of 5, its paragraphs read 5, 6,
  // 7 instead of 5 each time.
  if (found->start_override && !ctx.applied_overrides.contains(num_id)) {
    ctx.applied_overrides.insert(num_id);
    value = starts[level];
    started = true;
  } else if (!started) {
    value = starts[level];
    started = true;
  } else if (value < std::numeric_limits<std::int64_t>::max()) {
    ++value;
  }
  // Deeper levels start over after this one moves: 1.2.3 followed by a paragraph one level up
  // gives 1.3, and the next deeper one is 1.3.1 when its start is 1.
  for (int l = level + 1; l < 9; ++l) counters[l] = {0, false};

  const Node& lvl = *found->lvl;
  const std::string fmt = numbering_format(lvl);
  const Node* legal = child(lvl, "isLgl");
  const bool is_legal = legal && xml::xml_attr_on(legal->attributes);
  const Node* text_el = child(lvl, "lvlText");
  const std::string_view templ = text_el ? attr_val(*text_el).value_or("") : "";
  RunProps label_run = mark;
  if (const Node* rpr = child(lvl, "rPr")) read_run_props(ctx, label_run, *rpr);

  std::string label;
  if (fmt == "bullet") {
    // The text is converted while label_run still names the symbol font; replacing the name with
    // Arial first would lose what the conversion depends on.
    label = symbol_font_text(templ, label_run.latin_font);
    if (label_run.latin_font && is_symbol_font(*label_run.latin_font))
      label_run.latin_font = "Arial";
  } else {
    for (std::size_t i = 0; i < templ.size(); ++i) {
      // "%1" to "%9" stand for the counters of levels 0 to 8, and everything else is copied,
      // including a final percent sign. At level 1, "%1.%2" with counters 3 and 2 gives "3.2".
      if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] >= '1' && templ[i + 1] <= '9') {
        const int d = templ[i + 1] - '1';
        // A higher level that has had no paragraph yet holds zero, so its start value is shown
        // instead.
        const std::int64_t n =
            d < level ? std::max(counters[d].first, starts[d]) : counters[d].first;
        std::string f = "decimal";
        // With isLgl on, every placeholder is decimal: a label that would read "II.1" becomes
        // "2.1".
        if (!is_legal) {
          if (d == level) {
            f = fmt;
          } else if (const auto other = word_numbering_level(ctx, num_id, d)) {
            f = numbering_format(*other->lvl);
          }
        }
        label += format_number(f, n);
        ++i;
        continue;
      }
      label += templ[i];
    }
  }
  const Node* suff = child(lvl, "suff");
  const std::string_view suffix = suff ? attr_val(*suff).value_or("tab") : "tab";
  std::string spacing;
  if (suffix == "space")
    spacing = "padding-right:0.3em;";
  else if (suffix != "nothing")
    spacing = para.indent_first && *para.indent_first < 0
                  ? "min-width:" + fmt_num(-*para.indent_first) + "pt;"
                  : "padding-right:0.6em;";
  std::string out = "<span";
  // The text indent is reset because an inline block inherits the paragraph's, which would shift
  // the label inside its own box.
  push_style_attr(out,
                  "display:inline-block;text-indent:0;" + spacing + word_run_css(ctx, label_run));
  out += '>' + html_escape(label) + "</span>";
  return out;
}

}  // namespace tw::office::word
