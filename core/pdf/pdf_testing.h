#pragma once
// Test support for the PDF tools: small PDF files written object by object (so a test states
// exactly the structure it is about), the qpdf, pdfinfo and pdftotext programs run as fixture
// makers and oracles, and a few readers of their answers.

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::pdf::testing {

struct Run {
  int code = -1;
  std::string output;
};

inline Run run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  Run r;
  auto code = child.wait(std::chrono::seconds(60));
  r.code = code ? *code : -1;
  r.output = child.output();
  return r;
}

// A PDF file made of `objects` (object i + 1 is objects[i]); the trailer names object 1 as its
// catalog, plus `trailer_extra`.
inline std::string build_pdf(const std::vector<std::string>& objects,
                             const std::string& trailer_extra = "") {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (auto at : offsets) out += fmt::format("{:010} 00000 n \n", at);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R {}>>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, trailer_extra, xref);
  return out;
}

inline std::string stream_object(const std::string& dict_extra, const std::string& data) {
  return fmt::format("<< /Length {} {}>>\nstream\n{}\nendstream", data.size(), dict_extra, data);
}

struct PageSpec {
  std::string extra;  // more entries of the page dictionary
  std::string text;   // drawn on the page; "Page <n>" when empty
};

// A document of the given pages under one page-tree node (`tree_extra` on that node), with a
// shared Helvetica font; `catalog_extra` and `info` (a dictionary text; none when empty) as
// given. Objects: 1 catalog, 2 pages node, 3 font, 4 info (when given), then per page the page
// and its content stream.
inline constexpr const char* kA4Tree = "/MediaBox [0 0 595 842]";
inline std::string text_pdf(const std::vector<PageSpec>& pages,
                            const std::string& tree_extra = kA4Tree,
                            const std::string& catalog_extra = "", const std::string& info = "") {
  std::vector<std::string> objects(info.empty() ? 3 : 4);
  const std::size_t first = objects.size() + 1;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t page_no = first + 2 * i;
    kids += fmt::format("{} 0 R ", page_no);
    const std::string text = pages[i].text.empty() ? fmt::format("Page {}", i + 1) : pages[i].text;
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R {}>>", page_no + 1,
                                  pages[i].extra));
    objects.push_back(stream_object("", fmt::format("BT /F1 24 Tf 20 200 Td ({}) Tj ET", text)));
  }
  objects[0] = fmt::format("<< /Type /Catalog /Pages 2 0 R {}>>", catalog_extra);
  objects[1] = fmt::format(
      "<< /Type /Pages /Kids [{}] /Count {} /Resources << /Font << /F1 3 0 R >> >> {}>>", kids,
      pages.size(), tree_extra);
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  if (!info.empty()) objects[3] = info;
  return build_pdf(objects, info.empty() ? "" : "/Info 4 0 R ");
}

inline std::vector<PageSpec> plain_pages(int n) { return std::vector<PageSpec>(n); }

// The text pdftotext reads, pages split by form feeds, white space squeezed.
inline std::string pdf_text(const std::string& path) {
  auto r = run("/usr/bin/pdftotext", {"-layout", path, "-"});
  std::string out;
  for (char c : r.output) {
    if (c == '\n' || c == ' ') {
      if (!out.empty() && out.back() != ' ' && out.back() != '|') out += ' ';
    } else if (c == '\f') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '|';
    } else {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '|')) out.pop_back();
  return out;
}

// One line of pdfinfo's answer ("Pages", "Page    2 rot", ...), the value trimmed.
inline std::string pdfinfo_field(const std::string& path, const std::string& field,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = more;
  args.push_back(path);
  auto r = run("/usr/bin/pdfinfo", args);
  std::size_t at = r.output.find(field + ":");
  if (at == std::string::npos) return {};
  at += field.size() + 1;
  auto end = r.output.find('\n', at);
  std::string value = r.output.substr(at, end - at);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

inline bool qpdf_check(const std::string& path) {
  auto r = run("/usr/bin/qpdf", {"--check", path});
  return r.code == 0;
}

}  // namespace tw::pdf::testing
