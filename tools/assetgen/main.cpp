// tw-assetgen --output <file.cpp> <front-end folder>
// tw-assetgen --output <file.cpp> --text <qualified function> [--xml] <file>
// Writes the asset-table source, or a source holding one file's text (an XML file normalised
// first); leaves an unchanged file untouched so nothing recompiles.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/assetgen/assetgen.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string output, dist, text_function;
  bool xml = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // An option given last, without its value, matches neither this branch nor the next and ends
    // in the usage message.
    if (a == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--text" && i + 1 < argc) {
      text_function = argv[++i];
    } else if (a == "--xml") {
      xml = true;
    } else if (dist.empty() && !a.starts_with("-")) {
      dist = a;
    } else {
      // An empty `dist` is the sign of bad arguments: an unknown option or a second input clears
      // it, and the check below then prints the usage.
      dist.clear();
      break;
    }
  }
  if (output.empty() || dist.empty()) {
    std::fprintf(stderr,
                 "usage: tw-assetgen --output <file.cpp> [--text <function> [--xml]] <input>\n");
    return 2;
  }

  // Returns the exit status so that callers can report and leave in one statement: 1 for failed
  // work, against 2 for wrong usage.
  auto fail = [](const tw::Error& e) {
    std::fprintf(stderr, "tw-assetgen: %s\n", e.message.c_str());
    return 1;
  };
  std::string source;
  if (!text_function.empty()) {
    std::ifstream in(dist, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // A file that did not open has its fail bit set without the end-of-file bit. An empty file
    // passes and gives an empty text.
    if (!in && !in.eof()) return fail(tw::Error("cannot read " + dist));
    if (xml) bytes = tw::assetgen::normalise_xml(bytes);
    source = tw::assetgen::write_text_source(text_function, bytes,
                                             fs::path(dist).filename().string());
  } else {
    auto assets = tw::assetgen::collect(dist);
    if (!assets) return fail(assets.error());
    auto table = tw::assetgen::build_table(*assets);
    if (!table) return fail(table.error());
    source = tw::assetgen::write_source(*table, fs::path(dist).filename().string());
  }

  {
    std::ifstream old(output, std::ios::binary);
    // A missing output fails the first test and is written below.
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == source) return 0;
  }
  // Written beside the output, so the rename stays within one folder and a failed write leaves the
  // previous output as it was.
  std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source;
    // Flushing brings out errors of buffered writes before the rename; the end of this block then
    // closes the file.
    if (!out.flush()) {
      std::fprintf(stderr, "tw-assetgen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(tmp, output, ec);
  if (ec) {
    std::fprintf(stderr, "tw-assetgen: cannot write %s: %s\n", output.c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}
