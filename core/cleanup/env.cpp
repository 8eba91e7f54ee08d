/*
 * Turns environment variables into the base folders the advisers start from, and joins and lists
 * paths. base_folders settles the home folder first, because xdg falls back on it for each of the
 * other three.
 */
#include "core/cleanup/env.h"

#include "base/utf8.h"
#include "core/scan/primitives.h"
#include "platform/this_process.h"

namespace tw::cleanup {

std::optional<std::string> process_env(std::string_view name) {
  auto value = platform::environment_variable(name);
  if (!value || value->empty() || !utf8_valid(*value)) return std::nullopt;
  return value;
}

namespace {

std::optional<std::string> absolute(std::optional<std::string> value) {
  // A relative value counts as unset, so xdg goes on to the default under the home folder.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

std::optional<std::string> xdg(const EnvLookup& env, std::string_view name,
                               const std::optional<std::string>& home, std::string_view rel) {
  if (auto set = absolute(env(name))) return set;
  if (!home) return std::nullopt;
  return join(*home, rel);
}

}  // namespace

BaseFolders base_folders(const EnvLookup& env) {
  BaseFolders b;
  b.home = absolute(env("HOME"));
  b.config = xdg(env, "XDG_CONFIG_HOME", b.home, ".config");
  b.data = xdg(env, "XDG_DATA_HOME", b.home, ".local/share");
  b.cache = xdg(env, "XDG_CACHE_HOME", b.home, ".cache");
  return b;
}

std::string join(std::string_view base, std::string_view rel) {
  std::string out(base);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // A base of "/" keeps its only slash: with "snap" it gives "/snap", not "//snap", while "/a//"
  // gives "/a/snap".
  if (out != "/") out += '/';
  out += rel;
  return out;
}

std::vector<std::string> sub_folders(std::string_view folder) {
  return scan::read_dir_filtered(folder, [](std::string_view) { return true; });
}

}  // namespace tw::cleanup
