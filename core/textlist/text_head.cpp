#include "core/textlist/text_head.h"

#include <algorithm>
#include <span>

#include "core/textlist/decode.h"

namespace tw::textlist {

Result<TextHead> read_text_head(fs::FileBackend& backend, std::string_view path,
                                std::uint64_t max_bytes, const CancelToken& cancel,
                                std::string_view language) {
  fs::OpenedFile file = TW_TRY(backend.open_read(path, 0, cancel));
  constexpr std::size_t kChunk = 1 << 16;
  std::string bytes;
  // The file's size is only a hint for the buffer: it may grow or shrink while it is read.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, file.meta.size)));
  while (bytes.size() < max_bytes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - bytes.size()));
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    const std::size_t got =
        TW_TRY(file.reader->read(std::span<char>(bytes.data() + at, want), cancel));
    bytes.resize(at + got);
    if (got == 0) break;
  }
  TextHead head;
  head.size = file.meta.size;
  head.truncated = max_bytes < file.meta.size;
  head.binary = looks_binary(bytes);
  auto decoded = decode_text_auto(bytes, language);
  head.text = std::move(decoded.text);
  head.encoding = decoded.encoding;
  return head;
}

ojson text_head_json(const TextHead& head) { return record_json(head); }

}  // namespace tw::textlist
