#pragma once
// A stretch of an open file mapped read-only into memory, for handing the file's bytes to the
// kernel (a socket send) without first copying them into a buffer of our own.
//
// The mapped pages are the file's own. When the file is cut shorter while a view of it exists,
// a page past the new end has nothing behind it: our own code touching it is killed by SIGBUS,
// while a system call copying from it (send) fails with EFAULT instead. So a view's bytes are
// only ever handed to system calls, never read, compared or copied by our code.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/fs.h"

namespace tw::platform {

class FileView {
 public:
  FileView() = default;
  FileView(FileView&& o) noexcept
      : base_(std::exchange(o.base_, nullptr)),
        mapped_(std::exchange(o.mapped_, 0)),
        skip_(std::exchange(o.skip_, 0)),
        size_(std::exchange(o.size_, 0)) {}
  FileView& operator=(FileView&& o) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();

  // The `length` bytes of `f` from `offset` (any offset: the mapping starts at the page below
  // it). Bytes that lie past the file's end are not refused here; a send from them fails. A
  // length of 0 maps nothing.
  static Result<FileView> map(const File& f, std::uint64_t offset, std::size_t length);

  // For system calls only (see above).
  const char* data() const { return static_cast<const char*>(base_) + skip_; }
  std::size_t size() const { return size_; }

 private:
  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t skip_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tw::platform
