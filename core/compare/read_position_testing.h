#pragma once
// Test support: whether this process has read into a file, so a test can change the file while
// a compare is reading it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tw::compare {

// True once a descriptor of this process open on `path` has been read past its start.
inline bool read_past_start(const std::string& path) {
  namespace stdfs = std::filesystem;
  for (const auto& fd : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (stdfs::read_symlink(fd.path(), ec) != stdfs::path(path)) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    std::uint64_t pos = 0;
    if (info >> key >> pos && key == "pos:" && pos > 0) return true;
  }
  return false;
}

}  // namespace tw::compare
