/*
 * Finds the programs needed to open a terminal: an emulator with the arguments that make it run a
 * command, and the user's shells. Settings and PATH are only hints, since a candidate counts once
 * is_executable_file accepts it. find_terminal_emulator goes through its sources in order of
 * preference and stops at the first that resolves. Other functions locate a named program or this
 * program's own folder, and tell whether a path can be changed only by root.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/fs.h"
#include "platform/terminals.h"

namespace tw::platform {

namespace {

// stat follows links, so a linked program counts. The regular-file test is needed because folders
// commonly carry the execute bit as well.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A program named by a setting: an absolute path as it is, a bare name on PATH.
std::optional<std::string> resolve_program(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') {
    std::string path(text);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  return find_on_path(text);
}

// The GNOME desktop's terminal setting: the program and its declared "run this" argument.
std::optional<std::pair<std::string, std::string>> gnome_default_terminal() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  // The schema and its keys are checked before use because GSettings aborts the process when asked
  // for one that is not installed. TRUE extends the search to the parent sources.
  GSettingsSchema* schema = g_settings_schema_source_lookup(
      source, "org.gnome.desktop.default-applications.terminal", TRUE);
  if (!schema) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> out;
  if (g_settings_schema_has_key(schema, "exec")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* exec = g_settings_get_string(settings, "exec");
    std::string arg;
    if (g_settings_schema_has_key(schema, "exec-arg")) {
      gchar* a = g_settings_get_string(settings, "exec-arg");
      arg = a ? a : "";
      g_free(a);
    }
    // The pair copies the text, so exec can be freed right after. An empty setting counts as none.
    if (exec && *exec) out = std::pair<std::string, std::string>{exec, arg};
    g_free(exec);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return out;
}

// run_args stand between the emulator and the program, as in "wezterm start -- prog". An empty
// list means that the program follows the emulator's name directly.
struct KnownEmulator {
  std::string_view name;
  std::vector<std::string> run_args;
};

// Emulators whose "run this program" option takes the program and its arguments as separate
// arguments (those whose option takes one command text are left out on purpose).
const std::vector<KnownEmulator>& known_emulators() {
  // The order matters: find_terminal_emulator takes the first entry found on PATH.
  static const std::vector<KnownEmulator> kKnown = {
      {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"mate-terminal", {"-x"}},
      {"terminator", {"-x"}},
      {"alacritty", {"-e"}},
      {"kitty", {}},
      {"foot", {}},
      {"wezterm", {"start", "--"}},
      {"xterm", {"-e"}},
      {"urxvt", {"-e"}},
      {"rxvt-unicode", {"-e"}},
  };
  return kKnown;
}

}  // namespace

// Keeps absolute folders only, in order: "/bin::lib:/usr/bin" gives "/bin" and "/usr/bin". Shells
// read an empty part as the current folder; dropping it keeps programs there from being picked up.
std::vector<std::string> path_folders(std::string_view path_value) {
  std::vector<std::string> out;
  while (true) {
    const auto colon = path_value.find(':');
    const auto part = path_value.substr(0, colon);
    if (!part.empty() && part.front() == '/') out.emplace_back(part);
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return out;
}

// Takes bare names only, and the first folder with a match wins. An unset PATH finds nothing;
// there is no built-in default.
std::optional<std::string> find_in_path(std::string_view name,
                                        std::optional<std::string_view> path_value) {
  if (!path_value || name.empty() || name.find('/') != std::string_view::npos || name == "." ||
      name == "..")
    return std::nullopt;
  for (const auto& folder : path_folders(*path_value)) {
    std::string candidate = folder;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_in_path(name, path ? std::optional<std::string_view>(path) : std::nullopt);
}

// Reads one shell per line, cutting at "#" and trimming blanks and a carriage return: "/bin/zsh #
// main" gives "/bin/zsh". Lines that are not absolute paths are skipped, repeats are kept, and
// nothing is looked up on disk.
std::vector<std::string> parse_shells(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.empty() || line.front() != '/' || line.find('\0') != std::string_view::npos) continue;
    out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> listed_shells() {
  std::ifstream in("/etc/shells", std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> out;
  for (auto& shell : parse_shells(text))
    if (is_executable_file(shell)) out.push_back(std::move(shell));
  return out;
}

// SHELL comes first, then the account's entry, and either must be an executable file. "/bin/sh" is
// returned without that check, so the result is never empty.
std::string login_shell() {
  if (const char* shell = std::getenv("SHELL");
      shell && shell[0] == '/' && is_executable_file(shell))
    return shell;
  if (const passwd* pw = ::getpwuid(::getuid());
      pw && pw->pw_shell && pw->pw_shell[0] == '/' && is_executable_file(pw->pw_shell))
    return pw->pw_shell;
  return "/bin/sh";
}

// The table wins over a declared argument, even with an empty list: "kitty" with "-x" gives no
// arguments. An unknown emulator gets its declared argument, or "-e" if there is none.
std::vector<std::string> emulator_run_args(std::string_view file_name, std::string_view declared) {
  for (const auto& known : known_emulators())
    if (known.name == file_name) return known.run_args;
  if (!declared.empty()) return {std::string(declared)};
  return {"-e"};
}

std::optional<TerminalEmulator> find_terminal_emulator() {
  // Debian's alternative is bound to take the program as separate arguments after "-e".
  if (auto path = find_on_path("x-terminal-emulator"))
    return TerminalEmulator{*path, "x-terminal-emulator", {"-e"}};
  // A setting that does not resolve falls through to the next source. The whole text is taken as
  // the program, with no splitting into arguments. The name shown comes from the setting, the
  // arguments from the file that was found.
  if (auto gnome = gnome_default_terminal())
    if (auto path = resolve_program(gnome->first))
      return TerminalEmulator{*path, file_name_of(gnome->first),
                              emulator_run_args(file_name_of(*path), gnome->second)};
  if (const char* terminal = std::getenv("TERMINAL"))
    if (auto path = resolve_program(terminal))
      return TerminalEmulator{*path, file_name_of(terminal),
                              emulator_run_args(file_name_of(*path), {})};
  for (const auto& known : known_emulators())
    if (auto path = find_on_path(known.name))
      return TerminalEmulator{*path, std::string(known.name), known.run_args};
  return std::nullopt;
}

bool running_elevated() { return ::geteuid() == 0; }

// Checks the item and each folder above it, since whoever can write to a folder can replace what
// it holds. For "/usr/bin/env" that means the file, "/usr/bin", "/usr" and "/". One owner other
// than root, one group or world write bit, or a failed lstat gives false.
bool root_protected(std::string_view path) {
  auto real = canonical_path(path);
  if (!real) return false;
  std::string p = *real;
  while (true) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (p == "/") return true;
    const auto slash = p.rfind('/');
    // For "/usr" the slash is at 0 and substr would give an empty path, so the root is named
    // outright.
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

}  // namespace tw::platform

namespace tw::platform {

// Strips blanks, then quotes, so a quoted path pasted from elsewhere works; blanks inside the
// quotes stay. Text with a slash must be an absolute path to an executable file, so "bin/foot" is
// refused, and a bare name is searched for in path_value.
std::optional<std::string> find_program(std::string_view text,
                                        std::optional<std::string_view> path_value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.find('/') != std::string_view::npos) {
    std::string path(text);
    if (path.front() == '/' && is_executable_file(path)) return path;
    return std::nullopt;
  }
  return find_in_path(text, path_value);
}

std::optional<std::string> own_program_folder() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and cuts long targets silently, so a completely filled buffer is
  // treated as cut and refused.
  if (n <= 0 || std::size_t(n) >= buffer.size()) return std::nullopt;
  buffer.resize(std::size_t(n));
  const auto slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // A program directly below the root, such as "/tw", gives "/" instead of an empty string.
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

}  // namespace tw::platform
