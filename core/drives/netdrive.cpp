/*
 * Turns a typed share or drive into a request to the desktop's mount service, and the outcome into
 * a path or a message for the user. A connect checks the share, then the letter, builds an smb
 * address, mounts it and searches the drive list for the place where it appeared. A disconnect
 * works the other way round: it finds the drive in the list first and unmounts it only if it is a
 * network drive. No state is kept between calls, since the service and the list both come from the
 * caller's NetDriveSystem.
 */
#include "core/drives/netdrive.h"

#include <string.h>

#include <algorithm>

#include "base/utf8.h"

namespace tw::drives {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

constexpr std::string_view kBadShareText = "網路位置要寫成 \\\\主機\\共用名稱";
constexpr std::string_view kBadLetterText = "磁碟機代號要是 A 到 Z 的一個字母";
constexpr std::string_view kReservedLetterText = "不能使用 A、B、C 這幾個代號";
constexpr std::string_view kNotNetworkDriveText = " 不是網路磁碟機,不會中斷它";

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Percent-encodes everything but the unreserved characters of an address.
std::string uri_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that one above 0x7F still gives an index from 0 to 15; a space,
  // 0x20, becomes %20.
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The user part of a Windows share's address: "DOMAIN\user" is written "DOMAIN;user".
std::string share_userinfo(std::string_view user) {
  // Only the first backslash divides; a later one is encoded as %5C. The ";" is added after
  // encoding, which would turn it into %3B.
  std::size_t sep = user.find('\\');
  if (sep == std::string_view::npos) return uri_encode(user);
  return uri_encode(user.substr(0, sep)) + ";" + uri_encode(user.substr(sep + 1));
}

// Overwrites a secret over its whole allocation before it is released.
struct WipeOnExit {
  std::string* secret;
  ~WipeOnExit() {
    if (!secret) return;
    // Growing to the capacity needs no new allocation and brings the bytes past the current length
    // into reach. explicit_bzero is not optimised away, as a plain memset before release may be.
    secret->resize(secret->capacity());
    explicit_bzero(secret->data(), secret->size());
    secret->clear();
  }
};

Error network_failure(const Error& e) {
  return e.os_code != 0 ? Error(network_drive_error_text(static_cast<std::uint32_t>(e.os_code)))
                        : Error(e.message);
}

}  // namespace

std::optional<std::string> parse_drive_letter(std::string_view text) {
  // "Z:\" loses its backslash, then its colon, and passes. "Z\:" ends in a colon, so only that is
  // dropped and the two characters left are refused.
  std::string_view t = trim_white_space(text);
  while (t.ends_with('\\')) t.remove_suffix(1);
  while (t.ends_with(':')) t.remove_suffix(1);
  if (t.size() != 1) return std::nullopt;
  char c = t[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  return std::string{ascii_upper(c), ':'};
}

bool is_unc_share(std::string_view text) {
  if (!text.starts_with("\\\\")) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    // Whole characters are decoded because bytes 0x80 to 0x9F also occur inside ordinary UTF-8
    // letters, where they are no control characters.
    char32_t cp = utf8_next(text, pos);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '/') return false;
  }
  std::vector<std::string_view> parts = split(text.substr(2), '\\');
  if (parts.size() < 2) return false;
  return std::ranges::all_of(
      parts, [](std::string_view p) { return !p.empty() && trim_white_space(p) == p; });
}

std::string network_drive_error_text(std::uint32_t code) {
  switch (code) {
    case 5:
      return "拒絕存取(帳號或密碼不對,或沒有權限)";
    case 53:
      return "找不到網路路徑(主機名稱不對、主機沒開機或網路不通)";
    case 67:
      return "找不到網路名稱(共用名稱不對)";
    case 85:
      return "這個磁碟機代號已經被使用";
    case 86:
    case 1326:
      return "帳號或密碼不對";
    case 1203:
    case 1204:
      return "網路位置格式不正確";
    case 1219:
      return "同一部主機已用另一組帳號連線;請先中斷那個連線,或改用相同帳號";
    case 1222:
      return "沒有可用的網路";
    case 2250:
      return "這個磁碟機代號沒有連到網路位置";
    case 2401:
      return "磁碟機上還有開啟中的檔案,請先關閉再中斷連線";
    case 2404:
      return "磁碟機正在使用中,請先離開該磁碟機再中斷連線";
  }
  return "Windows 錯誤碼 " + std::to_string(code);
}

Result<std::string> connect_network_drive(std::string_view unc, std::string_view letter,
                                          std::optional<std::string> user,
                                          std::optional<std::string> password,
                                          const NetDriveSystem& system) {
  // Set up before the first check so that a refusal wipes the password too. As a local it is
  // destroyed before the parameter it points to.
  WipeOnExit wipe{password ? &*password : nullptr};
  if (!is_unc_share(unc)) return fail(std::string(kBadShareText));
  // No letter is assigned on Linux; one that is given must still be a letter the form allows.
  if (!trim_white_space(letter).empty()) {
    auto name = parse_drive_letter(letter);
    if (!name) return fail(std::string(kBadLetterText));
    if (*name == "A:" || *name == "B:" || *name == "C:")
      return fail(std::string(kReservedLetterText));
  }

  // is_unc_share has made sure of at least two parts, so parts[0] and parts[1] exist below.
  std::vector<std::string_view> parts = split(unc.substr(2), '\\');
  std::string uri = "smb://";
  if (user && !user->empty()) uri += share_userinfo(*user) + "@";
  uri += uri_encode(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) uri += "/" + uri_encode(parts[i]);

  std::string_view secret = password ? std::string_view(*password) : std::string_view();
  if (auto r = platform::mount_network_share(uri, secret, system.service); !r)
    return fail(network_failure(r.error()));

  // Only host and share are compared, without regard to ASCII case. Deeper folders are appended to
  // the drive's path unencoded, because the answer is a file path.
  const std::string share = "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1]);
  for (const Drive& d : system.list_drives()) {
    if (d.kind != "network" || !d.remote || !ascii_iequal(*d.remote, share)) continue;
    std::string where = d.path;
    for (std::size_t i = 2; i < parts.size(); ++i) where += "/" + std::string(parts[i]);
    return where;
  }
  // The mount has succeeded by now, so a share missing from the list is no error.
  return std::string(unc);
}

Result<void> disconnect_network_drive(std::string_view drive, const NetDriveSystem& system) {
  std::string_view text = trim_white_space(drive);
  std::string key;
  bool by_letter = false;
  if (auto name = parse_drive_letter(text)) {
    key = *name;
    by_letter = true;
  } else if (text.starts_with('/')) {
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    key = std::string(text);
  } else {
    return fail(std::string(kBadLetterText));
  }

  std::optional<std::string> path;
  for (const Drive& d : system.list_drives()) {
    // Tested before the match, so the path of a fixed disk is refused even though it is listed.
    if (d.kind != "network") continue;
    bool match = by_letter ? ascii_iequal(std::string_view(d.path).substr(0, key.size()), key)
                           : d.path == key;
    if (match) {
      path = d.path;
      break;
    }
  }
  if (!path) return fail(key + std::string(kNotNetworkDriveText));
  if (auto r = platform::unmount_network_share(*path, system.service); !r)
    return fail(network_failure(r.error()));
  return {};
}

}  // namespace tw::drives
