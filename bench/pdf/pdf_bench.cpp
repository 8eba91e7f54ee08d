// Runs one PDF tool as its command body does and prints what it wrote:
//   tw-bench-pdf merge <a.pdf> <b.pdf> <out.pdf>   every page of a, then of b
//   tw-bench-pdf split <src.pdf> <dir>             one file per page
//   tw-bench-pdf info <src.pdf>                    the facts the editor reads first
//   tw-bench-pdf optimize <src.pdf> <out.pdf>      the lossless steps
//   tw-bench-pdf images <image|a4> <out.pdf> <picture>...   one page per picture
//   tw-bench-pdf stamp <src.pdf> <stamp.png> <out.pdf>      the picture on every page
// Driven by bench/pdf/run.sh beside qpdf and pdfinfo.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/pdf/facts.h"
#include "core/pdf/images.h"
#include "core/pdf/pages.h"
#include "core/pdf/protect.h"
#include "core/pdf/split.h"
#include "core/pdf/stamp.h"

namespace {

int failed(const tw::Error& e) {
  std::fprintf(stderr, "%s\n", e.message.c_str());
  return 1;
}

tw::pdf::Source source(const char* path) { return {path, tw::SecretText(), std::nullopt}; }

}  // namespace

int main(int argc, char** argv) {
  using namespace tw::pdf;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const auto none = tw::output::ReplaceArg::absent();
  if (mode == "merge" && argc == 5) {
    std::vector<std::shared_ptr<Document>> docs;
    std::vector<PageRef> all;
    for (int i = 2; i < 4; ++i) {
      auto opened = open_pdf_source(source(argv[i]));
      if (!opened) return failed(opened.error());
      const auto pages = page_list(opened->doc->qpdf())->size();
      for (std::uint32_t p = 1; p <= pages; ++p) all.push_back({std::uint64_t(i - 2), p, 0});
      docs.push_back(opened->doc);
    }
    auto merged = copy_opened_pages(docs, all);
    if (!merged) return failed(merged.error());
    compress_streams(**merged);
    auto w = write_pdf_output(**merged, argv[4], none);
    if (!w) return failed(w.error());
    std::printf("%u pages, %llu bytes\n", w->pages, static_cast<unsigned long long>(w->bytes));
    return 0;
  }
  if (mode == "split" && argc == 4) {
    std::vector<Written> written;
    auto r = split_pdf(source(argv[2]), SplitEach{}, argv[3], written);
    if (!r) return failed(r.error());
    std::printf("%zu files\n", written.size());
    return 0;
  }
  if (mode == "info" && argc == 3) {
    auto facts = read_pdf_info(argv[2], tw::SecretText());
    if (!facts) return failed(facts.error());
    std::printf("%u pages, %llu bytes\n", facts->pages,
                static_cast<unsigned long long>(facts->bytes));
    return 0;
  }
  if (mode == "optimize" && argc == 4) {
    auto w = optimize_pdf(source(argv[2]), argv[3], none, std::nullopt);
    if (!w) return failed(w.error());
    std::printf("%llu bytes\n", static_cast<unsigned long long>(w->bytes));
    return 0;
  }
  if (mode == "images" && argc >= 5) {
    const ImageFit fit = std::string_view(argv[2]) == "a4" ? ImageFit::A4 : ImageFit::Image;
    auto w = images_to_pdf({argv + 4, argv + argc}, fit, argv[3], none);
    if (!w) return failed(w.error());
    std::printf("%u pages, %llu bytes\n", w->pages, static_cast<unsigned long long>(w->bytes));
    return 0;
  }
  if (mode == "stamp" && argc == 5) {
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    auto w = stamp_pdf(source(argv[2]), {png, "", 0.5F, 0.5F, 0.55F, 0.3F, 35}, argv[4], none);
    if (!w) return failed(w.error());
    std::printf("%u pages, %llu bytes\n", w->pages, static_cast<unsigned long long>(w->bytes));
    return 0;
  }
  std::fputs(
      "usage: tw-bench-pdf merge a b out | split src dir | info src | optimize src out | "
      "images fit out pictures... | stamp src png out\n",
      stderr);
  return 2;
}
