#include "core/settings/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/safe_file.h"
#include "platform/fs.h"

namespace tw::settings {

Result<std::string> read_file_bytes(std::string_view path, std::optional<std::uint64_t> limit) {
  // Non-blocking, so that a pipe or a device in place of the file cannot stall the caller.
  int fd = open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(platform::last_os_error());
  platform::File file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(platform::last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(platform::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(platform::os_error(EINVAL));
  if (limit && std::uint64_t(st.st_size) > *limit) return fail(platform::os_error(EFBIG));
  std::string out;
  out.reserve(std::size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_os_error());
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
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
