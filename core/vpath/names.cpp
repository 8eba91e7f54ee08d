#include "core/vpath/names.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::vpath {
namespace {

constexpr std::string_view kEmptyName = "名稱是空的";
constexpr std::string_view kBadCharacter = "含有不能用的字元 < > : \" / \\ | ? *";
constexpr std::string_view kBadEnding = "結尾不能是空白或句點";
constexpr std::string_view kTooLong = "名稱超過 255 字元";
constexpr std::string_view kReserved = "是 Windows 保留名稱";

bool is_sep(char c) { return c == '\\' || c == '/'; }

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out += utf8_next(text, pos);
  return out;
}

// Whether one plain name component would be altered by Windows path handling.
bool name_needs_verbatim(std::string_view name) {
  return name.ends_with(' ') || name.ends_with('.') || is_windows_reserved_name(name);
}

}  // namespace

bool is_windows_reserved_name(std::string_view name) {
  // Every device name starts with one of five letters, and an ASCII byte upper-cases to an ASCII
  // byte: a name that starts with another ASCII byte is none (most names, told by one byte).
  if (!name.empty() && static_cast<unsigned char>(name[0]) < 0x80) {
    switch (name[0] | 0x20) {
      case 'a':
      case 'c':
      case 'l':
      case 'n':
      case 'p':
        break;
      default:
        return false;
    }
  }
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  if (stem.empty()) return false;
  // Upper-casing never shortens a text in characters, so a long stem is never a device name.
  if (stem.size() > 4 * 7) return false;
  // An ASCII stem upper-cases byte by byte: Unicode casing is needed only for other scripts.
  if (std::ranges::all_of(stem, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (stem.size() < 3 || stem.size() > 7) return false;
    char buffer[7];
    for (std::size_t i = 0; i < stem.size(); ++i)
      buffer[i] = stem[i] >= 'a' && stem[i] <= 'z' ? char(stem[i] - 'a' + 'A') : stem[i];
    const std::string_view up(buffer, stem.size());
    static constexpr std::string_view kAsciiDevices[] = {"CON", "PRN",    "AUX",
                                                         "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(kAsciiDevices, up) != std::end(kAsciiDevices)) return true;
    return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' &&
           up[3] <= '9';
  }
  const std::u32string upper = code_points(unicode_upper(stem));
  static constexpr std::u32string_view kDevices[] = {U"CON", U"PRN",    U"AUX",
                                                     U"NUL", U"CONIN$", U"CONOUT$"};
  if (std::ranges::find(kDevices, std::u32string_view(upper)) != std::end(kDevices)) return true;
  if (upper.size() != 4) return false;
  const std::u32string_view head = std::u32string_view(upper).substr(0, 3);
  if (head != U"COM" && head != U"LPT") return false;
  const char32_t last = upper[3];
  return (last >= U'0' && last <= U'9') || last == U'\u00B9' || last == U'\u00B2' ||
         last == U'\u00B3';
}

bool is_safe_windows_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // What each byte is to the test, one table lookup: a name may hold it (0), it is an ASCII
  // byte a name may not hold (1), or it starts or continues a character of another script (2).
  // Names are checked by the thousand in a listing, and nearly all of them are ASCII: eight
  // bytes a name may hold are passed at once.
  static constexpr auto kBytes = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c <= 0x1F; ++c) t[std::size_t(c)] = 1;
    t[0x7F] = 1;
    for (char c : std::string_view("\"*/:<>?\\|")) t[static_cast<unsigned char>(c)] = 1;
    for (int c = 0x80; c <= 0xFF; ++c) t[std::size_t(c)] = 2;
    return t;
  }();
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t pos = 0; pos < name.size();) {
    if (pos + 8 <= name.size()) {
      const unsigned char* b = bytes + pos;
      if ((kBytes[b[0]] | kBytes[b[1]] | kBytes[b[2]] | kBytes[b[3]] | kBytes[b[4]] | kBytes[b[5]] |
           kBytes[b[6]] | kBytes[b[7]]) == 0) {
        pos += 8;
        continue;
      }
    }
    // An ASCII byte is a character of its own; only the rest is decoded, and only the C1
    // controls among them are refused.
    const unsigned char kind = kBytes[bytes[pos]];
    if (kind == 1) return false;
    if (kind == 0) {
      ++pos;
      continue;
    }
    const char32_t cp = utf8_next(name, pos);
    if (cp >= 0x7F && cp <= 0x9F) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  // Separators and colons are refused above, so the name is one ordinary path component.
  return !is_windows_reserved_name(name);
}

std::optional<std::string> verbatim_path_if_needed(std::string_view path) {
  // Only a drive path with a root (C:\) or a UNC path has an extended form; device and
  // already-extended paths keep theirs.
  if (path.starts_with('/') && !path.starts_with("//")) return std::nullopt;  // POSIX form
  const bool unc = path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]);
  const bool drive = path.size() >= 3 && path[1] == ':' && is_sep(path[2]);
  if (!unc && !drive) return std::nullopt;
  if (unc && path.size() > 3 && (path[2] == '?' || path[2] == '.') && is_sep(path[3]))
    return std::nullopt;

  // The names after the prefix (the drive and root, or the server and share).
  std::size_t pos = unc ? 2 : 3;
  int prefix_names = unc ? 2 : 0;
  bool needs = false;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_sep(path[end])) ++end;
    const std::string_view piece = path.substr(pos, end - pos);
    // The extended form would not resolve "." or "..", so such paths stay as they are.
    if (piece == "." || piece == "..") return std::nullopt;
    if (prefix_names > 0)
      --prefix_names;
    else if (!piece.empty() && name_needs_verbatim(piece))
      needs = true;
    pos = end + 1;
  }
  if (!needs || !utf8_valid(path)) return std::nullopt;

  std::string out = unc ? "\\\\?\\UNC\\" : "\\\\?\\";
  for (char c : path.substr(unc ? 2 : 0)) out += c == '/' ? '\\' : c;
  return out;
}

std::optional<std::string_view> check_file_name(std::string_view name) {
  if (name.empty()) return kEmptyName;
  static constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*";
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < name.size(); ++count) {
    const char32_t cp = utf8_next(name, pos);
    if (cp < 32 || kForbidden.find(cp) != std::u32string_view::npos) return kBadCharacter;
  }
  if (name.back() == ' ' || name.back() == '.') return kBadEnding;
  if (count > 255) return kTooLong;
  if (is_windows_reserved_name(name)) return kReserved;
  return std::nullopt;
}

bool wildcard_match(std::string_view mask_text, std::string_view name_text) {
  const std::u32string mask = code_points(unicode_lower(mask_text));
  const std::u32string name = code_points(unicode_lower(name_text));
  // Greedy match with one remembered star: on a mismatch the last star takes one more
  // character of the name and matching resumes after it.
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::u32string::npos, star_t = 0;
  while (t < name.size()) {
    if (p < mask.size() && (mask[p] == U'?' || (mask[p] != U'*' && mask[p] == name[t]))) {
      ++p;
      ++t;
    } else if (p < mask.size() && mask[p] == U'*') {
      star_p = p++;
      star_t = t;
    } else if (star_p != std::u32string::npos) {
      t = ++star_t;
      p = star_p + 1;
    } else {
      return false;
    }
  }
  while (p < mask.size() && mask[p] == U'*') ++p;
  return p == mask.size();
}

bool mask_list_matches(std::span<const std::string> include, std::span<const std::string> exclude,
                       std::string_view name) {
  auto matches = [name](const std::string& mask) {
    return mask == "*" || mask == "*.*" || wildcard_match(mask, name);
  };
  if (!include.empty() && std::ranges::none_of(include, matches)) return false;
  return std::ranges::none_of(exclude, matches);
}

}  // namespace tw::vpath
