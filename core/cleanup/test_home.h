#pragma once
// A fake home folder for the cleaning tests: a scratch folder, an environment that names it, and
// helpers that make files of a given size (sparse, so large sizes cost nothing) and age.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/cleanup/env.h"
#include "platform/fs.h"

namespace tw::cleanup::testing {

class FakeHome {
 public:
  FakeHome() { vars_["HOME"] = home(); std::filesystem::create_directories(home()); }

  std::string home() const { return dir_.path() + "/home/me"; }
  std::string root() const { return dir_.path(); }
  std::string operator/(std::string_view rel) const { return home() + "/" + std::string(rel); }

  void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }
  EnvLookup env() const {
    return [vars = vars_](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  static void folder(const std::string& path) { std::filesystem::create_directories(path); }
  // A file of `size` bytes (a hole: nothing is written).
  static void file(const std::string& path, std::uintmax_t size = 0) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    tw::testing::write_text(path, "");
    std::filesystem::resize_file(path, size);
  }
  // Sets the item's last-write time to `sec` seconds since 1970.
  static void age(const std::string& path, std::int64_t sec) {
    (void)platform::set_modified(path, platform::to_filetime({sec, 0}));
  }

 private:
  // Not under /tmp or /var/tmp: those are standard temporary folders, which the guard treats
  // apart. The checkout itself may sit there, so the first writable place outside them serves.
  static std::string scratch_base() {
    const auto outside_temp = [](const std::string& dir) {
      for (std::string_view standard : {"/tmp", "/var/tmp"}) {
        if (dir == standard || dir.starts_with(std::string(standard) + "/")) return false;
      }
      return !dir.empty() && ::access(dir.c_str(), W_OK) == 0;
    };
    std::vector<std::string> candidates{std::filesystem::current_path().string()};
    if (const char* home = std::getenv("HOME")) candidates.emplace_back(home);
    candidates.emplace_back("/dev/shm");
    for (const auto& dir : candidates) {
      std::error_code ec;
      const std::string real = std::filesystem::canonical(dir, ec).string();
      if (!ec && outside_temp(real)) return real;
    }
    return std::filesystem::current_path().string();
  }

  tw::testing::TempDir dir_{scratch_base()};
  std::map<std::string, std::string> vars_;
};

}  // namespace tw::cleanup::testing
