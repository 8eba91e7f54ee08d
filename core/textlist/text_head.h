#pragma once
// The head of a file as text: what the quick view shows and the viewer looks at first. At most
// the asked number of bytes is read, from the start; the text is decoded as decode_text_auto
// finds it, and the binary test is made on the bytes read.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/backend.h"
#include "core/textlist/source.h"

namespace tw::textlist {

// What a head is read to when the caller names no size.
inline constexpr std::uint64_t kDefaultHeadBytes = 2097152;

struct TextHead {
  std::string text;
  std::string_view encoding;
  std::uint64_t size = 0;  // the whole file's
  bool truncated = false;  // the file is larger than the bytes asked for
  bool binary = false;
};

inline auto record_fields(const TextHead*) {
  using H = TextHead;
  return record<H>("TextHead", field("text", &H::text), field("encoding", &H::encoding),
                   field("size", &H::size), field("truncated", &H::truncated),
                   field("binary", &H::binary));
}

// Opens `path` on `backend` and reads at most `max_bytes` of it under `cancel`; the interface
// `language` settles the encoding of a short legacy text (see decode_text_auto). Opening and
// reading failures answer the backend's error.
Result<TextHead> read_text_head(fs::FileBackend& backend, std::string_view path,
                                std::uint64_t max_bytes, const CancelToken& cancel,
                                std::string_view language = {});

// The same from an opened file or remote view (open_file_or_stream), from its start; `size` is
// the source's.
Result<TextHead> read_text_head(ReadableSource& source, std::uint64_t max_bytes,
                                std::string_view language = {});

// {text, encoding, size, truncated, binary}, in that order.
ojson text_head_json(const TextHead& head);

}  // namespace tw::textlist
