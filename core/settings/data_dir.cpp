#include "core/settings/data_dir.h"

#include <mutex>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/temp_folders.h"
#include "platform/terminals.h"
#include "platform/this_process.h"

namespace tw::settings {

namespace {

constexpr std::string_view kProduct = "tarnwright";

// An environment or account value that can stand for a folder: absolute and valid UTF-8 (the
// XDG rules say a relative value is to be ignored).
std::optional<std::string> usable_dir(std::optional<std::string> value) {
  if (!value || !value->starts_with('/') || !utf8_valid(*value)) return std::nullopt;
  std::string dir = std::move(*value);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::optional<std::string> program_dir() { return platform::own_program_folder(); }

std::optional<std::string> config_home() {
  if (auto dir = usable_dir(platform::environment_variable("XDG_CONFIG_HOME"))) return dir;
  if (auto home = usable_dir(platform::environment_variable("HOME")))
    return join_path(*home, ".config");
  if (auto home = usable_dir(platform::account_home_folder())) return join_path(*home, ".config");
  return std::nullopt;
}

// The last resort when the account has no home folder. A fixed name in the shared temporary
// folder could be made in advance by another user and filled with settings or links, so this is
// a fresh folder of our own (mode 0700, random name), the same one for the whole run.
std::string private_temp_dir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    std::string base = usable_dir(platform::environment_variable("TMPDIR")).value_or("/tmp");
    if (auto made = platform::make_fresh_private_folder(base, "tarnwright-")) {
      dir = std::move(*made);
    } else {
      // Nothing can ever be created below a path through /dev/null, so every write fails and
      // every read finds nothing, which is the safe outcome.
      dir = "/dev/null/tarnwright";
    }
  });
  return dir;
}

}  // namespace

std::optional<std::string> portable_data_dir_in(std::optional<std::string_view> program_folder) {
  if (!program_folder) return std::nullopt;
  if (!platform::stat_path(join_path(*program_folder, "portable.flag"), /*follow_links=*/true))
    return std::nullopt;
  return join_path(*program_folder, "data");
}

std::string app_data_dir_in(std::optional<std::string_view> program_folder) {
  if (auto portable = portable_data_dir_in(program_folder)) return *portable;
  if (auto config = config_home()) return join_path(*config, kProduct);
  return private_temp_dir();
}

std::optional<std::string> portable_data_dir() { return portable_data_dir_in(program_dir()); }

std::string app_data_dir() { return app_data_dir_in(program_dir()); }

}  // namespace tw::settings
