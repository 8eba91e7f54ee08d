#pragma once
// Where a content probe reads beyond the head it was given: positioned reads of an opened file,
// of bytes in memory, or of any reader that can read at a position.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::kinds {

class ProbeSource {
 public:
  virtual ~ProbeSource() = default;
  // Up to `buf.size()` bytes at `offset`; fewer only at the end of the data.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) = 0;
};

// Exactly `len` bytes at `offset` into `out`; false on a read error or when the data ends first.
bool read_exact_at(ProbeSource& source, std::uint64_t offset, std::size_t len, std::string& out);

// Positioned reads of an opened file; the file's own position is left alone.
class FileProbeSource final : public ProbeSource {
 public:
  explicit FileProbeSource(const platform::File& file) : file_(file) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override;

 private:
  const platform::File& file_;
};

// Bytes held in memory (a whole small file, a member read out of a package).
class BytesProbeSource final : public ProbeSource {
 public:
  explicit BytesProbeSource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override;

 private:
  std::string_view bytes_;
};

}  // namespace tw::kinds
