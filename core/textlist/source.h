#pragma once
// What the text tools read from: a local file, or an open remote view named by its "twstream-"
// path (core/fs/remote_stream.h). Both have a length and are read from a given position.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "core/fs/remote_stream.h"
#include "platform/fs.h"

namespace tw::textlist {

// The answer for a "twstream-" path whose remote view is no longer open.
inline constexpr std::string_view kRemoteViewClosedText = "這個遠端檢視已經關閉,請重新開啟";
inline constexpr std::string_view kRemoteViewPrefix = fs::kStreamPathPrefix;

class ReadableSource {
 public:
  explicit ReadableSource(platform::File file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  explicit ReadableSource(fs::RemoteStreamPtr stream)
      : cursor_(fs::StreamCursor(stream)), size_(stream->size()) {}

  // The length when it was opened.
  std::uint64_t size() const { return size_; }
  // Moves to `offset` from the start; reading past the end gives nothing.
  Result<void> seek(std::uint64_t offset);
  // Up to buf.size() bytes from the current position; 0 at the end.
  Result<std::size_t> read(std::span<char> buf);
  // Reads until `buf` is full or the data ends; the number of bytes read.
  Result<std::size_t> read_full(std::span<char> buf);

 private:
  platform::File file_;
  std::optional<fs::StreamCursor> cursor_;
  std::uint64_t size_;
};

// Opens `path` for reading. A "twstream-" path names an open remote view, read through its
// stream; once the view is closed it fails with the not-found kind and kRemoteViewClosedText.
// Any other path opens the local file (a folder is refused; a named pipe does not block the
// reads); open failures answer the system's error.
Result<ReadableSource> open_file_or_stream(std::string_view path);

}  // namespace tw::textlist
