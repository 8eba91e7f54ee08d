// Fuzz target: any text as an operation list; a list that reads is applied to a small picture in
// each depth class, and whatever comes back is a whole picture of its own size and layout.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/imgedit/ops/ops.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = imgedit::parse_edit_ops(text);
  if (!ops) return 0;
  // Steps that would grow the picture beyond a fuzzing budget are left out.
  std::vector<imgedit::Op> small;
  for (const auto& op : *ops) {
    if (const auto* r = std::get_if<imgedit::Resize>(&op); r && std::uint64_t(r->w) * r->h > 1 << 16)
      continue;
    if (const auto* d = std::get_if<imgedit::Document>(&op); d && std::uint64_t(d->w) * d->h > 1 << 16)
      continue;
    small.push_back(op);
  }
  for (auto layout : {picture::Layout::Rgb8, picture::Layout::GrayAlpha16, picture::Layout::Rgba32F}) {
    auto got = imgedit::apply_edit_ops(picture::Picture::zeroed(17, 11, layout), small);
    if (!got) continue;
    const std::size_t samples =
        std::visit([](const auto& s) { return s.size(); }, got->samples);
    if (samples != got->pixel_count() * picture::channels_of(got->layout)) __builtin_trap();
  }
  return 0;
}
