/*
 * Passes seeks and reads to a remote view's cursor or to a local file, whichever the source was
 * built with; open_file_or_stream makes that choice once, from the path.
 */
#include "core/textlist/source.h"

#include <cerrno>
#include <string>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "platform/open_file.h"

namespace tw::textlist {

Result<void> ReadableSource::seek(std::uint64_t offset) {
  if (cursor_) {
    cursor_->seek(offset);
    return {};
  }
  return file_.seek(offset);
}

Result<std::size_t> ReadableSource::read(std::span<char> buf) {
  if (cursor_) return cursor_->read(buf);
  return file_.read(buf);
}

Result<std::size_t> ReadableSource::read_full(std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    // One read may give fewer bytes than asked, so the loop goes on behind the bytes already
    // stored. Zero ends it with a short count; an error returns at once and the count is lost.
    const std::size_t got = TW_TRY(read(buf.subspan(done)));
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<ReadableSource> open_file_or_stream(std::string_view path) {
  if (fs::is_stream_path(path)) {
    auto stream = fs::stream_registry_get(path);
    if (!stream) return fail(std::string(kRemoteViewClosedText), std::string(io_kind::kNotFound));
    return ReadableSource(std::move(stream));
  }
  auto opened = TW_TRY(platform::open_read_no_wait(path));
  if (opened.stat.is_dir()) return fail(platform::os_error(EISDIR));
  return ReadableSource(std::move(opened.file), opened.stat.size);
}

}  // namespace tw::textlist
