// Fuzz target: any bytes as a byte-range backup, restored over a small file. A restore that
// succeeds leaves the file exactly as long as the backup says; no backup makes it longer.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/undo/rewrite_backup.h"

namespace {

// One private scratch folder for the whole run, removed at its end.
struct Scratch {
  std::string dir;
  Scratch() {
    std::string tmpl = "/tmp/tw-ranges-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) __builtin_trap();
    dir = tmpl;
  }
  ~Scratch() {
    ::unlink((dir + "/backup").c_str());
    ::unlink((dir + "/file").c_str());
    ::rmdir(dir.c_str());
  }
};

const std::string& scratch() {
  static const Scratch s;
  return s.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string backup = scratch() + "/backup";
  const std::string file = scratch() + "/file";
  std::ofstream(backup, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(64, 'f');
  const tw::journal::Kept kept{file, backup, true, "", std::nullopt};
  const bool restored = tw::undo::restore_ranges(kept).has_value();
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) __builtin_trap();
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) length |= std::uint64_t(data[i]) << (8 * i);
  if (size >= 8 && std::uint64_t(st.st_size) > length) __builtin_trap();
  if (restored && std::uint64_t(st.st_size) != length) __builtin_trap();
  return 0;
}
