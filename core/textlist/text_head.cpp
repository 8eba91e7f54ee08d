#include "core/textlist/text_head.h"

#include <algorithm>
#include <span>

#include "core/textlist/decode.h"

namespace tw::textlist {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// The head of a file of `size` bytes from the `bytes` read of it, `max_bytes` having been asked.
TextHead head_of(const std::string& bytes, std::uint64_t size, std::uint64_t max_bytes,
                 std::string_view language) {
  TextHead head;
  head.size = size;
  head.truncated = max_bytes < size;
  head.binary = looks_binary(bytes);
  auto decoded = decode_text_auto(bytes, language);
  head.text = std::move(decoded.text);
  head.encoding = decoded.encoding;
  return head;
}

// At most `max_bytes` from `read` (a piece at a time, 0 at the end), the room reserved after
// `size_hint`.
template <class Read>
Result<std::string> read_up_to(std::uint64_t max_bytes, std::uint64_t size_hint, Read read) {
  std::string bytes;
  // The file's size is only a hint for the buffer: it may grow or shrink while it is read.
  bytes.reserve(static_cast<std::size_t>(std::min(max_bytes, size_hint)));
  while (bytes.size() < max_bytes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - bytes.size()));
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    const std::size_t got = TW_TRY(read(std::span<char>(bytes.data() + at, want)));
    bytes.resize(at + got);
    if (got == 0) break;
  }
  return bytes;
}

}  // namespace

Result<TextHead> read_text_head(fs::FileBackend& backend, std::string_view path,
                                std::uint64_t max_bytes, const CancelToken& cancel,
                                std::string_view language) {
  fs::OpenedFile file = TW_TRY(backend.open_read(path, 0, cancel));
  const std::string bytes = TW_TRY(read_up_to(max_bytes, file.meta.size, [&](std::span<char> buf) {
    return file.reader->read(buf, cancel);
  }));
  return head_of(bytes, file.meta.size, max_bytes, language);
}

Result<TextHead> read_text_head(ReadableSource& source, std::uint64_t max_bytes,
                                std::string_view language) {
  TW_TRY(source.seek(0));
  const std::string bytes = TW_TRY(
      read_up_to(max_bytes, source.size(), [&](std::span<char> buf) { return source.read(buf); }));
  return head_of(bytes, source.size(), max_bytes, language);
}

ojson text_head_json(const TextHead& head) { return record_json(head); }

}  // namespace tw::textlist
