/*
 * Loads one worksheet for editing together with a fingerprint of the workbook it came from. The
 * path and index are checked first, then the opened file is hashed and handed on to the package
 * reader, so version and cells come from the same open file. The sheet's HTML rendering runs for
 * its side effect of filling a collector, whose contents go into the result; from the HTML result
 * itself just the truncation flag and the hints are used.
 */
#include "core/office/edit/sheet/grid.h"

#include <array>

#include "base/blake3.h"
#include "core/kinds/gate.h"
#include "core/office/package/package.h"
#include "core/office/plain/plain.h"

namespace tw::office::edit::sheet {

Result<std::string> file_version(const platform::File& file, std::uint64_t size) {
  Blake3 hasher;
  std::array<char, 65536> buf;
  std::uint64_t offset = 0;
  while (offset < size) {
    const auto got = file.read_at(offset, buf);
    if (!got) return fail(std::string("cannot read"));
    // A read of nothing before size is reached ends the loop, which could not advance any further.
    if (*got == 0) break;
    hasher.update(std::string_view(buf.data(), *got));
    offset += *got;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : hasher.finalize()) {
    // High half first: byte 0xA3 becomes a3.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Result<SheetEditGrid> read_sheet_grid(std::string_view path, std::uint64_t index) {
  using office::sheet::SheetGridCollector;
  if (office_kind_of(path) != OfficeKind::Excel || index > office::sheet::kMaxSheetIndex)
    return fail(std::string(kOpenFormatRefused));
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  SheetEditGrid grid;
  // Must come before the package is opened, because that step moves the file away.
  grid.version = TW_TRY(file_version(checked.file, checked.size));
  auto package = office::OoxmlPackage::open(std::move(checked.file), checked.size);
  if (!package) return fail(std::string(kOpenFormatRefused));
  SheetGridCollector collected;
  auto html = office::sheet::sheet_to_html_package(**package, static_cast<std::uint32_t>(index),
                                                   &collected);
  if (!html)
    return fail(std::string(html.error() == office::PackageError::Limit ? kOfficePreviewLimit
                                                                        : kOpenFormatRefused));
  grid.sheets = std::move(collected.sheets);
  grid.font = std::move(collected.font);
  grid.size = collected.size;
  grid.lines = collected.lines;
  grid.head = collected.head;
  grid.num_w = collected.num_w;
  grid.cols = std::move(collected.cols);
  grid.rows = std::move(collected.rows);
  grid.truncated = html->truncated;
  grid.hints = std::move(html->hints);
  return grid;
}

}  // namespace tw::office::edit::sheet
