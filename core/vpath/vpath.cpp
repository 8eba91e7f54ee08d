/*
 * Reads path texts, brings them to a canonical form, and joins names or finds parents on them. A
 * remote text is split into scheme, authority and path, held as a RemoteUrl with decoded names,
 * and encoded again when written, so normalising is one parse and one write. Joins, parents and
 * connection keys go through parse_remote_path, which normalises before it parses. Local and
 * archive texts are never turned into a structure: the same functions edit them as strings, after
 * the remote forms have been ruled out.
 */
#include "core/vpath/vpath.h"

#include <array>
#include <charconv>

#include "base/utf8.h"

namespace tw::vpath {
namespace {

// Indexed by the value of RemoteKind, as is kDefaultPorts, and split_remote_scheme casts an index
// back to the enum. A new kind needs its entry at the same position in both arrays.
constexpr std::array<std::string_view, 5> kSchemes = {"sftp", "dav", "davs", "ftp", "ftps"};
constexpr std::array<std::uint16_t, 5> kDefaultPorts = {22, 80, 443, 21, 21};

// Indexed by the value of RemotePathError together with kErrorTexts, so the order of both must
// follow the enum.
constexpr std::array<std::string_view, 7> kErrorNames = {
    "NotRemote", "PasswordInUrl", "BadHost",         "BadPort",
    "BadUser",   "BadEncoding",   "ControlCharacter"};
constexpr std::array<std::string_view, 7> kErrorTexts = {
    "不是遠端路徑",       "網址不可包含密碼,請改用連線管理員儲存密碼",
    "遠端主機名稱無效",   "遠端連接埠無效",
    "遠端使用者名稱無效", "路徑含有無效的編碼",
    "路徑含有控制字元",
};

std::unexpected<Error> fail_with(RemotePathError code) {
  return std::unexpected(remote_path_error(code));
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepted: 'F' becomes 'f', then 5 + 10 = 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool has_control_character(std::string_view text) {
  // The bytes are read as unsigned because where char is signed, every byte of a multi-byte
  // character would be negative, count as below 0x20 and make the name fail.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// One to five ASCII digits with a value from 1 to 65535.
Result<std::uint16_t> parse_port(std::string_view text) {
  // The length limit also keeps the sum below at 99999 or less, so it cannot overflow. Leading
  // zeros are allowed within the five digits: "00022" is 22.
  if (text.empty() || text.size() > 5) return fail_with(RemotePathError::BadPort);
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail_with(RemotePathError::BadPort);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return fail_with(RemotePathError::BadPort);
  return static_cast<std::uint16_t>(value);
}

void append_percent(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

std::string_view trim_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Parent of an archive root: the folder that holds the archive file.
std::string archive_root_parent(std::string_view archive) {
  if (is_posix_form(archive)) {
    const auto slash = archive.rfind('/');
    // A file directly under the root, such as "/x.zip", has "/" as its folder; the cut further
    // down would leave an empty text.
    if (slash == 0) return "/";
    if (slash == archive.size() - 1) return std::string(archive);
    return std::string(archive.substr(0, slash));
  }
  const auto slash = archive.rfind('\\');
  if (slash == std::string_view::npos || slash == 0 || slash == archive.size() - 1)
    return std::string(archive);
  // An archive at a drive root: the drive root itself, never the drive-relative "C:".
  if (slash == 2 && is_ascii_letter(archive[0]) && archive[1] == ':')
    return std::string(archive.substr(0, 3));
  // "C:\a\x.zip" gives "C:\a".
  return std::string(archive.substr(0, slash));
}

}  // namespace

std::string_view scheme_text(RemoteKind kind) { return kSchemes[static_cast<int>(kind)]; }
std::uint16_t default_port(RemoteKind kind) { return kDefaultPorts[static_cast<int>(kind)]; }

std::string_view remote_path_error_name(RemotePathError code) {
  return kErrorNames[static_cast<int>(code)];
}
std::string_view remote_path_error_text(RemotePathError code) {
  return kErrorTexts[static_cast<int>(code)];
}
Error remote_path_error(RemotePathError code) {
  return Error(std::string(remote_path_error_text(code)),
               std::string(remote_path_error_name(code)));
}

std::string_view trim_spaces(std::string_view text) {
  static constexpr std::string_view kNbsp = "\xC2\xA0";
  static constexpr std::string_view kIdeographic = "\xE3\x80\x80";
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // Each turn removes one character and starts again, so mixed runs of the different spaces go
  // completely.
  for (;;) {
    if (!text.empty() && ascii_space(text.front()))
      text.remove_prefix(1);
    else if (text.starts_with(kNbsp))
      text.remove_prefix(kNbsp.size());
    else if (text.starts_with(kIdeographic))
      text.remove_prefix(kIdeographic.size());
    else
      break;
  }
  // The two wide spaces are compared as whole byte sequences. A name ending in "à" (C3 A0)
  // therefore keeps its last byte, although U+00A0 (C2 A0) ends in the same one.
  for (;;) {
    if (!text.empty() && ascii_space(text.back()))
      text.remove_suffix(1);
    else if (text.ends_with(kNbsp))
      text.remove_suffix(kNbsp.size());
    else if (text.ends_with(kIdeographic))
      text.remove_suffix(kIdeographic.size());
    else
      break;
  }
  return text;
}

std::optional<SchemeSplit> split_remote_scheme(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep > 4) return std::nullopt;
  const std::string scheme = ascii_lowered(text.substr(0, sep));
  for (std::size_t i = 0; i < kSchemes.size(); ++i)
    if (scheme == kSchemes[i]) return SchemeSplit{static_cast<RemoteKind>(i), text.substr(sep + 3)};
  return std::nullopt;
}

bool is_virtual_path(std::string_view text) {
  return split_remote_scheme(trim_spaces(text)).has_value();
}

bool is_posix_form(std::string_view text) {
  return text.starts_with('/') && !text.starts_with("//");
}

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so "%4" at the end and "%zz" are copied as they stand. The result is
    // not decoded a second time: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // Checked on the whole result, since one character may be spread over several escapes, as in
  // "%C3%A4".
  if (!utf8_valid(out)) return fail_with(RemotePathError::BadEncoding);
  return out;
}

std::string percent_encode_part(std::string_view text, EncodeMode mode) {
  // The ASCII punctuation written raw in both modes. '%' is absent so that a name holding "%41" is
  // written "%2541" and decodes to itself; '/' and '>' are absent because raw they would read as a
  // separator and as the start of an archive's inner path.
  static constexpr std::string_view kKept = "!$&'()*+,-.;=_~";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      // ':' and '@' stay raw only in a segment. In the user part a raw ':' would be taken for the
      // start of a password, and '@' is what ends that part.
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') ||
                        kKept.find(static_cast<char>(c)) != std::string_view::npos ||
                        (mode == EncodeMode::Segment && (c == ':' || c == '@'));
      if (kept)
        out += static_cast<char>(c);
      else
        append_percent(out, c);
      continue;
    }
    // utf8_next moves pos past what it read, so start to pos are the bytes of this character.
    // U+FFFD counts as ill-formed input only when those bytes are not its own encoding, EF BF BD;
    // a real U+FFFD in a name is written raw.
    const char32_t cp = utf8_next(text, pos);
    // C1 controls and the two line/paragraph separators are escaped byte by byte; so is any
    // ill-formed byte, which could not be written raw into valid text.
    const bool escape = (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
                        (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD");
    if (escape)
      for (std::size_t i = start; i < pos; ++i)
        append_percent(out, static_cast<unsigned char>(text[i]));
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

// Works from left to right and returns the first failure it meets: scheme, user, host, port, then
// path.
Result<RemoteUrl> parse_remote_url(std::string_view text) {
  const auto split = split_remote_scheme(trim_spaces(text));
  if (!split) return fail_with(RemotePathError::NotRemote);
  RemoteUrl url;
  url.kind = split->kind;
  url.port = default_port(url.kind);

  const std::string_view rest = split->rest;
  // Only '/' ends the authority. '?' and '#' have no special meaning, so in the path they are part
  // of a name.
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  std::string_view host_part = authority;
  // The last '@' divides user and host, so "a@b@host" has the user "a@b". An empty user, as in
  // "@host", leaves url.user unset.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    host_part = authority.substr(at + 1);
    if (!user.empty()) {
      // Tested before decoding: a raw ':' means a password, while "a%3Ab" is simply the user
      // "a:b".
      if (user.find(':') != std::string_view::npos)
        return fail_with(RemotePathError::PasswordInUrl);
      std::string decoded = TW_TRY(percent_decode(user));
      if (has_control_character(decoded)) return fail_with(RemotePathError::BadUser);
      url.user = std::move(decoded);
    }
  }

  std::string_view port_text;
  // A bracketed address is handled apart because its own colons would be mistaken for the one
  // before the port. The port is looked for only after the ']'.
  if (host_part.starts_with('[')) {
    const auto close = host_part.find(']');
    if (close == std::string_view::npos || close == 1) return fail_with(RemotePathError::BadHost);
    const std::string_view inner = host_part.substr(1, close - 1);
    if (inner.find(':') == std::string_view::npos) return fail_with(RemotePathError::BadHost);
    for (char c : inner)
      if (!is_hex(c) && c != '.' && c != ':') return fail_with(RemotePathError::BadHost);
    const std::string_view after = host_part.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail_with(RemotePathError::BadHost);
      port_text = after.substr(1);
    }
    url.host = "[" + ascii_lowered(inner) + "]";
  } else {
    std::string_view host = host_part;
    // Splitting at the last ':' leaves any earlier one in the host, where is_host_char refuses it:
    // "a:b:22" is a BadHost.
    if (const auto colon = host_part.rfind(':'); colon != std::string_view::npos) {
      if (colon == 0) return fail_with(RemotePathError::BadHost);
      host = host_part.substr(0, colon);
      port_text = host_part.substr(colon + 1);
    }
    if (host.empty() || host.front() == '.') return fail_with(RemotePathError::BadHost);
    for (char c : host)
      if (!is_host_char(c)) return fail_with(RemotePathError::BadHost);
    url.host = ascii_lowered(host);
  }

  // A ':' with nothing after it, as in "host:", keeps the default port and is no error.
  if (!port_text.empty()) {
    const std::uint16_t port = TW_TRY(parse_port(port_text));
    url.port = port;
    url.port_explicit = port != default_port(url.kind);
  }

  // The path is split before its pieces are decoded, so "a%2Fb" stays one name that holds a '/'.
  // Empty pieces from doubled or trailing slashes are dropped.
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    std::string name = TW_TRY(percent_decode(piece));
    if (has_control_character(name)) return fail_with(RemotePathError::ControlCharacter);
    // Dots are compared after decoding, so "%2E%2E" goes up just as ".." does. At the server root
    // ".." has no effect, and no "." or ".." is ever stored as a segment here.
    if (name == ".") continue;
    if (name == "..") {
      if (!url.segments.empty()) url.segments.pop_back();
      continue;
    }
    url.segments.push_back(std::move(name));
  }
  return url;
}

RemoteUrl remote_url_of_key(const RemoteKey& key) {
  RemoteUrl url;
  url.kind = key.kind;
  url.user = key.user;
  url.host = key.host;
  url.port = key.port;
  url.port_explicit = key.port != default_port(key.kind);
  return url;
}

// The host is written as stored, without encoding. It must already be lower-case and carry its
// brackets, as parse_remote_url leaves it.
std::string remote_url_origin(const RemoteUrl& url) {
  std::string out(scheme_text(url.kind));
  out += "://";
  if (url.user) {
    out += percent_encode_part(*url.user, EncodeMode::User);
    out += '@';
  }
  out += url.host;
  if (url.port_explicit) {
    out += ':';
    out += std::to_string(url.port);
  }
  return out;
}

std::string remote_url_text(const RemoteUrl& url) {
  std::string out = remote_url_origin(url);
  if (url.segments.empty()) return out + "/";
  for (const auto& segment : url.segments) {
    out += '/';
    out += percent_encode_part(segment, EncodeMode::Segment);
  }
  return out;
}

std::string normalize_remote_path(std::string_view text) {
  if (auto url = parse_remote_url(text)) return remote_url_text(*url);

  // The text does not parse: never keep a password in it. Cut from the first ':' of the user
  // part up to its '@', taking the user part first within the authority, then (for a password
  // that holds a '/') within the whole rest.
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  const std::size_t start = sep + 3;
  const std::string_view rest = text.substr(start);
  auto cut_before = [&](std::size_t at) -> std::optional<std::string> {
    const auto colon = rest.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string cut(text.substr(0, start + colon));
    cut.append(text.substr(start + at));
    return cut;
  };
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // The shortened text goes through the whole function again, since it may now parse or need
  // another cut. Each cut removes at least the ':', so the recursion ends.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    if (auto cut = cut_before(at)) return normalize_remote_path(*cut);
  if (const auto at = rest.rfind('@'); at != std::string_view::npos)
    if (auto cut = cut_before(at)) return normalize_remote_path(*cut);
  return std::string(text);
}

std::string normalize_path_text(std::string_view text) {
  // A remote text's own names never end in raw white space (the canonical text writes them
  // %-encoded), so a remote text is read trimmed.
  if (const std::string_view remote = trim_spaces(text); split_remote_scheme(remote)) {
    // A bare '>' enters an archive held on the server (a name's own '>' is written "%3E"): only
    // the server's text before it is the server's; the inner part keeps its names, without a
    // trailing separator.
    const auto gt = remote.find('>');
    if (gt == std::string_view::npos) return normalize_remote_path(remote);
    return normalize_remote_path(remote.substr(0, gt)) +
           std::string(trim_trailing(remote.substr(gt), '/'));
  }
  // A local text is kept as given: a name may begin or end in white space, and trimming it would
  // name a sibling ("x " and "x"). Text a person typed is trimmed where it was typed.

  if (is_posix_form(text)) {
    // "/" separates; trailing separators go, the root "/" stays.
    const std::string_view trimmed = trim_trailing(text, '/');
    // Trimming empties the text only when it was the root itself.
    return trimmed.empty() ? std::string("/") : std::string(trimmed);
  }

  // Every '/' is turned, also those after a '>': "C:\x.zip>/docs" becomes "C:\x.zip>\docs". This
  // is one reason vpath_parent accepts both separators in inner paths.
  std::string out(text);
  for (char& c : out)
    if (c == '/') c = '\\';
  // A bare "C:" would mean the current folder on that drive, so it is made the drive root. The
  // test below spares the backslash of "C:\" for the same reason.
  if (out.size() == 2 && out[1] == ':') return out + "\\";
  if (out.size() > 3 && out.ends_with('\\') && !out.ends_with(":\\"))
    out.resize(trim_trailing(out, '\\').size());
  return out;
}

ParsedRemotePath parse_remote_path(std::string_view text) {
  ParsedRemotePath parsed;
  if (!split_remote_scheme(trim_spaces(text))) return parsed;
  std::string normalized = normalize_path_text(text);
  if (auto url = parse_remote_url(normalized)) {
    parsed.status = ParsedRemotePath::Status::Parsed;
    parsed.url = std::move(*url);
  } else {
    parsed.status = ParsedRemotePath::Status::Unparsed;
    parsed.text = std::move(normalized);
  }
  return parsed;
}

std::optional<RemoteKey> parse_remote_target(std::string_view text) {
  ParsedRemotePath parsed = parse_remote_path(text);
  if (parsed.status != ParsedRemotePath::Status::Parsed) return std::nullopt;
  RemoteUrl& url = parsed.url;
  return RemoteKey{std::move(url.user), std::move(url.host), url.port, url.kind};
}

RemoteUrl vpath_push(const RemoteUrl& url, std::string_view name) {
  RemoteUrl out = url;
  if (name == "..") {
    if (!out.segments.empty()) out.segments.pop_back();
  } else if (!name.empty() && name != ".") {
    // The name is stored raw and encoded only when the URL is written, so one already holding
    // "%20" comes out as "%2520".
    out.segments.emplace_back(name);
  }
  return out;
}

std::string vpath_join(std::string_view path, std::string_view name) {
  const ParsedRemotePath parsed = parse_remote_path(path);
  switch (parsed.status) {
    case ParsedRemotePath::Status::Parsed:
      return remote_url_text(vpath_push(parsed.url, name));
    case ParsedRemotePath::Status::Unparsed:
      // There are no segments to work on, so the name is attached as plain text: it is not
      // encoded, and ".." does not go up. The local forms below treat ".." the same way.
      return std::string(trim_trailing(parsed.text, '/')) + "/" + std::string(name);
    case ParsedRemotePath::Status::NotRemote:
      break;
  }
  std::string out(path);
  // Tested before the local forms because inner paths use '/' even when the archive has a Windows
  // path: "C:\x.zip>" and "docs" give "C:\x.zip>/docs".
  if (path.find('>') != std::string_view::npos) {
    out += '/';  // inside an archive, even at its root
  } else {
    const char sep = is_posix_form(path) ? '/' : '\\';
    // Roots already end in their separator, so "C:\" and "a" give "C:\a" without doubling it.
    if (!out.ends_with(sep)) out += sep;
  }
  out += name;
  return out;
}

std::string vpath_join_relative(std::string_view path, std::string_view relative) {
  std::string out(path);
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    // Names are joined one at a time because vpath_join takes a whole text as a single name; on a
    // remote path the '/' in "docs/a.txt" would be written "%2F". An empty relative text returns
    // the path unchanged.
    out = vpath_join(out, relative.substr(0, slash));
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

std::optional<std::string> vpath_parent(std::string_view path) {
  ParsedRemotePath parsed = parse_remote_path(path);
  switch (parsed.status) {
    case ParsedRemotePath::Status::Unparsed:
      return std::nullopt;
    case ParsedRemotePath::Status::Parsed:
      if (parsed.url.segments.empty()) return std::nullopt;
      parsed.url.segments.pop_back();
      return remote_url_text(parsed.url);
    case ParsedRemotePath::Status::NotRemote:
      break;
  }

  if (const auto gt = path.find('>'); gt != std::string_view::npos) {
    const std::string_view archive = path.substr(0, gt);
    // Separators at both ends are ignored, so "/docs/a/" is treated as "docs/a" and a lone "/" as
    // the archive root.
    std::string_view inner = path.substr(gt + 1);
    const auto first = inner.find_first_not_of("/\\");
    inner = first == std::string_view::npos
                ? std::string_view()
                : inner.substr(first, inner.find_last_not_of("/\\") - first + 1);
    // Going up from the archive root leaves the archive: "/home/a/x.zip>" gives "/home/a".
    if (inner.empty()) return archive_root_parent(archive);
    // Inner paths accept '\' as well as '/'; the parent is written in the canonical '/' form.
    const auto sep = inner.find_last_of("/\\");
    std::string out(archive);
    out += '>';
    // A single name left means its parent is the archive root, written with '>' last. Deeper down,
    // "x.zip>/docs/a/b.txt" gives "x.zip>/docs/a".
    if (sep == std::string_view::npos) return out;
    out += '/';
    for (char c : inner.substr(0, sep)) out += c == '\\' ? '/' : c;
    return out;
  }

  if (is_posix_form(path)) {
    const std::string_view trimmed = trim_trailing(path, '/');
    if (trimmed.empty()) return std::nullopt;  // the root
    const auto slash = trimmed.rfind('/');
    // "/home" has its only slash at 0, and cutting there would leave nothing, so the root is
    // returned.
    return slash == 0 ? std::string("/") : std::string(trimmed.substr(0, slash));
  }

  const std::string_view trimmed = trim_trailing(path, '\\');
  const auto slash = trimmed.rfind('\\');
  // The drive root "C:\" is trimmed to "C:", has no backslash left and so has no parent.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  // For "C:\Users" the cut keeps three characters, giving "C:\" and not the drive-relative "C:".
  if (slash == 2 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':')
    return std::string(trimmed.substr(0, 3));
  return std::string(trimmed.substr(0, slash));
}

}  // namespace tw::vpath
