#pragma once
// Scratch folders on real file systems for the tests of the file layer: the disk that holds the
// system's temporary folder, a tmpfs, and (where the machine allows loop mounts) a FAT image
// mounted in a mount namespace private to the test process.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

extern char** environ;

namespace tw::testing {

inline bool exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a program with arguments and waits; true when it exits with 0.
inline bool run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves the test process into a mount namespace of its own (once), so that mounts made by the
// tests are seen by nobody else and vanish with the process. Needs root.
inline bool private_mount_namespace() {
  static const bool ok = [] {
    if (::geteuid() != 0) return false;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return ok;
}

inline bool kernel_has_filesystem(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line))
    if (line.size() >= type.size() && line.substr(line.size() - type.size()) == type &&
        (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
      return true;
  return false;
}

// Mounts a small tmpfs at `dir` in the private namespace; the reason when it cannot.
inline std::optional<std::string> mount_tmpfs(const std::string& dir) {
  if (!private_mount_namespace()) return "needs root and a private mount namespace";
  if (::mount("tw-test", dir.c_str(), "tmpfs", 0, "size=4m") != 0)
    return std::string("mounting a tmpfs failed: ") + strerror(errno);
  return std::nullopt;
}

// Unmounts what a test mounted, also when the test fails half way.
struct Unmount {
  std::string path;
  ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
};

// A FAT file system in an image file, mounted through a loop device in the private namespace.
class FatMount {
 public:
  FatMount() {
    if (!dir_.ok()) {
      reason_ = "no scratch folder";
      return;
    }
    if (!kernel_has_filesystem("vfat")) {
      reason_ = "this kernel has no vfat driver";
      return;
    }
    if (!private_mount_namespace()) {
      reason_ = "loop mounts need root and a private mount namespace";
      return;
    }
    std::string image = dir_ / "fat.img", mnt = dir_ / "mnt";
    std::filesystem::create_directory(mnt);
    std::ofstream(image).close();
    if (::truncate(image.c_str(), 8 << 20) != 0 || !run_program({"mkfs.vfat", image})) {
      reason_ = "mkfs.vfat (dosfstools) is missing or failed";
      return;
    }
    if (!run_program({"mount", "-o", "loop", image, mnt})) {
      reason_ = "loop mounting is not allowed here";
      return;
    }
    path_ = mnt;
  }
  ~FatMount() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }

  bool ok() const { return !path_.empty(); }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_, reason_;
};

}  // namespace tw::testing
