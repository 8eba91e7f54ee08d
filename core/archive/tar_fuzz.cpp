// Fuzz target: any bytes as a tar stream, and as a gzip stream holding one, read member by member
// with every member's data, as a listing and a walk over the members read them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/archive/memory_reader_testing.h"
#include "core/archive/streams.h"
#include "core/archive/tar.h"

namespace {

using tw::archive::testing::MemoryReader;

void read_all(tw::fs::ByteReader& in) {
  const tw::CancelToken never;
  tw::archive::TarReader tar(in);
  char buf[4096];
  for (int members = 0; members < 4096; ++members) {
    auto h = tar.next(never);
    if (!h || !*h) return;
    if (!tw::archive::tar_entry_record(**h)) (void)tw::archive::tar_left_out_name(**h);
    while (true) {
      auto n = tar.data().read(buf, never);
      if (!n || *n == 0) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryReader plain(data, size);
  read_all(plain);
  tw::archive::GzipReader gz(std::make_unique<MemoryReader>(data, size));
  read_all(gz);
  return 0;
}
