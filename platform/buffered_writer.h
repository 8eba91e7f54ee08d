#pragma once
// Gathers small writes to an open file into one buffer, so a writer of many small records makes
// few system calls. A write as large as the buffer goes straight to the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tw::platform {

class BufferedWriter {
 public:
  BufferedWriter(File& file, std::size_t capacity) : file_(file), capacity_(capacity) {
    buf_.reserve(capacity);
  }
  Result<void> write(std::string_view bytes) {
    if (buf_.size() + bytes.size() > capacity_) TW_TRY(flush());
    if (bytes.size() >= capacity_) return file_.write_all(bytes);
    buf_.append(bytes);
    return {};
  }
  // Writes what the buffer holds; the caller flushes before it closes or syncs the file.
  Result<void> flush() {
    if (buf_.empty()) return {};
    TW_TRY(file_.write_all(buf_));
    buf_.clear();
    return {};
  }

 private:
  File& file_;
  std::size_t capacity_;
  std::string buf_;
};

}  // namespace tw::platform
