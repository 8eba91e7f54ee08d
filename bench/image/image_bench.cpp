// Runs one of the image readers as its command would and prints the seconds it took; what it
// found goes to standard error, for run.sh to check.
//   tw-bench-image exif <file>...   the EXIF groups of every file (img_exif's read)
//   tw-bench-image psd <file>       the merged image of a layered document
//   tw-bench-image edit <src> <ops.json> <out> <format>
//                                   img_export's work: decode, apply the list, encode, write
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/imgedit/encode/encode.h"
#include "core/imgedit/exif/exif.h"
#include "core/imgedit/export/export.h"
#include "core/imgedit/info/info.h"
#include "core/imgedit/ops/ops.h"
#include "core/imgedit/psd/psd.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 3) {
    std::fputs("usage: tw-bench-image exif <file>... | psd <file>\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  if (mode == "exif") {
    unsigned long long items = 0;
    for (int i = 2; i < argc; ++i) {
      auto groups = imgedit::read_image_exif(argv[i]);
      if (!groups) {
        std::fprintf(stderr, "%s: %s\n", argv[i], groups.error().message.c_str());
        return 1;
      }
      for (const auto& g : *groups) items += g.items.size();
    }
    std::fprintf(stderr, "items %llu\n", items);
  } else if (mode == "psd") {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto psd = imgedit::read_psd(bytes.str(), false);
    if (!psd) {
      std::fprintf(stderr, "%s\n", psd.error().message.c_str());
      return 1;
    }
    std::fprintf(stderr, "size %ux%u\n", psd->picture.width, psd->picture.height);
  } else if (mode == "edit" && argc == 6) {
    std::ifstream list(argv[3], std::ios::binary);
    std::ostringstream text;
    text << list.rdbuf();
    auto ops = imgedit::parse_edit_ops(text.str());
    auto format = imgedit::export_format_named(argv[5]);
    if (!ops || !format) {
      std::fputs(ops ? "unknown format\n" : (ops.error().message + "\n").c_str(), stderr);
      return 1;
    }
    auto source = imgedit::load_image_for_edit(argv[2]);
    if (!source) {
      std::fprintf(stderr, "%s\n", source.error().message.c_str());
      return 1;
    }
    auto encoded = imgedit::encode_edited(std::move(*source), *ops, *format, 90, std::nullopt);
    if (!encoded) {
      std::fprintf(stderr, "%s\n", encoded.error().message.c_str());
      return 1;
    }
    std::ofstream(argv[4], std::ios::binary) << encoded->bytes;
    std::fprintf(stderr, "size %ux%u\n", encoded->width, encoded->height);
  } else {
    return 2;
  }
  std::printf("%.3f\n", seconds_since(start));
  return 0;
}
