#pragma once
// The state of one Word conversion and the records its renderers share: resolved paragraph and
// run formatting, borders, and the render context every renderer of a document is handed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/office/drawing/colors.h"
#include "core/office/package/package.h"
#include "core/xml/tree.h"

namespace tw::office::word {

using Node = xml::XmlNode;

// Unset, off or on.
enum class Tri : std::uint8_t { Unset, Off, On };
inline bool is_on(Tri t) { return t == Tri::On; }

// A CSS border: style "solid", "double", "dotted" or "dashed"; width and space in points.
struct BorderSpec {
  std::string style;
  double width = 0.5;
  double space = 0;
  std::uint32_t color = 0xFF000000;
};
// Unset, or stated: a stated side without a spec has no border and overrides an inherited one.
struct BorderSlot {
  bool stated = false;
  std::optional<BorderSpec> spec;
};

struct ParaProps {
  std::optional<double> space_before, space_after;
  std::optional<double> indent_left, indent_right, indent_first;
  std::optional<std::pair<std::int64_t, int>> numbering;  // instance id, level 0 to 8
  std::array<BorderSlot, 4> borders;                      // top, right, bottom, left
  std::optional<std::string> justification;
  std::optional<std::vector<std::string>> tab_stops;
  std::optional<std::pair<double, std::string>> line;  // value as stored, rule
  bool shaded = false;
  std::uint32_t shading = 0;
  bool before_autospacing = false, after_autospacing = false;
  Tri page_break_before = Tri::Unset, bidi = Tri::Unset, contextual_spacing = Tri::Unset,
      snap_to_grid = Tri::Unset, keep_lines = Tri::Unset, keep_next = Tri::Unset,
      widow_control = Tri::Unset;
};

struct RunProps {
  std::optional<double> size, spacing;
  std::optional<std::string> underline, latin_font, east_asian_font, vert_align;
  std::optional<std::uint32_t> color, background;
  Tri bold = Tri::Unset, italic = Tri::Unset, strike = Tri::Unset, dstrike = Tri::Unset,
      caps = Tri::Unset, small_caps = Tri::Unset, hidden = Tri::Unset;
};

// The pPr and rPr of a table style or of one of its conditional formats.
struct TableStyleLayer {
  const Node* ppr = nullptr;
  const Node* rpr = nullptr;
};

// A complex field being read: its instruction, and whether its result part has been reached.
struct OpenField {
  bool result = false;
  std::string instruction;
};

struct NoteRef {
  std::string id;
  std::uint32_t number = 0;
  bool endnote = false;
};

// The output limits of one conversion.
inline constexpr std::size_t kSoftOutputBytes = 0x2000000;
inline constexpr std::size_t kHardOutputBytes = 0x4000000;
inline constexpr std::uint64_t kMaxBlocks = 60000;

struct WordRenderContext {
  std::shared_ptr<OoxmlPackage> package;
  std::string main_part;

  ParaProps default_para;
  RunProps default_run;
  OfficeTheme theme;
  std::map<std::string, std::string, std::less<>> color_map = {
      {"bg1", "lt1"}, {"tx1", "dk1"}, {"bg2", "lt2"}, {"tx2", "dk2"}};
  std::shared_ptr<const xml::XmlTree> styles_tree, numbering_tree;
  const Node* styles = nullptr;  // the styles root, when there is one
  std::map<std::string, std::string, std::less<>> font_alternates;

  std::string out;
  // What every story has written so far, whatever buffer it went to: the request's output meter.
  std::size_t charged = 0;
  // Markup the shapes share by id (duotone filters), written once in a hidden <svg> block; the
  // filters in it are counted as they are added, so that a fresh id needs no scan.
  std::string svg_defs;
  std::size_t svg_defs_counted = 0, svg_filters = 0;
  std::optional<std::uint32_t> current_note;
  std::optional<std::size_t> section_start;
  std::vector<NoteRef> note_refs;
  std::vector<std::pair<std::uint32_t, std::string>> comment_refs;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> comments;
  std::map<std::uint64_t, std::string> footnotes;
  std::string endnotes;

  // The paragraph before, in this story.
  double prev_after = 0;
  bool prev_after_auto = false, prev_numbered = false;
  std::optional<std::string> prev_style;

  // List counters by abstract numbering (value, started) for levels 0 to 8, and the instances
  // whose start override has been applied.
  std::map<std::int64_t, std::array<std::pair<std::int64_t, bool>, 9>> numbering_counters;
  std::set<std::int64_t> applied_overrides;

  std::vector<OpenField> fields;
  int deleted_depth = 0;
  int comment_depth = 0;

  std::vector<std::optional<std::string>> section_kinds;
  std::vector<Node> sections;

  // The last section's geometry in points.
  double page_w = 612, page_h = 792, margin_top = 72, margin_bottom = 72, margin_left = 72,
         margin_right = 72, header_distance = 36, footer_distance = 36, content_w = 468,
         grid_pitch = 0;

  std::uint64_t blocks = 0;
  std::uint64_t soft_breaks = 0;
  std::size_t section_index = 0;
  int nesting = 0;      // text boxes
  int table_depth = 0;  // tables being rendered around the current block

  std::optional<std::vector<std::string>> tab_slot;
  std::size_t tab_index = 0;
  bool toc_paragraph = false;

  bool truncated = false;
  bool in_body = false;
  bool in_header_footer = false;
  bool is_header = false;

  ColorContext colors() const { return {theme, color_map}; }
  bool over_soft_limit() const { return charged > kSoftOutputBytes || blocks > kMaxBlocks; }
};

// The page geometry of one section, in points, its readers' bounds applied.
struct SectionGeometry {
  double width = 612, height = 792;
  double top = 72, right = 72, bottom = 72, left = 72, header = 36, footer = 36;
  bool has_page_size = false, has_margins = false;
  std::uint32_t columns = 1;
  double column_gap = 36;
  double grid_pitch = 0;
  std::uint64_t start_page = 1;
};
// None gives the defaults of a document without section properties.
SectionGeometry read_section(const xml::XmlNode* sect_pr);
// The sectPr elements of a body, in document order, outside tables and tracked changes.
void collect_sections(const xml::XmlNode& body, std::vector<const xml::XmlNode*>& out);
// The w and h texts of a section's pgSz; none without pgSz.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>
page_size_signature(const xml::XmlNode& sect_pr);

// ---- attributes ----

// The value of the first attribute whose key after its last ':' is `local`.
std::optional<std::string_view> attr(const Node& node, std::string_view local);
std::optional<std::string_view> attr_val(const Node& node);
// The value of the attribute with exactly this key (prefix included).
std::optional<std::string_view> exact_attr(const Node& node, std::string_view key);
// A whole text read as a finite decimal number; none otherwise.
std::optional<double> decimal(std::string_view text);
const Node* child(const Node& node, std::string_view name);

// ---- theme colours, borders and shading ----

std::string_view word_theme_slot(std::string_view name);
std::uint32_t word_tint_shade(std::uint32_t color, std::optional<std::string_view> tint,
                              std::optional<std::string_view> shade);
std::optional<std::uint32_t> word_resolve_color(const OfficeTheme& theme, const Node& element);
std::optional<BorderSpec> docx_border_css(const Node& element, const WordRenderContext& ctx);
std::pair<bool, std::uint32_t> word_shading_color(const WordRenderContext& ctx, const Node& shd);
// "{width}pt {style} {colour}", or "none".
std::string border_css_value(const std::optional<BorderSpec>& spec);

// ---- properties and styles ----

void read_paragraph_props(const WordRenderContext& ctx, ParaProps& props, const Node& ppr);
void read_run_props(const WordRenderContext& ctx, RunProps& props, const Node& rpr);
const Node* find_style_by_id(const Node* styles, std::string_view id);
const Node* find_default_style(const Node* styles, std::string_view type);
std::vector<const Node*> style_chain(const Node* styles, const Node* style);
std::optional<std::string> word_theme_font(const Node& rfonts, const WordRenderContext& ctx,
                                           std::string_view plain, std::string_view theme);

// ---- run formatting ----

std::string word_run_css(const WordRenderContext& ctx, const RunProps& run);
std::string word_font_family_css(const WordRenderContext& ctx, std::string_view latin,
                                 std::string_view east_asian);
void push_style_attr(std::string& out, std::string_view css);

// ---- inline content, paragraphs, tables ----

void word_inline_html(WordRenderContext& ctx, std::string_view part, const Node& container,
                      const RunProps& base, std::string& out, int depth);
std::optional<std::string> word_field_html(std::string_view instruction);

// ---- the output meter ----

// Charges `bytes` about to be written to the request's output meter. False once the meter is
// past the hard limit: the caller then writes nothing, and the conversion fails with Limit
// instead of building the rest (one paragraph may repeat a large picture without end).
inline bool charge_output(WordRenderContext& ctx, std::size_t bytes) {
  ctx.charged = bytes > SIZE_MAX - ctx.charged ? SIZE_MAX : ctx.charged + bytes;
  return ctx.charged <= kHardOutputBytes;
}

// ---- drawings, pictures, text boxes and VML shapes ----

// A DrawingML `inline` or `anchor` of a run: placed in the flow, floated, as a block or
// positioned absolutely from a zero-size anchor.
void word_drawing_html(WordRenderContext& ctx, std::string_view part, const Node& drawing,
                       std::string& out);
// One picture by the relationship id of `part`, or the hatched placeholder of its size when it
// cannot be shown; `crop` is a srcRect element or null.
void word_picture_html(WordRenderContext& ctx, std::string_view part,
                       std::optional<std::string_view> rel_id, double width, double height,
                       std::string_view extra_css, const Node* crop, std::string& out);
void word_textbox_html(WordRenderContext& ctx, std::string_view part, const Node& graphic_data,
                       const Node& content, double width, double height, std::string_view extra_css,
                       std::string& out);
// A text box's content as a story of its own, the surrounding story's state kept.
std::string render_nested_story(WordRenderContext& ctx, std::string_view part, const Node& content);
// Left and top in points of an anchor placed absolutely; none when it cannot be placed so.
std::optional<std::pair<double, double>> anchor_absolute_position(const WordRenderContext& ctx,
                                                                  const Node& anchor, double width,
                                                                  double height);
// ";filter:url(#id)" for a blip with a two-colour duotone, its filter added to the shared
// definitions; empty otherwise.
std::string duotone_filter_css(WordRenderContext& ctx, const Node* blip);
std::string trim_owned(std::string_view text);

// A VML `pict` or `object`: a horizontal rule, a text box or a picture.
void word_vml_html(WordRenderContext& ctx, std::string_view part, const Node& element,
                   std::string& out);
using VmlStyle = std::map<std::string, std::string, std::less<>>;
VmlStyle vml_style_map(std::string_view style);
std::optional<double> vml_length(const VmlStyle& style, std::string_view key);
std::optional<std::string> vml_css_color(std::string_view text);

std::string word_line_height(const WordRenderContext& ctx, const RunProps& mark, bool has_cjk_text,
                             const ParaProps& para);
bool html_has_visible_content(std::string_view html);
// The tab stops a paragraph's tab characters use, and its content laid out at their markers.
std::optional<std::vector<std::string>> select_tab_stops(const xml::XmlNode& p,
                                                         const ParaProps& para);
std::string layout_tab_row(std::string_view content);
void section_marker_html(WordRenderContext& ctx, std::size_t index);
void word_paragraph_html(WordRenderContext& ctx, std::string_view part, const Node& p,
                         const std::vector<TableStyleLayer>& layers);

void render_word_blocks(WordRenderContext& ctx, std::string_view part, const Node& container,
                        const std::vector<TableStyleLayer>& layers, int depth);
void render_word_table(WordRenderContext& ctx, std::string_view part, const Node& table, int depth);
void reset_previous_paragraph(WordRenderContext& ctx);

// ---- headers and footers ----

// The first-page, default (odd pages) and even-page texts; empty where a page kind has none.
struct HeaderSet {
  std::string first, fallback, even;
};
std::optional<std::string> find_hdr_ftr_reference(const WordRenderContext& ctx, std::size_t start,
                                                  std::string_view reference,
                                                  std::string_view type);
std::string render_hdr_ftr_part(WordRenderContext& ctx, const std::string& part,
                                std::string_view class_name);
HeaderSet word_headers_footers(WordRenderContext& ctx, bool title_page, bool even_and_odd,
                               std::string_view reference, std::string_view class_name);
std::string fill_page_fields(std::string html, std::string_view page, std::uint64_t total);

// ---- notes and comments ----

void collect_comments(WordRenderContext& ctx);
void render_notes(WordRenderContext& ctx);

// ---- numbering ----

struct NumberingLevel {
  const Node* lvl = nullptr;
  std::int64_t abstract_id = 0;
  std::optional<std::int64_t> start_override;
};
const Node* word_find_num(const Node* numbering, std::int64_t num_id);
std::optional<NumberingLevel> word_numbering_level(const WordRenderContext& ctx,
                                                   std::int64_t num_id, int level);
// The label element of a numbered paragraph, its counters advanced; empty without a level.
std::string word_list_label(WordRenderContext& ctx, std::int64_t num_id, int level,
                            const ParaProps& para, const RunProps& mark);

// ---- pages ----

// The body cut into pages at its hard breaks (and soft ones inside tables), every page
// well-formed: what is open at a cut is closed there and opened again on the next page.
std::vector<std::string> paginate_word_html(std::string_view body);
std::string reopen_continued_tag(std::string_view name, std::string_view tag);

}  // namespace tw::office::word
