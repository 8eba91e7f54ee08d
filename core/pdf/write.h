#pragma once
// Writing a finished document: serialised whole in memory (never encrypted unless the tool
// encrypted it on purpose), then placed at the user's destination through the one save road
// (consent check, scratch folder beside it, placement as the last act).
//
// The byte form is the writer's: a classic cross-reference table without object streams (or
// object streams and a cross-reference stream when asked), its own binary mark, objects
// renumbered, and a fresh file identifier.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/output/placement.h"
#include "core/pdf/document.h"

namespace tw::pdf {

inline constexpr std::string_view kSerialiseFailedPrefix = "無法產生 PDF:";
inline constexpr std::string_view kWriteFailedPrefix = "無法寫入:";

// What a tool wrote.
struct Written {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint32_t pages = 0;
};

// Every stream without a filter is compressed with zlib at level 9 where that saves more than
// the 19 bytes a filter entry costs; a stream that fails to compress stays as it was.
void compress_streams(Document& doc);
// The same rule for one stream without a filter: true when it was compressed.
bool compress_stream(QPDFObjectHandle stream);

// The whole document as file bytes, or kSerialiseFailedPrefix with the writer's reason.
Result<std::string> serialise(Document& doc, bool object_streams = false);

// Puts `bytes` at `out` through a scratch folder beside it, after `confirmed` is checked once
// more; the number of bytes written. The scratch folder is gone afterwards on every path.
Result<std::uint64_t> write_output_file(std::string_view out, std::string_view bytes,
                                        const output::ConfirmedTarget& confirmed);

// The destination checked against `replace`, the document serialised and written.
Result<Written> write_pdf_output(Document& doc, std::string_view out,
                                 const output::ReplaceArg& replace, bool object_streams = false);

}  // namespace tw::pdf
