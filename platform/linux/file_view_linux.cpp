// Read-only views of open files on Linux (platform/file_view.h).

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/file_view.h"

namespace tw::platform {

FileView& FileView::operator=(FileView&& o) noexcept {
  if (this != &o) {
    if (base_) ::munmap(base_, mapped_);
    base_ = std::exchange(o.base_, nullptr);
    mapped_ = std::exchange(o.mapped_, 0);
    skip_ = std::exchange(o.skip_, 0);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

FileView::~FileView() {
  if (base_) ::munmap(base_, mapped_);
}

Result<FileView> FileView::map(const File& f, std::uint64_t offset, std::size_t length) {
  FileView view;
  if (length == 0) return view;
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset - offset % page;
  const std::uint64_t skip = offset - start;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - length ||
      length > std::numeric_limits<std::size_t>::max() - skip)
    return fail(os_error(EINVAL));
  const std::size_t mapped = static_cast<std::size_t>(skip) + length;
  // Not populated up front: the kernel's copy maps the pages as it reaches them, many at a
  // fault, and the first bytes go out before the last are mapped. Measured against MAP_POPULATE
  // on a range of 1 MiB, that costs no more and starts the sending sooner.
  void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, f.fd(), static_cast<off_t>(start));
  if (base == MAP_FAILED) return fail(last_os_error());
  view.base_ = base;
  view.mapped_ = mapped;
  view.skip_ = static_cast<std::size_t>(skip);
  view.size_ = length;
  return view;
}

}  // namespace tw::platform
