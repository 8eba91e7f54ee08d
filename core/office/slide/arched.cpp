// Text warped to an arch: each line of the body on its own elliptic arc inside the text frame,
// the first line outermost for an arch up and the last for an arch down.
#include <cmath>
#include <numbers>

#include "base/utf8.h"
#include "core/office/fonts/fonts.h"
#include "core/office/slide/text.h"

namespace tw::office::slide {

namespace {

// Lays body text along elliptic arcs that fit a frame given in points. arched_text_svg first
// gathers paragraphs and breaks into ArchedLine entries, then derives one start angle and one
// sweep shared by them all, and finally appends an unpainted path and a textPath for each line to
// ctx.out. It writes its markup only once the line count and the frame size are accepted, so a
// false result comes without half an arch.
struct ArchedLine {
  std::string text;
  std::optional<RunStyle> style;
};

double wrap360(double degrees) {
  // std::fmod keeps the sign of its first argument, so -180 stays -180 and needs a full turn added
  // to become 180.
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360;
  return d;
}

}  // namespace

bool arched_text_svg(SlideRenderCtx& ctx, std::span<const Node> body, const ListStyleChain& lists,
                     double l, double t, double r, double b, std::string_view transform,
                     bool arch_up, double alpha, double font_scale) {
  std::vector<ArchedLine> lines;
  for (const Node& p : body) {
    if (p.name != "p") continue;
    const ParagraphPropsChain chain = paragraph_props_chain(p.children, lists);
    ArchedLine line;
    for (const Node& c : p.children) {
      if (c.name == "br") {
        if (line.style) {
          lines.push_back(std::move(line));
          // A moved-from optional still holds a value, so without this reset the next line would
          // look already styled.
          line = {};
        }
        continue;
      }
      if (c.name != "r" && c.name != "fld") continue;
      const Node* text = child(c, "t");
      const std::string_view piece = text ? std::string_view(text->text) : "";
      line.text += piece;
      // The first run with visible text styles the whole line; a line of blanks gets no style and
      // is dropped.
      if (!line.style && !trim_white_space(piece).empty())
        line.style = resolve_run_style(ctx, child(c, "rPr"), chain.entries, chain.local, lists);
    }
    if (line.style) lines.push_back(std::move(line));
  }
  const std::size_t n = lines.size();
  if (n < 1 || n > 4 || r - l < 2 || b - t < 2) return false;

  const double cx = (l + r) / 2, cy = (t + b) / 2, a = (r - l) / 2, bb = (b - t) / 2;
  double theta0, delta;
  if (arch_up) {
    theta0 = alpha;
    delta = wrap360(180 - 2 * alpha);
    // Alpha 90 wraps to 0, which stands for the full ellipse; alpha 180 gives 180, from the left
    // over the top to the right.
    if (delta == 0) delta = 360;
  } else {
    theta0 = 180 - alpha;
    // Ranges from -360 up to but not including 0, so it needs no zero case. Alpha 0 starts at 180
    // and sweeps -180, left to right along the bottom.
    delta = wrap360(2 * alpha - 180) - 360;
  }
  const std::string sweep = delta > 0 ? "1" : "0";
  constexpr double kRad = std::numbers::pi / 180.0;

  const std::string_view trimmed = trim_white_space(transform);
  ctx.out += trimmed.empty() ? "<g>" : "<g transform=\"" + std::string(trimmed) + "\">";
  for (std::size_t i = 0; i < n; ++i) {
    const RunStyle& style = *lines[i].style;
    const double size = style.size * font_scale;
    const double k = static_cast<double>(arch_up ? i : n - 1 - i);
    // Size 10 at k 2 takes 24 points off both radii.
    const double rx = std::max(1.0, a - k * size * 1.2), ry = std::max(1.0, bb - k * size * 1.2);
    const auto point = [&](double deg) {
      return fmt_num(cx + rx * std::cos(deg * kRad)) + " " + fmt_num(cy + ry * std::sin(deg * kRad));
    };
    const std::string id = next_def_id(ctx, "arch");
    const std::string radii = fmt_num(rx) + " " + fmt_num(ry);
    // Drawn as two halves because SVG omits an arc whose ends coincide, as those of a full turn
    // do; no half exceeds 180 degrees, so the large-arc flag stays 0.
    ctx.out += "<path id=\"" + id + "\" d=\"M" + point(theta0) + "A" + radii + " 0 0 " + sweep +
               " " + point(theta0 + delta / 2) + "A" + radii + " 0 0 " + sweep + " " +
               point(theta0 + delta) + "\" fill=\"none\"/>";
    ctx.out += "<text font-family=\"" + html_escape(css_font_family(style.latin, style.east_asian)) +
               "\" font-size=\"" + fmt_num(size) + "\" fill=\"" + css_color(style.color) + "\"" +
               (style.bold ? " font-weight=\"700\"" : "") +
               (style.italic ? " font-style=\"italic\"" : "") + " text-anchor=\"middle\" dy=\"" +
               (arch_up ? "0.8" : "-0.2") + "em\"><textPath href=\"#" + id +
               "\" startOffset=\"50%\">" + html_escape(trim_white_space(lines[i].text)) +
               "</textPath></text>";
  }
  ctx.out += "</g>";
  return true;
}

}  // namespace tw::office::slide
