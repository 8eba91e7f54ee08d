// Fuzz target: any text typed into a cell, in a plain and a date cell of both date systems. The
// conversion must give a value or a refusal, and a number must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/office/edit/sheet/input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office::edit::sheet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool date : {false, true}) {
    for (const bool date1904 : {false, true}) {
      const auto value = convert_cell_input(text, date, date1904);
      if (!value) continue;
      if (const double* n = std::get_if<double>(&*value); n && !std::isfinite(*n)) std::abort();
    }
  }
  return 0;
}
