/*
 * Answers the zip library's source commands on top of a plain file, so that the library writes
 * straight into it. The write position and the size reached are kept in the `ZipTargetFile`, and
 * the file itself is moved only when bytes are written. Failures are left in its `error`, which
 * the library collects with a command of its own.
 */
#include "core/archive/zip_target.h"

#include <algorithm>

namespace tw::archive {

zip_int64_t zip_target_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& t = *static_cast<ZipTargetFile*>(state);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
          ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = t.size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&t.error, data, len);
    // The file is new and empty: there is nothing of an older archive to read.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_SEEK:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      t.at = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      // Seeking before each write is needed because ZIP_SOURCE_SEEK_WRITE changes only the number
      // `t.at`.
      if (auto r = t.file.seek(t.at); !r) return t.fail_with(r.error());
      if (auto r = t.file.write_all({static_cast<const char*>(data), len}); !r)
        return t.fail_with(r.error());
      t.at += len;
      // Going back must not shrink the size: 12 bytes written at 14 in a file of 1000 leave `at`
      // at 26 and the size at 1000.
      t.size = std::max(t.size, t.at);
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      // On a bad target the helper has already set `t.error`, and the position stays as it was.
      const auto to = zip_source_seek_compute_offset(t.at, t.size, data, len, &t.error);
      if (to < 0) return -1;
      t.at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(t.at);
    // Keeping, renaming or dropping the file is the caller's to do.
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      return 0;
    default:
      zip_error_set(&t.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace tw::archive
