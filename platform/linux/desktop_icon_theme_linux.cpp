// Icon lookup after the freedesktop icon theme rules, reduced to what file-type icons need:
// scale-1 folders, PNG and SVG files, the inherited themes and hicolor, and the unthemed pixmaps
// folder.
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/desktop/icon_theme.h"
#include "platform/known_folders.h"

namespace tw::platform {

namespace {

// One folder of a theme's index and the icon sizes it serves. The defaults for threshold and type
// stay in force when the index leaves those keys out.
struct ThemeDir {
  std::string name;
  int size = 0, min = 0, max = 0, threshold = 2;
  enum { Fixed, Scalable, Threshold } type = Threshold;

  bool matches(int want) const {
    switch (type) {
      case Fixed:
        return want == size;
      case Scalable:
        return want >= min && want <= max;
      case Threshold:
        return want >= size - threshold && want <= size + threshold;
    }
    return false;
  }
  // How far the wanted size lies outside what the folder serves, 0 when matches() holds. With size
  // 48 and threshold 2, a wanted 32 gives 48 - 2 - 32 = 14, and so does a wanted 64.
  int distance(int want) const {
    switch (type) {
      case Fixed:
        return std::abs(size - want);
      case Scalable:
        return want < min ? min - want : want > max ? want - max : 0;
      case Threshold:
        return want < size - threshold   ? size - threshold - want
               : want > size + threshold ? want - size - threshold
                                         : 0;
    }
    return INT_MAX;
  }
};

// One theme may be spread over several base folders; the roots keep the order of icon_bases(), so
// a user's copy of an icon is found before the system's.
struct Theme {
  std::vector<std::string> roots;  // <base>/<theme name> folders that exist
  std::vector<ThemeDir> dirs;
  std::vector<std::string> parents;
};

bool is_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Base folders in order of precedence, the user's first. Every entry must end in "icons", because
// find_icon_file cuts those five characters off to reach the pixmaps folder.
std::vector<std::string> icon_bases() {
  std::vector<std::string> out;
  const auto home = home_folder();
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/')
    out.push_back(std::string(data_home) + "/icons");
  else if (home)
    out.push_back(*home + "/.local/share/icons");
  if (home) out.push_back(*home + "/.icons");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset. Relative and empty items of the list are skipped below.
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view d = list.substr(0, colon);
    if (!d.empty() && d.front() == '/') out.push_back(std::string(d) + "/icons");
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return out;
}

// Collects every root of the theme but reads only the first index.theme found, so icons in a root
// without an index are still reachable. No index at all, or one that cannot be parsed, means no
// theme.
std::optional<Theme> load_theme(const std::string& name, const std::vector<std::string>& bases) {
  Theme theme;
  std::string index;
  for (const auto& base : bases) {
    const std::string root = base + "/" + name;
    if (!is_dir(root)) continue;
    theme.roots.push_back(root);
    if (index.empty() && is_file(root + "/index.theme")) index = root + "/index.theme";
  }
  if (index.empty()) return std::nullopt;
  GKeyFile* kf = g_key_file_new();
  // Theme index lists are separated by commas.
  g_key_file_set_list_separator(kf, ',');
  if (!g_key_file_load_from_file(kf, index.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(kf);
    return std::nullopt;
  }
  auto list = [&](const char* key) {
    std::vector<std::string> out;
    gsize n = 0;
    if (gchar** v = g_key_file_get_string_list(kf, "Icon Theme", key, &n, nullptr)) {
      for (gsize i = 0; i < n; ++i)
        if (*v[i]) out.emplace_back(v[i]);
      g_strfreev(v);
    }
    return out;
  };
  theme.parents = list("Inherits");
  for (const auto& dir : list("Directories")) {
    const char* group = dir.c_str();
    // The index may list a folder without describing it; with no group there is no size to judge
    // it by.
    if (!g_key_file_has_group(kf, group)) continue;
    // A missing or malformed number gives the fallback, so one bad key does not lose the whole
    // theme.
    auto integer = [&](const char* key, int fallback) {
      GError* e = nullptr;
      const int v = g_key_file_get_integer(kf, group, key, &e);
      if (e) {
        g_error_free(e);
        return fallback;
      }
      return v;
    };
    if (integer("Scale", 1) != 1) continue;
    ThemeDir d;
    d.name = dir;
    d.size = integer("Size", 0);
    if (d.size <= 0) continue;
    d.min = integer("MinSize", d.size);
    d.max = integer("MaxSize", d.size);
    d.threshold = integer("Threshold", 2);
    gchar* type = g_key_file_get_string(kf, group, "Type", nullptr);
    // A missing or unknown Type leaves the Threshold default.
    if (type && g_strcmp0(type, "Fixed") == 0) d.type = ThemeDir::Fixed;
    if (type && g_strcmp0(type, "Scalable") == 0) d.type = ThemeDir::Scalable;
    g_free(type);
    theme.dirs.push_back(std::move(d));
  }
  g_key_file_free(kf);
  return theme;
}

std::string desktop_theme_name() {
  std::string name = "Adwaita";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // The schema is looked up first because GSettings ends the process when a schema or key does not
  // exist. Without either, the default name stands.
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
             : nullptr;
  if (schema) {
    if (g_settings_schema_has_key(schema, "icon-theme")) {
      GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
      gchar* v = g_settings_get_string(s, "icon-theme");
      // The name becomes part of a path in load_theme, so one with a slash is ignored.
      if (v && *v && !std::strchr(v, '/')) name = v;
      g_free(v);
      g_object_unref(s);
    }
    g_settings_schema_unref(schema);
  }
  return name;
}

// The theme chain is read once per process: themes do not change under a running program
// often enough to pay for reading index files on every icon.
const std::vector<Theme>& theme_chain() {
  static std::once_flag once;
  static std::vector<Theme> chain;
  std::call_once(once, [] {
    const auto bases = icon_bases();
    std::set<std::string> seen;
    std::vector<std::string> queue{desktop_theme_name()};
    // Parents join the end of the queue, so the walk goes level by level: A inheriting B and C,
    // with B inheriting D, gives A, B, C, D. The seen set ends inheritance loops.
    for (std::size_t i = 0; i < queue.size() && chain.size() < 16; ++i) {
      if (!seen.insert(queue[i]).second) continue;
      if (auto t = load_theme(queue[i], bases)) {
        // The parents must be copied before the theme is moved into the chain.
        for (const auto& p : t->parents) queue.push_back(p);
        chain.push_back(std::move(*t));
      }
    }
    // Also reached when the limit of 16 stopped the walk before hicolor's turn, so the chain can
    // hold 17 themes.
    if (!seen.contains("hicolor"))
      if (auto t = load_theme("hicolor", bases)) chain.push_back(std::move(*t));
  });
  return chain;
}

// The icon file of `name` in one folder of the theme: the PNG, else the SVG.
std::optional<std::string> file_in(const Theme& theme, const ThemeDir& d, const std::string& name) {
  // The extension is the outer loop: a PNG in a later root wins over an SVG in an earlier one.
  for (const char* ext : {".png", ".svg"})
    for (const auto& root : theme.roots)
      if (std::string p = root + "/" + d.name + "/" + name + ext; is_file(p)) return p;
  return std::nullopt;
}

// Folders made for the size are tried first, in index order; failing that, the nearest folder that
// really holds the icon wins. For a wanted 32, fixed folders of 24 and 48 lie 8 and 16 away, so 24
// is taken.
std::optional<std::string> lookup_in(const Theme& theme, const std::string& name, int size) {
  for (const auto& d : theme.dirs) {
    if (!d.matches(size)) continue;
    if (auto p = file_in(theme, d, name)) return p;
  }
  std::optional<std::string> best;
  int best_distance = INT_MAX;
  for (const auto& d : theme.dirs) {
    const int dist = d.distance(size);
    // Skipping equal distances keeps the earlier folder on a tie and saves needless file checks.
    if (dist >= best_distance) continue;
    if (auto p = file_in(theme, d, name)) {
      best = std::move(p);
      best_distance = dist;
    }
  }
  return best;
}

// Names are pasted into paths, where a slash would lead into another folder.
bool safe_icon_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

// Candidate names for find_icon_file, in the order GIO gives them. The type is guessed from the
// file name together with the first bytes in `head`; a folder uses neither.
std::vector<std::string> content_type_icon_names(std::string_view file_name, bool folder,
                                                 std::string_view head) {
  std::vector<std::string> out;
  gchar* type = nullptr;
  if (folder) {
    type = g_strdup("inode/directory");
  } else {
    const std::string name(file_name);
    type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                head.size(), nullptr);
  }
  if (GIcon* icon = g_content_type_get_icon(type); icon) {
    if (G_IS_THEMED_ICON(icon))
      for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n)
        out.emplace_back(*n);
    g_object_unref(icon);
  }
  g_free(type);
  // The generic icons close the list, so an unusual type still gets a picture.
  const std::string generic = folder ? "folder" : "application-x-generic";
  if (std::find(out.begin(), out.end(), generic) == out.end()) out.push_back(generic);
  return out;
}

// The order of names outranks both theme and size: an earlier name found only in hicolor at a
// distant size still beats a later name in the user's own theme.
std::optional<std::string> find_icon_file(const std::vector<std::string>& names, int size) {
  const auto& chain = theme_chain();
  for (const auto& name : names) {
    if (!safe_icon_name(name)) continue;
    for (const auto& theme : chain)
      if (auto p = lookup_in(theme, name, size)) return p;
  }
  // Pixmaps come last, after every name has failed in every theme, and the wanted size plays no
  // part there.
  for (const auto& name : names) {
    if (!safe_icon_name(name)) continue;
    for (const auto& base : icon_bases()) {
      // The unthemed folder sits beside "icons": <data dir>/pixmaps.
      for (const char* ext : {".png", ".svg"})
        if (std::string p = base.substr(0, base.size() - 5) + "pixmaps/" + name + ext; is_file(p))
          return p;
    }
  }
  return std::nullopt;
}

}  // namespace tw::platform
