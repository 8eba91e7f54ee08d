#pragma once
// The copy of one file's data between two backends, and the local file system's own way of
// doing it (kernel copy, links copied as links). Nothing ever appears under the destination name
// before the whole file is written: the data goes to a temporary file in the destination folder,
// which takes the name by a rename that replaces nothing unless the caller decided to replace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"
#include "core/transfer/work_queue.h"

namespace tw::transfer {

// Told the bytes just copied; answers false to stop the copy.
using ByteProgress = std::function<bool(std::uint64_t bytes)>;

struct FileCopyResult {
  bool stopped = false;
  // A note on a completed copy: the source grew while it was copied.
  std::optional<std::string> warning;
  // The source as it was when the copy started (for a completed copy).
  std::optional<SourceStamp> source;
};

struct FileCopyOptions {
  // Both ends are the local file system: the kernel copies (clone where the file system can,
  // else an in-kernel copy), with mode bits, times and extended attributes.
  bool local_to_local = false;
  // Flush the data before the file takes its name.
  bool sync = false;
};

// Copies the data of one file (a local link is recreated as a link) to `dst_path`, committing
// as `expect` says. The source is never changed; a failure or a stop leaves no temporary file
// and nothing under the destination name.
Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress);

// Creates one local folder that must not exist yet (the top folder a run makes itself).
Result<void> make_local_folder_exclusive(std::string_view path);

// Gives a local folder the permission bits (without setuid, setgid and sticky) and the
// modification time of its source, to the nanosecond.
Result<void> set_local_folder_meta(std::string_view path, std::uint32_t mode,
                                   platform::Timestamp modified);

}  // namespace tw::transfer
