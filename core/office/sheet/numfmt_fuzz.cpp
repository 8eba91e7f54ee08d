// Fuzz target: any bytes as a number-format code, tokenized and used for a few values, dates
// and a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/office/sheet/numfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office::sheet;
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  const NumFmtCode parsed = numfmt_parse(code);
  for (double v : {0.0, -1.5, 3.14159, 45292.75, 1e15, -1e-12, 2958465.99, 1e308})
    for (bool date1904 : {false, true}) (void)numfmt_format(v, parsed, date1904);
  (void)text_section_format("text", parsed);
  (void)is_date_format(parsed);
  return 0;
}
