#pragma once
// Test support: a page host started on scratch folders of its own, so its settings, operation
// log and trash never reach the user's, and files written into scratch folders.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/host_process.h"

namespace tw::testing {

// Writes a file, making its folders first.
inline void write_text_making_folders(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_text(path, bytes);
}

// A page host (`binary`) whose XDG_CONFIG_HOME and XDG_DATA_HOME are scratch folders; `settings`
// (when not empty) is written as its settings.json before it starts, and `env` adds to its
// environment.
struct ScratchHost {
  TempDir config, data_home;
  std::unique_ptr<HostProcess> process;

  explicit ScratchHost(const std::string& binary, const std::string& settings = "",
                       std::map<std::string, std::string> env = {}) {
    if (!settings.empty()) write_text_making_folders(config / "tarnwright/settings.json", settings);
    env["XDG_CONFIG_HOME"] = config.path();
    env["XDG_DATA_HOME"] = data_home.path();
    process = std::make_unique<HostProcess>(binary, std::vector<std::string>{}, env);
  }
};

}  // namespace tw::testing
