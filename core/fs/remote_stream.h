#pragma once
// Remote files viewed in place: a `RemoteStream` is a shared random-access view of one file of
// any backend (an SFTP, WebDAV or FTP server), read in blocks that stay cached (at most 16 MiB
// per stream), with a file that changes or shrinks under it reported instead of mixed in
// (core/fs/random_reader.h does the reading). Viewers do not get a local copy of such a file;
// they get a pseudo-path that names the open stream in the process-wide stream registry.
//
// A pseudo-path is "twstream-", 16 lower-case hex digits of a random 64-bit number, and the
// file's extension ("." and 1 to 10 ASCII letters or digits, lower-cased) when it has one, so
// that the kind of a pseudo-path still reads from its name. The registry keeps the newest 8
// streams; an older one is dropped from it, though whoever still holds that stream may read on.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/random_reader.h"

namespace tw::fs {

inline constexpr std::string_view kStreamPathPrefix = "twstream-";
inline constexpr std::size_t kMaxRegisteredStreams = 8;

class RemoteStream {
 public:
  // Opens `path` of `backend` and learns its size and modification time, against which every
  // later open of the file is checked.
  static Result<std::shared_ptr<RemoteStream>> open(FileBackendPtr backend, std::string path,
                                                    const CancelToken& cancel,
                                                    const RandomReaderOptions& options = {});

  std::uint64_t size() const { return reader_->size(); }
  const ItemMeta& meta() const { return reader_->meta(); }
  const std::string& path() const { return reader_->path(); }

  // Up to `buf.size()` bytes at `offset`; 0 at or past the size at opening. A file that changed
  // since fails with kFileChangedText for each block not cached yet; one that ended early fails
  // with kFileEndedEarlyText.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel = {});

 private:
  explicit RemoteStream(std::unique_ptr<RandomReader> reader) : reader_(std::move(reader)) {}
  std::unique_ptr<RandomReader> reader_;
};

using RemoteStreamPtr = std::shared_ptr<RemoteStream>;

// A reader of a stream with a position of its own; several cursors may share one stream.
class StreamCursor {
 public:
  explicit StreamCursor(RemoteStreamPtr stream) : stream_(std::move(stream)) {}
  std::uint64_t size() const { return stream_->size(); }
  std::uint64_t position() const { return position_; }
  void seek(std::uint64_t offset) { position_ = offset; }
  // Up to `buf.size()` bytes from the position, which moves on by the count; 0 at the end.
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel = {});

 private:
  RemoteStreamPtr stream_;
  std::uint64_t position_ = 0;
};

// The suffix a stream of the file `file_name` gets: "" or "." and its lower-cased extension.
std::string stream_path_suffix(std::string_view file_name);

// Registers `stream` under a new pseudo-path made for `file_name` and answers it. Beyond
// kMaxRegisteredStreams the oldest entries are dropped.
std::string stream_registry_add(RemoteStreamPtr stream, std::string_view file_name);
// Drops every entry named `name`; an unknown name changes nothing.
void stream_registry_remove(std::string_view name);
// The stream registered as `name`, or null.
RemoteStreamPtr stream_registry_get(std::string_view name);

// Whether `bytes` has the form of a pseudo-path: valid UTF-8 beginning with kStreamPathPrefix
// (that prefix alone counts). Takes no lock.
bool is_stream_path(std::string_view bytes);

}  // namespace tw::fs
