#include "core/settings/files.h"

#include <cerrno>

#include "core/fs/safe_file.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::settings {

Result<std::string> read_file_bytes(std::string_view path, std::optional<std::uint64_t> limit) {
  // Opened without waiting, so that a pipe or a device in place of the file cannot stall the
  // caller.
  auto opened = TW_TRY(platform::open_read_no_wait(path));
  const platform::FileStat& st = opened.stat;
  if (st.is_dir()) return fail(platform::os_error(EISDIR));
  if (!st.is_regular()) return fail(platform::os_error(EINVAL));
  if (limit && st.size > *limit) return fail(platform::os_error(EFBIG));
  std::string out;
  out.reserve(std::size_t(st.size));
  char buf[65536];
  for (;;) {
    const std::size_t n = TW_TRY(opened.file.read(buf));
    if (n == 0) break;
    out.append(buf, n);
    // The file may have grown since it was measured.
    if (limit && out.size() > *limit) return fail(platform::os_error(EFBIG));
  }
  return out;
}

Result<void> write_file_atomic(std::string_view path, std::string_view data) {
  // The folder is made private (or tightened) first; one that cannot be, such as a portable
  // data folder of another account, still takes the write when it allows it.
  (void)platform::ensure_private_dir(platform::parent_of(path));
  return fs::replace_file_atomic(path, data, fs::FileAccess::Private);
}

std::string_view skip_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace tw::settings
