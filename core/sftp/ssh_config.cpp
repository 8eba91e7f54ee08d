#include "core/sftp/ssh_config.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/sftp/ssh_config_text.h"
#include "platform/fs.h"
#include "platform/open_file.h"
#include "platform/this_process.h"

namespace tw::sftp {

namespace {

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_bytes(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space_byte(s[b])) ++b;
  while (e > b && is_space_byte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A Host line's words: applies when a plain word matches and no "!" word does.
bool host_line_applies(std::string_view value, std::string_view host) {
  bool any = false;
  for (const std::string& word : ssh_config_split_args(value)) {
    if (word.starts_with('!')) {
      if (ssh_host_pattern_match(std::string_view(word).substr(1), host)) return false;
    } else if (ssh_host_pattern_match(word, host)) {
      any = true;
    }
  }
  return any;
}

std::optional<std::uint16_t> parse_port(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n > 65535) return std::nullopt;
  return std::uint16_t(n);
}

std::optional<std::string> first_word(std::string_view value) {
  auto words = ssh_config_split_args(value);
  if (words.empty()) return std::nullopt;
  return std::move(words.front());
}

// A variable as text, or none when it is unset or (with `need_utf8`) not valid UTF-8.
std::optional<std::string> env_text(std::string_view name, bool need_utf8) {
  auto v = platform::environment_variable(name);
  if (!v) return std::nullopt;
  if (!need_utf8) return utf8_lossy(*v);
  if (!utf8_valid(*v)) return std::nullopt;
  return v;
}

bool host_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '%' || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view strip_brackets(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return host;
}

}  // namespace

SshHostConfig ssh_config_parse(std::string_view text, std::string_view host) {
  SshHostConfig out;
  bool applies = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_bytes(line);
    if (line.empty() || line.front() == '#') continue;

    std::size_t cut = 0;
    while (cut < line.size() && !is_space_byte(line[cut]) && line[cut] != '=') ++cut;
    std::string keyword = ascii_lowered(line.substr(0, cut));
    std::string_view value = line.substr(cut);
    while (!value.empty() && is_space_byte(value.front())) value.remove_prefix(1);
    if (value.starts_with('=')) value.remove_prefix(1);
    value = trim_bytes(value);

    if (keyword == "host") {
      applies = host_line_applies(value, host);
    } else if (keyword == "match") {
      applies = false;
      if (!out.unsupported) out.unsupported = "Match";
    } else if (!applies) {
      continue;
    } else if (keyword == "include") {
      if (!out.unsupported) out.unsupported = "Include";
    } else if (keyword == "user") {
      if (!out.user) out.user = first_word(value);
    } else if (keyword == "hostname") {
      if (!out.host_name) out.host_name = first_word(value);
    } else if (keyword == "port") {
      if (!out.port) out.port = parse_port(value);
    } else if (keyword == "proxyjump" || keyword == "proxycommand") {
      if (!out.proxy && !ascii_iequal(value, "none")) out.proxy = std::string(value);
    } else if (keyword == "identityfile") {
      if (auto w = first_word(value)) out.identity_files.push_back(std::move(*w));
    }
  }
  return out;
}

std::string ssh_default_user_name() {
  if (auto v = env_text("USERNAME", true)) return *v;
  if (auto v = env_text("USER", true)) return *v;
  return {};
}

std::string ssh_home_folder_text() {
  if (auto v = env_text("USERPROFILE", false)) return *v;
  if (auto v = env_text("HOME", false)) return *v;
  return {};
}

namespace {

// The file's text; empty when it is missing.
Result<std::string> read_config_text(const std::string& path) {
  auto refused = [&](const Error& e) {
    Error out(fmt::format("無法讀取 SSH 設定檔 {}:{};為避免略過其中的設定而直接連線,已停止連線",
                          path, e.message));
    out.kind = e.kind;
    out.os_code = e.os_code;
    return std::unexpected(std::move(out));
  };
  auto opened = platform::open_read_no_wait(path);
  if (!opened) {
    if (opened.error().is(io_kind::kNotFound)) return std::string();
    return refused(opened.error());
  }
  if (!opened->stat.is_regular()) return refused(platform::os_error(EISDIR));
  auto bytes = opened->file.read_to_end();
  if (!bytes) return refused(bytes.error());
  return utf8_lossy(*bytes);
}

}  // namespace

Result<SshSettings> ssh_settings_for(const SshTarget& target,
                                     const std::optional<std::string>& config_path) {
  std::string given(strip_brackets(target.host));
  std::string text;
  if (config_path) text = TW_TRY(read_config_text(*config_path));
  SshHostConfig config = ssh_config_parse(text, given);

  if (config.unsupported)
    return fail(fmt::format("~/.ssh/config 含有尚未支援的 {} 設定,無法確定其中是否有影響 {} "
                            "的設定(例如 ProxyJump),為避免繞過而直接連線,已停止連線。"
                            "請移除該設定或改用其他設定檔。",
                            *config.unsupported, given),
                std::string(io_kind::kUnsupported));
  if (config.proxy)
    return fail(fmt::format("~/.ssh/config 為 {} 設定了 ProxyJump / ProxyCommand,"
                            "尚未支援跳板連線;為避免繞過跳板直接連線,已停止連線",
                            given),
                std::string(io_kind::kUnsupported));

  std::string local_user = ssh_default_user_name();
  SshSettings out;
  if (target.user)
    out.user = *target.user;
  else if (config.user)
    out.user = *config.user;
  else
    out.user = local_user;
  if (out.user.empty()) return fail("缺少 SFTP 使用者名稱", std::string(io_kind::kInvalidInput));

  std::string home = ssh_home_folder_text();
  out.host_name = config.host_name
                      ? ssh_config_expand_path(*config.host_name, home, local_user, out.user, given)
                      : given;
  if (!host_name_allowed(out.host_name))
    return fail(
        fmt::format("~/.ssh/config 中 {} 的 HostName 無效(含逗號、空白或其他不允許的字元)", given),
        std::string(io_kind::kInvalidInput));
  out.port = (target.port == 22 && config.port) ? *config.port : target.port;
  for (const std::string& file : config.identity_files)
    out.identity_files.push_back(ssh_config_expand_path(file, home, local_user, out.user, given));
  return out;
}

}  // namespace tw::sftp
