#include "core/cleanup/guard.h"

#include <map>

#include "platform/fs.h"
#include "platform/known_folders.h"

namespace tw::cleanup {

namespace {

// The user directories a desktop makes when user-dirs.dirs names none.
constexpr std::pair<std::string_view, std::string_view> kUserDirs[] = {
    {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOCUMENTS_DIR", "Documents"},
    {"XDG_DOWNLOAD_DIR", "Downloads"},  {"XDG_PICTURES_DIR", "Pictures"},
    {"XDG_MUSIC_DIR", "Music"},         {"XDG_VIDEOS_DIR", "Videos"},
    {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_PUBLICSHARE_DIR", "Public"},
};

constexpr std::string_view kSystemFolders[] = {"/", "/home", "/etc", "/usr", "/var", "/boot"};

std::string read_small_file(const std::string& path) {
  auto f = platform::File::open_read(path);
  if (!f) return {};
  std::string text;
  char buf[4096];
  // user-dirs.dirs is a few lines; a larger file is not one.
  while (text.size() < 65536) {
    auto n = f->read(buf);
    if (!n || *n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

// True when `inner` is `outer` or lies inside it (both comparison forms).
bool is_within(std::string_view inner, std::string_view outer) {
  if (inner == outer) return true;
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

std::string normalize_for_compare(std::string_view path) {
  auto resolved = platform::canonical_path(path);
  std::string form = resolved ? std::move(*resolved) : std::string(path);
  while (!form.empty() && form.back() == '/') form.pop_back();
  return form;
}

std::vector<std::string> known_folder_list(const EnvLookup& env) {
  std::vector<std::string> list;
  for (auto dir : kSystemFolders) list.push_back(normalize_for_compare(dir));
  const BaseFolders base = base_folders(env);
  if (base.home) {
    list.push_back(normalize_for_compare(*base.home));
    std::map<std::string, std::string> dirs;
    if (base.config)
      dirs = platform::parse_user_dirs(read_small_file(join(*base.config, "user-dirs.dirs")),
                                       *base.home);
    for (const auto& [key, name] : kUserDirs) {
      auto it = dirs.find(std::string(key));
      list.push_back(
          normalize_for_compare(it != dirs.end() ? it->second : join(*base.home, name)));
    }
  }
  for (const auto& folder : {base.config, base.data, base.cache})
    if (folder) list.push_back(normalize_for_compare(*folder));
  if (base.config) list.push_back(normalize_for_compare(join(*base.config, "tarnwright")));
  return list;
}

GuardAnswer guard_known_folder(std::string_view path, const EnvLookup& env) {
  const auto refuse = [](std::string_view text) { return GuardAnswer{text, false}; };
  std::string trimmed(path);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || trimmed == "/") return refuse(kRefusedRoot);
  // A link is refused whatever it leads to. A mounted file system is not: /tmp is often one.
  if (auto st = platform::stat_path(trimmed, false); st && st->is_symlink())
    return refuse(kRefusedLink);
  const std::string p = normalize_for_compare(trimmed);
  if (p.size() < 4) return refuse(kRefusedRoot);
  for (const auto& known : known_folder_list(env))
    if (is_within(known, p)) return refuse(kRefusedKnown);

  // The standard places of temporary files, and a tmp or temp folder in the user's cache.
  for (std::string_view standard : {"/tmp", "/var/tmp"})
    if (is_within(p, normalize_for_compare(standard))) return {std::nullopt, false};
  if (const auto cache = base_folders(env).cache) {
    const std::string c = normalize_for_compare(*cache);
    if (is_within(p, c) && p != c) {
      const std::string_view last = std::string_view(p).substr(p.rfind('/') + 1);
      return {std::nullopt, !(last == "tmp" || last == "temp")};
    }
  }
  return {std::nullopt, true};
}

}  // namespace tw::cleanup
