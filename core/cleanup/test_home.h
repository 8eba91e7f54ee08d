#pragma once
// A fake home folder for the cleaning tests: a scratch folder, an environment that names it, and
// helpers that make files of a given size (sparse, so large sizes cost nothing) and age.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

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
  // Not under /tmp: that is a standard temporary folder, which the guard treats apart.
  tw::testing::TempDir dir_{std::filesystem::current_path().string()};
  std::map<std::string, std::string> vars_;
};

}  // namespace tw::cleanup::testing
