#include "core/remotes/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/utf8.h"
#include "core/tlspin/tlspin.h"
#include "platform/secrets.h"

namespace tw::remotes {

namespace {

Error field_error(std::string_view field) {
  return Error(fmt::format("連線設定的欄位 {} 型別不正確", field), "invalid-input");
}

Result<void> read_text(const json& v, const char* key, std::string& out) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(field_error(key));
  out = it->get<std::string>();
  return {};
}

Result<void> read_opt_text(const json& v, const char* key, std::optional<std::string>& out) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) {
    out.reset();
    return {};
  }
  if (!it->is_string()) return fail(field_error(key));
  out = it->get<std::string>();
  return {};
}

Result<void> read_flag(const json& v, const char* key, bool& out) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return {};
  if (!it->is_boolean()) return fail(field_error(key));
  out = it->get<bool>();
  return {};
}

std::string trimmed(std::string_view text) { return std::string(vpath::trim_spaces(text)); }

std::size_t code_points(std::string_view text) {
  return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool host_ok(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    bool colon = false;
    for (char c : inner) {
      if (c == ':')
        colon = true;
      else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.')
        return false;
    }
    return colon;
  }
  if (host.empty() || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool is_ftp(std::string_view p) { return p == "ftp" || p == "ftps"; }
bool is_dav(std::string_view p) { return p == "dav" || p == "davs"; }

template <std::size_t N>
bool one_of(std::string_view v, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

constexpr std::string_view kColours[] = {"", "red", "orange", "yellow", "green", "blue", "purple"};
constexpr std::string_view kEnvironments[] = {"prod", "test", "dev"};
constexpr std::string_view kEncodings[] = {"",          "big5",   "gbk",    "gb18030",
                                           "shift_jis", "euc-jp", "euc-kr", "windows-1252"};

Error invalid(std::string_view text) { return Error(std::string(text), "invalid-input"); }

}  // namespace

ojson profile_json(const RemoteProfile& p) {
  ojson o = ojson::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["proto"] = p.proto;
  o["host"] = p.host;
  o["port"] = p.port;
  o["user"] = p.user;
  o["auth"] = p.auth;
  o["keyPath"] = p.key_path ? ojson(*p.key_path) : ojson(nullptr);
  o["startDir"] = p.start_dir;
  o["color"] = p.color;
  o["env"] = p.env ? ojson(*p.env) : ojson(nullptr);
  o["allowPlain"] = p.allow_plain;
  o["encoding"] = p.encoding;
  o["certPin"] = p.cert_pin ? ojson(*p.cert_pin) : ojson(nullptr);
  o["codeLogin"] = p.code_login;
  return o;
}

Result<RemoteProfile> profile_from_json(const json& v) {
  if (!v.is_object()) return fail(invalid("連線設定必須是物件"));
  RemoteProfile p;
  TW_TRY(read_text(v, "id", p.id));
  TW_TRY(read_text(v, "name", p.name));
  TW_TRY(read_text(v, "proto", p.proto));
  if (p.proto.empty()) p.proto = "sftp";
  TW_TRY(read_text(v, "host", p.host));
  if (auto it = v.find("port"); it != v.end() && !it->is_null()) {
    // A whole number in range only: 22.5 or 70000 is no port.
    bool ok = false;
    if (it->is_number_unsigned()) {
      const auto n = it->get<std::uint64_t>();
      ok = n >= 1 && n <= 65535;
      if (ok) p.port = std::uint16_t(n);
    } else if (it->is_number_integer()) {
      ok = false;  // negative
    }
    if (!ok) return fail(invalid("連接埠需為 1–65535"));
  } else if (auto kind = remote_proto_from_name(p.proto)) {
    p.port = vpath::default_port(*kind);
  }
  TW_TRY(read_text(v, "user", p.user));
  TW_TRY(read_text(v, "auth", p.auth));
  if (p.auth.empty()) p.auth = "password";
  TW_TRY(read_opt_text(v, "keyPath", p.key_path));
  TW_TRY(read_text(v, "startDir", p.start_dir));
  TW_TRY(read_text(v, "color", p.color));
  TW_TRY(read_opt_text(v, "env", p.env));
  TW_TRY(read_flag(v, "allowPlain", p.allow_plain));
  TW_TRY(read_text(v, "encoding", p.encoding));
  TW_TRY(read_opt_text(v, "certPin", p.cert_pin));
  TW_TRY(read_flag(v, "codeLogin", p.code_login));
  return p;
}

Result<RemoteProfile> check_profile(RemoteProfile p) {
  p.id = trimmed(p.id);
  if (!p.id.empty()) TW_TRY(platform::remote_secret_entry(p.id));
  p.name = trimmed(p.name);
  if (p.name.empty()) return fail(invalid("請輸入名稱"));
  if (code_points(p.name) > 80) return fail(invalid("名稱最多 80 個字"));
  p.host = trimmed(p.host);
  if (p.host.empty()) return fail(invalid("請輸入主機"));
  if (!host_ok(p.host)) return fail(invalid("主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)"));
  if (p.port == 0) return fail(invalid("連接埠需為 1–65535"));
  p.user = trimmed(p.user);
  // FTP without a user name signs in as anonymous.
  if (p.user.empty() && !is_ftp(p.proto)) return fail(invalid("請輸入使用者"));
  if (!remote_proto_from_name(p.proto)) return fail(invalid("不支援的協定"));
  if (p.proto == "sftp") {
    if (p.auth != "password" && p.auth != "key" && p.auth != "agent")
      return fail(invalid("SFTP 只能用密碼、私鑰檔或 ssh-agent"));
  } else if (is_ftp(p.proto)) {
    if (p.auth != "password")
      return fail(invalid("FTP 只能用密碼(匿名登入請把使用者設為 anonymous)"));
  } else if (p.auth != "password" && p.auth != "token") {
    return fail(invalid("WebDAV 只能用密碼或權杖"));
  }
  if (!is_ftp(p.proto)) p.encoding.clear();
  if (!one_of(p.encoding, kEncodings)) return fail(invalid("不支援的檔名編碼"));
  if (p.auth == "key") {
    p.key_path = trimmed(p.key_path.value_or(""));
    if (p.key_path->empty()) return fail(invalid("請輸入私鑰檔路徑"));
  } else {
    p.key_path.reset();
  }
  p.start_dir = trimmed(p.start_dir);
  if (!p.start_dir.empty() && p.start_dir.front() != '/')
    return fail(invalid(is_dav(p.proto) ? "起始目錄需為空(伺服器根目錄)或以 / 開頭"
                                        : "起始目錄需為空(登入資料夾)或以 / 開頭"));
  if (!one_of(p.color, kColours)) return fail(invalid("不支援的顏色"));
  if (p.env && !one_of(*p.env, kEnvironments)) return fail(invalid("不支援的環境"));
  if (p.proto != "dav" && p.proto != "ftp") p.allow_plain = false;
  if (p.proto == "davs" || p.proto == "ftps") {
    if (p.cert_pin && !trimmed(*p.cert_pin).empty()) {
      auto pin = tlspin::normalize_cert_pin(*p.cert_pin);
      if (!pin) return fail(tlspin::cert_pin_format_error());
      p.cert_pin = std::move(*pin);
    } else {
      p.cert_pin.reset();
    }
  } else {
    p.cert_pin.reset();
  }
  return p;
}

std::optional<vpath::RemoteKind> remote_proto_from_name(std::string_view name) {
  using K = vpath::RemoteKind;
  if (name == "sftp") return K::Sftp;
  if (name == "dav") return K::Dav;
  if (name == "davs") return K::Davs;
  if (name == "ftp") return K::Ftp;
  if (name == "ftps") return K::Ftps;
  return std::nullopt;
}

vpath::RemoteKey sftp_key_from_profile(const RemoteProfile& p) {
  vpath::RemoteKey key;
  key.kind = remote_proto_from_name(p.proto).value_or(vpath::RemoteKind::Sftp);
  key.host = ascii_lowered(p.host);
  key.port = p.port;
  if (!p.user.empty()) key.user = p.user;
  return key;
}

bool profile_matches(const RemoteProfile& p, const vpath::RemoteKey& key) {
  auto kind = remote_proto_from_name(p.proto.empty() ? "sftp" : p.proto);
  // A location without a user is an anonymous FTP one: the FTP connection saved without a user.
  const bool user_matches = key.user ? *key.user == p.user : p.user.empty() && is_ftp(p.proto);
  return kind && *kind == key.kind && user_matches && ascii_iequal(p.host, key.host) &&
         p.port == key.port;
}

std::string profile_location_url(const RemoteProfile& p) {
  vpath::RemoteUrl url = vpath::remote_url_of_key(sftp_key_from_profile(p));
  std::string_view rest = p.start_dir;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!url.segments.empty()) url.segments.pop_back();
    } else {
      url.segments.emplace_back(part);
    }
  }
  return vpath::remote_url_text(url);
}

std::string new_connection_id() {
  std::random_device source;
  std::string id;
  for (int i = 0; i < 4; ++i) id += fmt::format("{:04x}", source() & 0xffff);
  return id;
}

}  // namespace tw::remotes
