#pragma once
// Test support: a listing of a folder tree that shows every difference an undo could leave:
// each item's relative path, kind, permission bits, size and SHA-256 digest (a link's target).

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tw::undo::testing {

inline std::string sha256_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// One line per item below `root`, sorted: "path kind mode size digest".
inline std::vector<std::string> tree_listing(const std::string& root) {
  namespace stdfs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string line = path.substr(root.size()) + " ";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      line += "link -> " + stdfs::read_symlink(path, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      line += std::string("dir ") + mode;
    } else {
      line += std::string("file ") + mode + " " + std::to_string(st.st_size) + " " +
              sha256_hex(path);
    }
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tw::undo::testing
