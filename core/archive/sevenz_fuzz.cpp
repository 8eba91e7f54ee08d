// Fuzz target: any bytes as a 7z archive, listed and every member read to its end, as browsing,
// extraction and the archive test read them; inputs of odd length are read with a password, so
// that encrypted headers and data are decoded too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/archive/sevenz.h"
#include "core/archive/sevenz_format.h"
#include "core/fs/random_reader.h"

namespace {

// The fuzzer's bytes read in place, as a file open for positioned reads.
class MemoryFile final : public tw::fs::PositionedFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  tw::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                                  const tw::CancelToken&) override {
    if (offset >= size_) return 0;
    const std::size_t n = std::min<std::uint64_t>(buf.size(), size_ - offset);
    std::memcpy(buf.data(), data_ + offset, n);
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoders may take what a real archive needs, but not more than a fuzzer's memory allows.
  tw::archive::sevenz::set_decoder_memory_limit(64u << 20);
  tw::archive::ArchiveOptions options;
  if (size % 2 == 1) options.password = "pw";
  tw::fs::ItemMeta meta;
  meta.size = size;
  meta.size_known = true;
  auto reader = tw::archive::make_sevenz_reader(
      tw::fs::RandomReader::over(std::make_unique<MemoryFile>(data, size), meta), options);
  const tw::CancelToken never;
  auto entries = reader->entries(never);
  if (!entries) return 0;
  // Bounded output: a small input may declare gigabytes.
  std::uint64_t budget = 16u << 20;
  char buf[8192];
  (void)reader->for_each(
      [&](std::size_t, const tw::archive::ArchiveEntry&,
          tw::fs::ByteReader& in) -> tw::Result<bool> {
        while (budget > 0) {
          auto n = in.read(buf, never);
          if (!n) return tw::fail(std::move(n.error()));
          if (*n == 0) return true;
          budget -= std::min<std::uint64_t>(budget, *n);
        }
        return false;
      },
      never);
  if (!entries->empty() && !(*entries)[0].is_dir) {
    auto one = reader->open_member(0, never);
    if (one) (void)(*one)->read(buf, never);
  }
  return 0;
}
