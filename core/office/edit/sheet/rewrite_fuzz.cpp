// Fuzz target: any bytes as a worksheet rewritten with a few cell writes of every kind. The
// rewrite must give bytes or a refusal, and written bytes must take the same writes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/office/edit/sheet/rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office::edit::sheet;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  CellWrites writes;
  writes[1][1] = CellWrite{std::nullopt, CellValue(2.5)};
  writes[1][3] = CellWrite{4, CellValue(std::string(" a<&>"))};
  writes[3][2] = CellWrite{0, std::nullopt};
  writes[7][1] = CellWrite{std::nullopt, CellValue(ClearValue{})};
  writes[7][2] = CellWrite{std::nullopt, CellValue(true)};
  CellInfos infos;
  infos[cell_key(7, 1)] = CellInfo{3, false};
  const auto once = rewrite_worksheet(doc, writes, infos);
  if (!once) return 0;
  if (!rewrite_worksheet(*once, writes, infos)) std::abort();
  (void)mark_full_calc_on_load(doc);
  return 0;
}
