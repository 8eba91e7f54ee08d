/*
 * Finds the user's home, temporary and personal folders from environment variables, the password
 * database and the user-dirs.dirs file. A lookup settles the home folder first, since the location
 * of that file, the "$HOME" in its values and the default names all build on it. The file's text
 * then goes through a tolerant parser that skips lines it cannot use, so a damaged entry leads to
 * the default and not to an error. Paths are put together as text; whether the folders exist is
 * not checked.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/known_folders.h"

namespace tw::platform {

namespace {

// The quoted value after '=': backslash escapes the next character; none without both quotes.
std::optional<std::string> unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    // An escaped quote does not end the value: "a\"b" gives a"b. Whatever follows the closing
    // quote is ignored.
    if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (c == '"') {
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // '\r' is dropped at the end so that lines ending in CRLF parse like the others.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string config_home(const std::string& home) {
  const char* v = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as is an empty one.
  if (v && v[0] == '/') return v;
  return home + "/.config";
}

}  // namespace

std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // The last line may lack a newline; npos + 1 would wrap to 0 and the loop would read the same
    // text forever.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    if (!key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
    auto value = unquote(trim(line.substr(eq + 1)));
    if (!value) continue;
    std::string path;
    if (value->starts_with("$HOME")) {
      const std::string_view rest = std::string_view(*value).substr(5);
      // "$HOME" must be the whole first component: "$HOME/Music" becomes /home/u/Music, while
      // "$HOMER/x" is skipped.
      if (!rest.empty() && rest.front() != '/') continue;
      path = std::string(home) + std::string(rest);
    } else if (value->starts_with('/')) {
      path = *value;
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A later line for the same key wins. Trailing slashes are already gone, so "$HOME/" is stored
    // as /home/u and known_folder can recognise it as the home folder.
    out[std::string(key)] = std::move(path);
  }
  return out;
}

std::optional<std::string> home_folder() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::string(h);
  // getpwuid returns storage that a later call may overwrite, so the path is copied out at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir);
  return std::nullopt;
}

std::string temp_folder() {
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') return t;
  return "/tmp";
}

// None means either that no home folder is known or that the user turned this folder off.
std::optional<std::string> known_folder(KnownFolder which) {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  // Profile leaves here, so key and fallback are set by the switch for the other folders before
  // they are used.
  if (which == KnownFolder::Profile) return home;
  const char* key = nullptr;
  const char* fallback = nullptr;
  switch (which) {
    case KnownFolder::Desktop:
      key = "XDG_DESKTOP_DIR", fallback = "Desktop";
      break;
    case KnownFolder::Downloads:
      key = "XDG_DOWNLOAD_DIR", fallback = "Downloads";
      break;
    case KnownFolder::Documents:
      key = "XDG_DOCUMENTS_DIR", fallback = "Documents";
      break;
    case KnownFolder::Pictures:
      key = "XDG_PICTURES_DIR", fallback = "Pictures";
      break;
    case KnownFolder::Music:
      key = "XDG_MUSIC_DIR", fallback = "Music";
      break;
    case KnownFolder::Videos:
      key = "XDG_VIDEOS_DIR", fallback = "Videos";
      break;
    case KnownFolder::Profile:
      break;
  }
  std::ifstream in(config_home(*home) + "/user-dirs.dirs", std::ios::binary);
  // Stays empty when the file cannot be opened; the parser then finds no entries and the default
  // name is used.
  std::string text;
  // The file is a few hundred bytes; a larger one is read only in part.
  if (in) text.assign(std::istreambuf_iterator<char>(in), {});
  // A value cut through here has lost its closing quote, so unquote rejects it and no shortened
  // path gets out.
  if (text.size() > 64 * 1024) text.resize(64 * 1024);
  const auto dirs = parse_user_dirs(text, *home);
  if (auto it = dirs.find(key); it != dirs.end()) {
    if (it->second == *home) return std::nullopt;  // the user turned this folder off
    return it->second;
  }
  return *home + "/" + fallback;
}

}  // namespace tw::platform
