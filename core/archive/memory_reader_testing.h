#pragma once
// Test support for fuzz targets: the fuzzer's input bytes read in place as a stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"

namespace tw::archive::testing {

class MemoryReader final : public fs::ByteReader {
 public:
  MemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken&) override {
    const std::size_t n = std::min(buf.size(), size_ - at_);
    std::memcpy(buf.data(), data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace tw::archive::testing
