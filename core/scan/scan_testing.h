#pragma once
// Fixture trees for the scan tests: files of a given length (sparse, so large sizes cost no disk),
// given modification times, links, and a memory file system mounted inside the tree where the
// test may mount one.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::scan::testing {

class Tree {
 public:
  // A fresh folder named `name` inside a new temporary folder.
  explicit Tree(const std::string& name = "scanroot") {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-scan-XXXXXX").string();
    base_ = ::mkdtemp(tmpl.data());
    root_ = base_ + "/" + name;
    std::filesystem::create_directories(root_);
  }
  ~Tree() {
    if (mounted_) ::umount2(mounted_path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void dir(const std::string& rel) { std::filesystem::create_directories(path(rel)); }

  // A file of `size` bytes (a hole beyond its first byte), last written `mtime_ms` after 1970
  // when given.
  void file(const std::string& rel, std::uint64_t size, std::int64_t mtime_ms = -1) {
    const std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (size > 0 && ::write(fd, "x", 1) != 1) std::abort();
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    ::close(fd);
    if (mtime_ms >= 0) {
      timespec times[2];
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = mtime_ms / 1000;
      times[1].tv_nsec = (mtime_ms % 1000) * 1'000'000;
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
  }

  void link(const std::string& rel, const std::string& target) {
    std::filesystem::create_symlink(target, path(rel));
  }

  // Mounts a memory file system at `rel` (created), holding one file; false when this process
  // may not mount.
  bool mount(const std::string& rel) {
    dir(rel);
    mounted_path_ = path(rel);
    if (::mount("tw-scan-test", mounted_path_.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    mounted_ = true;
    file(rel + "/inside.txt", 1234);
    return true;
  }

 private:
  std::string base_, root_, mounted_path_;
  bool mounted_ = false;
};

}  // namespace tw::scan::testing
