#pragma once
// Test support: pages rendered at test time from known text (ImageMagick with the Noto CJK
// fonts), the `tesseract` program's own reading of the same pages, and the character error rate
// that compares a reading with the text the page was made from.

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/utf8.h"
#include "core/ocr/engine/engine.h"
#include "platform/process.h"

namespace tw::ocr::testing {

inline constexpr const char* kFont = "Noto-Sans-CJK-TC";

// Text drawn with its baseline's left end at (x, y).
struct Placed {
  int x = 0, y = 0;
  std::string text;
};

// `name` looked up on PATH (the runner takes a path).
inline std::string tool_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return name;
}

inline bool run_tool(std::vector<std::string> argv) {
  argv[0] = tool_path(argv[0]);
  auto out = platform::run_tool_output(argv, std::chrono::seconds(60), 4096);
  return out && out->code == 0;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Draws `items` black on a white page as `png` (truecolour, no resolution) and answers the same
// pixels as RGBA; an empty picture when a tool failed.
inline RgbaPicture render_page(const std::string& png, int width, int height,
                               const std::vector<Placed>& items, int pointsize = 32,
                               const std::string& background = "white") {
  std::vector<std::string> argv{"convert",
                                "-size",
                                fmt::format("{}x{}", width, height),
                                "xc:" + background,
                                "-font",
                                kFont,
                                "-pointsize",
                                std::to_string(pointsize),
                                "-fill",
                                "black"};
  for (const auto& item : items) {
    argv.push_back("-annotate");
    argv.push_back(fmt::format("+{}+{}", item.x, item.y));
    argv.push_back(item.text);
  }
  argv.push_back("PNG24:" + png);
  RgbaPicture picture;
  if (!run_tool(argv) || !run_tool({"convert", png, "-depth", "8", "RGBA:" + png + ".rgba"}))
    return picture;
  std::string bytes = read_file(png + ".rgba");
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.pixels.assign(bytes.begin(), bytes.end());
  std::remove((png + ".rgba").c_str());
  return picture;
}

// A page of vertical columns, one glyph under the other: `columns` in reading order, laid out
// from the right (rtl) or from the left.
inline RgbaPicture render_vertical_page(const std::string& png,
                                        const std::vector<std::string>& columns, bool rtl,
                                        int pointsize = 40) {
  const int step = pointsize * 3 / 2, margin = 40;
  std::size_t longest = 0;
  std::vector<std::vector<std::string>> glyphs;
  for (const auto& column : columns) {
    auto& g = glyphs.emplace_back();
    for (std::size_t pos = 0; pos < column.size();) {
      const std::size_t start = pos;
      utf8_next(column, pos);
      g.push_back(column.substr(start, pos - start));
    }
    longest = std::max(longest, g.size());
  }
  const int width = margin * 2 + step * static_cast<int>(columns.size());
  const int height = margin * 2 + pointsize * 12 / 10 * static_cast<int>(longest);
  std::vector<Placed> items;
  for (std::size_t c = 0; c < glyphs.size(); ++c) {
    const std::size_t slot = rtl ? glyphs.size() - 1 - c : c;
    const int x = margin + step * static_cast<int>(slot);
    for (std::size_t k = 0; k < glyphs[c].size(); ++k)
      items.push_back(
          {x, margin + pointsize + pointsize * 12 / 10 * static_cast<int>(k), glyphs[c][k]});
  }
  return render_page(png, width, height, items, pointsize);
}

// One word of the `tesseract` program's TSV reading, with the line it belongs to.
struct TsvWord {
  std::tuple<int, int, int> line;  // block, paragraph, line
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
};

inline std::vector<TsvWord> tesseract_tsv(const std::string& png, const std::string& language,
                                          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"tesseract", png, png + ".out", "-l", language};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("tsv");
  std::vector<TsvWord> words;
  if (!run_tool(argv)) return words;
  std::istringstream in(read_file(png + ".out.tsv"));
  std::remove((png + ".out.tsv").c_str());
  std::string row;
  std::getline(in, row);  // the heading
  while (std::getline(in, row)) {
    std::vector<std::string> cells;
    std::istringstream r(row);
    for (std::string cell; std::getline(r, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 12 || cells[0] != "5") continue;
    words.push_back({{std::stoi(cells[2]), std::stoi(cells[3]), std::stoi(cells[4])},
                     cells[11],
                     std::stof(cells[6]),
                     std::stof(cells[7]),
                     std::stof(cells[8]),
                     std::stof(cells[9])});
  }
  return words;
}

// The lines of a TSV reading, built by the rules our engine builds its lines by.
inline std::vector<OcrLine> tsv_lines(const std::vector<TsvWord>& words) {
  std::vector<std::vector<RawWord>> raw;
  std::tuple<int, int, int> current{-1, -1, -1};
  for (const auto& w : words) {
    if (raw.empty() || w.line != current) raw.emplace_back();
    current = w.line;
    raw.back().push_back({w.text, w.x, w.y, w.width, w.height});
  }
  return lines_from_words(raw, true);
}

// Edit distance over code points between a reading and the reference, per reference character;
// white space is left out of both.
inline double character_error_rate(std::string_view got, std::string_view want) {
  auto points = [](std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < s.size();) {
      const char32_t cp = utf8_next(s, pos);
      if (!is_white_space(cp)) out.push_back(cp);
    }
    return out;
  };
  const auto a = points(got), b = points(want);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return b.empty() ? (a.empty() ? 0.0 : 1.0) : static_cast<double>(row[b.size()]) / b.size();
}

}  // namespace tw::ocr::testing
