#pragma once
// Windows of decoded text and rows of bytes of a file of any size, for the F3 viewer: each call
// opens the file again and reads only the 64 KiB sample, one window, and at most 16 KiB before
// its position to find a line start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/lister/encodings.h"

namespace tw::lister {

struct TextWindowArgs {
  std::uint64_t offset = 0;
  std::uint64_t max_bytes = 0;  // raised to at least 16
  std::uint64_t max_lines = 0;  // 0: no limit
  std::optional<std::string> encoding;
  bool before = false;  // the window ends at the offset instead of starting there
  bool exact = false;   // the offset is taken as it is, not moved to its line's start
  std::string language;  // the interface language, for the automatic encoding
};

struct TextWindow {
  std::string text;
  std::string encoding;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint64_t size = 0;
  bool bom = false;
  bool binary = false;
  bool line_start = false;  // start is the data start or follows a line feed
};

inline auto record_fields(const TextWindow*) {
  using W = TextWindow;
  return record<W>("TextWindow", field("text", &W::text), field("start", &W::start),
                   field("end", &W::end), field("size", &W::size), field("encoding", &W::encoding),
                   field("bom", &W::bom), field("binary", &W::binary),
                   field("lineStart", &W::line_start));
}

Result<TextWindow> view_text_window(std::string_view path, const TextWindowArgs& args,
                                    const platform::CodePages& pages);

// One column per byte: a character followed by spaces up to its byte count (a wide character
// counts two columns), "." for control characters, bytes that form no character, and the
// pieces of a character cut by the row's end.
std::string render_row_cells(const ListerEncoding& encoding, std::string_view row);

struct RowsPage {
  std::vector<std::string> rows;
  std::string encoding;
  std::uint64_t offset = 0;  // of the first row
  std::uint64_t size = 0;
};

inline auto record_fields(const RowsPage*) {
  using P = RowsPage;
  return record<P>("RowsPage", field("offset", &P::offset), field("size", &P::size),
                   field("rows", &P::rows), field("encoding", &P::encoding));
}

// Rows of `width` bytes (at least 2) from the row holding `offset`; as text cells or, with
// `hex`, as "<offset>  <hex bytes>  <text cells>". The caller bounds `rows`.
Result<RowsPage> view_rows_page(std::string_view path, std::uint64_t offset, std::uint64_t rows,
                                std::uint64_t width, bool hex,
                                std::optional<std::string_view> encoding,
                                const platform::CodePages& pages, std::string_view language = {});

}  // namespace tw::lister
