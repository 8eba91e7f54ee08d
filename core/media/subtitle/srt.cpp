/*
 * Turns SRT text into sorted cues and cues back into SRT text. Loading checks name and size,
 * decodes the bytes and passes the text to parse_srt, which unifies line ends, finds timing lines,
 * gathers the lines below each and strips their tags. The line and word helpers return views into
 * their argument, so that string must stay alive and unchanged while they are in use. Reading
 * skips a cue it can't use, while writing refuses the whole list for one.
 */
#include "core/media/subtitle/srt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/textlist/decode.h"

namespace tw::media {

void sort_cues_by_start(SubtitleCues& cues) {
  // A stable sort keeps cues with equal starts in file order. std::strong_order is a total order
  // over doubles, so even a NaN start can't break the comparison's contract.
  std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) {
    return std::strong_order(a.start, b.start) < 0;
  });
}

namespace {

Error invalid() { return Error{std::string(kSubtitleInvalidText)}; }
Error too_large() { return Error{std::string(kSubtitleTooLargeText)}; }

std::string_view final_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One or more digits with at most one leading "+", fitting 32 bits.
std::optional<std::uint32_t> read_u32_field(std::string_view s) {
  // std::from_chars takes no leading plus, so one is removed here and a second is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing characters such as "1a"; a value like 4294967296 fails through
  // ec instead.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool ascii_digits(std::string_view s) {
  // True for an empty string, so the caller has to rule that out itself.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at every LF; a last line without LF counts, an empty tail after a final LF too.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  for (;;) {
    const auto lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
}

// The first word of `s` (split at Unicode white space), after leading white space.
std::string_view first_word(std::string_view s) {
  s = trim_white_space(s);
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t next = at;
    // The position moves only past characters that aren't white space, so the slice ends just
    // before the first blank.
    if (is_white_space(utf8_next(s, next))) break;
    at = next;
  }
  return s.substr(0, at);
}

struct Timing {
  double start, end;
};

std::optional<Timing> timing_line(std::string_view line) {
  const auto arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  // Everything before the arrow must be the start stamp, but after it only the first word counts.
  // "00:00:02.5 X:10%" therefore gives 2.5 and drops the position settings.
  const auto start = parse_cue_time(trim_white_space(line.substr(0, arrow)));
  const auto end = parse_cue_time(first_word(line.substr(arrow + 3)));
  if (!start || !end) return std::nullopt;
  return Timing{*start, *end};
}

bool blank(std::string_view line) { return trim_white_space(line).empty(); }

void append_time(std::string& out, std::uint64_t ms) {
  char buf[64];
  // The widths are minimums: 360000000 ms is written as "100:00:00,000".
  const int n = std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu,%03llu",
                              static_cast<unsigned long long>(ms / 3600000),
                              static_cast<unsigned long long>((ms / 60000) % 60),
                              static_cast<unsigned long long>((ms / 1000) % 60),
                              static_cast<unsigned long long>(ms % 1000));
  out.append(buf, static_cast<std::size_t>(n));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is never matched again.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

}  // namespace

SubtitleFileKind subtitle_kind_of_ext(std::string_view path) {
  const std::string_view name = final_name(path);
  if (name.empty() || name == "..") return SubtitleFileKind::None;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return SubtitleFileKind::None;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3 || !utf8_valid(ext)) return SubtitleFileKind::None;
  if (ascii_iequal(ext, "srt")) return SubtitleFileKind::Srt;
  if (ascii_iequal(ext, "sup")) return SubtitleFileKind::Sup;
  return SubtitleFileKind::None;
}

std::optional<double> parse_cue_time(std::string_view text) {
  const auto c1 = text.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const auto c2 = text.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(c2 + 1);
  const auto sep = rest.find_first_of(",.");
  if (sep == std::string_view::npos) return std::nullopt;
  // Further colons end up in the seconds field: "00:00:01:02,000" leaves "01:02" there, which
  // isn't a number, so the stamp is refused.
  const auto h = read_u32_field(text.substr(0, c1));
  const auto m = read_u32_field(text.substr(c1 + 1, c2 - c1 - 1));
  const auto s = read_u32_field(rest.substr(0, sep));
  const std::string_view frac = rest.substr(sep + 1);
  if (!h || !m || !s || *m > 59 || *s > 59) return std::nullopt;
  // std::stoi would accept a sign, so only digits may reach it; three of them can't overflow.
  if (frac.empty() || frac.size() > 3 || !ascii_digits(frac)) return std::nullopt;
  // The digit count sets the scale: "5", "50" and "500" are 5/10, 50/100 and 500/1000, all 0.5.
  const double f = std::stoi(std::string(frac)) / std::pow(10.0, static_cast<double>(frac.size()));
  // Widened to double before multiplying, since large hour counts would overflow 32 bits.
  return double(*h) * 3600 + double(*m) * 60 + double(*s) + f;
}

std::string clean_subtitle_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lt = text.find('<', at);
    if (lt == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, lt - at));
    // The closing bracket within the next 129 bytes (offsets 0 to 128 after the '<').
    std::size_t close = std::string_view::npos;
    // The bound also keeps text with many unclosed brackets from being scanned to its end for each
    // one.
    for (std::size_t i = lt + 1; i < text.size() && i <= lt + 129; ++i)
      if (text[i] == '>') {
        close = i;
        break;
      }
    bool removed = false;
    if (close != std::string_view::npos) {
      std::string_view inside = text.substr(lt + 1, close - lt - 1);
      while (!inside.empty() && inside.front() == '/') inside.remove_prefix(1);
      // The whole first word is compared, so "font color=red" goes while "bold" and "br" stay.
      // After the slash blanks are skipped too, which makes "</ B >" a closing b.
      const std::string_view name = first_word(inside);
      removed = ascii_iequal(name, "font") ||
                (name.size() == 1 &&
                 std::string_view("bisuBISU").find(name[0]) != std::string_view::npos);
    }
    if (removed) {
      at = close + 1;
    } else {
      // Only the bracket is copied and the scan resumes right behind it, so a tag inside is still
      // found: "<<i>x" becomes "<x".
      out.push_back('<');
      at = lt + 1;
    }
  }
  // Trimmed last, because removing tags can leave nothing but blanks, as in " <b> </b> ".
  return std::string(trim_white_space(out));
}

Result<SubtitleCues> parse_srt(std::string_view input) {
  std::string text(input);
  // Pairs go before single returns. The other way round each CRLF would become two line feeds, and
  // the blank line between them would end a cue's text early.
  replace_all(text, "\r\n", "\n");
  std::replace(text.begin(), text.end(), '\r', '\n');
  const auto lines = split_lines(text);
  SubtitleCues cues;
  std::size_t i = 0;
  while (i < lines.size()) {
    const auto timing = timing_line(lines[i]);
    // Advanced before the test, so a line that isn't a timing line is passed over and the loop
    // moves on.
    ++i;
    if (!timing) continue;
    std::string body;
    bool first = true;
    // A line with an arrow ends the text but isn't consumed, so the outer loop tries it as the
    // next timing line. Cues without a blank line between them are separated this way, though the
    // number line of the second stays in the text of the first.
    while (i < lines.size() && !blank(lines[i]) && lines[i].find("-->") == std::string_view::npos) {
      if (!first) body.push_back('\n');
      body.append(lines[i]);
      first = false;
      ++i;
    }
    std::string cleaned = clean_subtitle_text(body);
    if (!(timing->start < timing->end) || cleaned.empty()) continue;
    // Only usable cues count towards the limit; one more refuses the whole text instead of cutting
    // it short.
    if (cues.size() >= kSubtitleMaxCues) return fail(too_large());
    cues.push_back({timing->start, timing->end, TextCueBody{std::move(cleaned)}});
  }
  if (cues.empty()) return fail(invalid());
  sort_cues_by_start(cues);
  return cues;
}

Result<SubtitleCues> load_text_subtitles(std::string_view path) {
  const std::string_view name = final_name(path);
  if (name.size() <= 4 || subtitle_kind_of_ext(path) != SubtitleFileKind::Srt)
    return fail(invalid());
  auto opened = kinds::open_regular_file(path);
  if (!opened) return fail(invalid());
  // A cheap refusal before reading. The loop below still asks for one byte past the limit, so a
  // file that grows meanwhile is caught too.
  if (opened->stat.size > kSubtitleTextBytes) return fail(too_large());
  std::string bytes;
  bytes.resize(kSubtitleTextBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = opened->file.read(std::span<char>(bytes.data() + got, bytes.size() - got));
    if (!n) return fail(invalid());
    // A read may return less than asked for; only zero bytes mean the end.
    if (*n == 0) break;
    got += *n;
  }
  if (got > kSubtitleTextBytes) return fail(too_large());
  bytes.resize(got);
  opened->file = platform::File();
  return parse_srt(textlist::decode_text_auto(std::move(bytes)).text);
}

Result<std::string> write_srt(const SubtitleCues& cues) {
  if (cues.empty() || cues.size() > kSubtitleMaxCues) return fail(invalid());
  std::string out;
  std::size_t number = 0;
  for (const auto& cue : cues) {
    ++number;
    // The bound on the end also caps the start, so the milliseconds fit easily into 64 bits.
    if (!cue.is_text() || !std::isfinite(cue.start) || cue.start < 0 || !std::isfinite(cue.end) ||
        cue.end > 4294967295.0 || !(cue.start < cue.end))
      return fail(invalid());
    std::string t = cue.text();
    std::replace(t.begin(), t.end(), '\r', '\n');
    // Zero bytes go before the arrows are broken: taking one out of the middle of "-->" later
    // would form a new arrow.
    std::erase(t, '\0');
    replace_all(t, "-->", "--\u200B>");
    std::vector<std::string_view> kept;
    // Blank lines are dropped because the reader ends a cue at the first one. The views in kept
    // point into t, which isn't changed any more.
    for (const auto line : split_lines(t))
      if (const auto trimmed = trim_white_space(line); !trimmed.empty()) kept.push_back(trimmed);
    if (kept.empty()) return fail(invalid());
    const auto start_ms = static_cast<std::uint64_t>(std::round(cue.start * 1000));
    // Rounding can make both times equal. A start of 1.0004 gives 1000 ms, and an end of 1.0005 is
    // raised to at least 1001, so the reader won't drop the cue as empty.
    const auto end_ms =
        std::max(static_cast<std::uint64_t>(std::round(cue.end * 1000)), start_ms + 1);
    out += std::to_string(number);
    out += '\n';
    append_time(out, start_ms);
    out += " --> ";
    append_time(out, end_ms);
    out += '\n';
    for (const auto line : kept) {
      out.append(line);
      out += '\n';
    }
    out += '\n';
    // Checked after each cue, so the output stops growing soon after it passes the limit.
    if (out.size() - 1 > kSubtitleTextBytes - 1) return fail(too_large());
  }
  return out;
}

}  // namespace tw::media
