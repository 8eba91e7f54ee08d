#pragma once
// Byte-level reads of the viewers and the binary editor: the tail of a log in a known encoding,
// hex dump rows, raw bytes at an offset, and an exact-length copy between streams.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"

namespace tw::textlist {

// The end of a text file: `clipped` when anything at its front was left out.
struct DocumentSlice {
  std::string text;
  bool clipped = false;
  bool operator==(const DocumentSlice&) const = default;
};

inline auto record_fields(const DocumentSlice*) {
  return record<DocumentSlice>("DocumentSlice", field("text", &DocumentSlice::text),
                               field("clipped", &DocumentSlice::clipped));
}

inline constexpr std::string_view kUnknownTextEncodingText = "unknown text encoding";

// The last `max_bytes` bytes of text (UTF-8) of the local file `path`, decoded with the encoding
// a label of decode_text_auto or the web's labels names (a byte-order mark at the start of what
// is read overrides it). Only the last max_bytes × 4 + 8 KiB of the file are read. When the
// front was cut, a partial first line is dropped if its line feed comes early (within a fifth of
// max_bytes). An unknown label fails with kUnknownTextEncodingText before the file is opened.
Result<DocumentSlice> read_text_tail(std::string_view path, std::string_view encoding_label,
                                     std::uint64_t max_bytes);

struct HexRows {
  std::vector<std::string> rows;  // one per 16 bytes
  std::uint64_t offset = 0;       // the offset asked for
  std::uint64_t size = 0;         // the file's length
};

inline auto record_fields(const HexRows*) {
  return record<HexRows>("HexRows", field("offset", &HexRows::offset),
                         field("size", &HexRows::size), field("rows", &HexRows::rows));
}

// The bytes at `offset` (at most `length`, fewer at the end) as hex dump rows:
// "<offset, 8+ hex digits>  <bytes as hex, padded to 47>  <bytes as characters>", a full row
// 75 characters long; bytes outside 0x20-0x7E show as ".". The caller bounds `length`.
Result<HexRows> read_hex_rows(std::string_view path, std::uint64_t offset, std::uint64_t length);

// The bytes at `offset`: at most `length`, fewer at the end of the file, none beyond it. The
// caller bounds `length`.
Result<std::string> read_bytes_at(std::string_view path, std::uint64_t offset,
                                  std::uint64_t length);

// The error kinds of copy_exact's streams: a read failing with kInterruptedKind is repeated; a
// reader that ends early fails with kUnexpectedEofKind.
inline constexpr std::string_view kInterruptedKind = "interrupted";
inline constexpr std::string_view kUnexpectedEofKind = "unexpected-eof";
inline constexpr std::string_view kUnexpectedEofText = "unexpected end of file";

using StreamRead = std::function<Result<std::size_t>(std::span<char>)>;
using StreamWrite = std::function<Result<void>(std::string_view)>;

// Copies exactly `count` bytes from `read` (0 = its end) to `write`, 8 KiB at a time, each chunk
// written before the next read; never asks the reader for more than what is still missing.
// Read and write errors come back as they are.
Result<void> copy_exact(const StreamRead& read, const StreamWrite& write, std::uint64_t count);

}  // namespace tw::textlist
