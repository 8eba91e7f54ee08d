#pragma once
// Path text forms and the pure text operations on them.
//
// Every path travels as UTF-8 text. One text names an item in one of four places:
//   local         a POSIX path (/home/a), or one of the Windows forms (C:\Users\a) the rules
//                 still describe; relative texts are left for callers to refuse
//   UNC           \\server\share\dir or //server/share/dir
//   archive-inner the archive file's path, '>', then the inner path: /home/a/x.zip>/docs/x.txt
//                 (the archive root is the archive path followed by '>' alone)
//   remote        scheme://[user@]host[:port]/seg/seg with a scheme of RemoteKind
//
// Every function here is pure: no state, no file system, no network; any thread may call it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::vpath {

enum class RemoteKind : std::uint8_t { Sftp = 0, Dav = 1, Davs = 2, Ftp = 3, Ftps = 4 };

// "sftp", "dav", "davs", "ftp", "ftps".
std::string_view scheme_text(RemoteKind kind);
// 22, 80, 443, 21, 21.
std::uint16_t default_port(RemoteKind kind);

// A parsed remote location; owns all its text.
struct RemoteUrl {
  RemoteKind kind = RemoteKind::Sftp;
  std::optional<std::string> user;    // percent-decoded; absent when none or empty
  std::string host;                   // ASCII lower-case; an IPv6 address keeps its brackets
  std::uint16_t port = 22;            // the default port of `kind` unless port_explicit
  bool port_explicit = false;         // only when the text named a port other than the default
  std::vector<std::string> segments;  // percent-decoded names; empty means the server root

  bool operator==(const RemoteUrl&) const = default;
};

// What identifies one server connection (shared with the remote connection pools).
struct RemoteKey {
  std::optional<std::string> user;
  std::string host;
  std::uint16_t port = 0;  // always resolved: the explicit port or the kind's default
  RemoteKind kind = RemoteKind::Sftp;

  bool operator==(const RemoteKey&) const = default;
};

// Why a remote text does not parse. The error of a failed parse carries the fixed message as
// its text and the code's name ("NotRemote", "BadPort", ...) as its kind.
enum class RemotePathError : std::uint8_t {
  NotRemote = 0,
  PasswordInUrl = 1,
  BadHost = 2,
  BadPort = 3,
  BadUser = 4,
  BadEncoding = 5,
  ControlCharacter = 6,
};
std::string_view remote_path_error_name(RemotePathError code);
std::string_view remote_path_error_text(RemotePathError code);
Error remote_path_error(RemotePathError code);

struct SchemeSplit {
  RemoteKind kind;
  std::string_view rest;  // the text after "://"
};

struct ParsedRemotePath {
  enum class Status : std::uint8_t { NotRemote, Unparsed, Parsed };
  Status status = Status::NotRemote;
  std::string text;  // Unparsed: the normalised text
  RemoteUrl url;     // Parsed: the location
};

enum class EncodeMode : std::uint8_t { User, Segment };

// The text without tab, LF, VT, FF, CR, space, U+00A0 and U+3000 at both ends (a view of it).
std::string_view trim_spaces(std::string_view text);

// The known scheme before "://" (at most four characters, ASCII case ignored), or none.
std::optional<SchemeSplit> split_remote_scheme(std::string_view text);

// True when the trimmed text starts with a known scheme and "://" (nothing more is checked).
bool is_virtual_path(std::string_view text);

// Decodes %XX escapes (a stray '%' stays); fails with BadEncoding when the bytes are not UTF-8.
Result<std::string> percent_decode(std::string_view text);
std::string percent_encode_part(std::string_view text, EncodeMode mode);

Result<RemoteUrl> parse_remote_url(std::string_view text);
// scheme://[user@]host[:port]
std::string remote_url_origin(const RemoteUrl& url);
// The root of the location `key` names, its port written only when it is not the default.
RemoteUrl remote_url_of_key(const RemoteKey& key);
// The canonical text: the origin and "/seg/seg" ("/" alone for the root).
std::string remote_url_text(const RemoteUrl& url);

// For a text with a known scheme: the canonical text, or the text without its password, or the
// text unchanged.
std::string normalize_remote_path(std::string_view text);
// A path text in the form the rest of the system expects. Never fails. A local text keeps its
// outer white space (names may begin or end in it); trim text a person typed (`trim_spaces`)
// before it comes here.
std::string normalize_path_text(std::string_view text);

ParsedRemotePath parse_remote_path(std::string_view text);
std::optional<RemoteKey> parse_remote_target(std::string_view text);

// A copy of `url` with `name` applied: ".." goes up, "." and "" change nothing, anything else is
// one more segment (not split at '/', not decoded).
RemoteUrl vpath_push(const RemoteUrl& url, std::string_view name);
std::string vpath_join(std::string_view path, std::string_view name);
// The text of the item at `relative` ('/'-separated names, as a walk gives them) below `path`:
// each name joined as `vpath_join` joins it, so a server's text encodes what its form must.
std::string vpath_join_relative(std::string_view path, std::string_view relative);
// The parent path text, or none at a root or for a remote text that does not parse.
std::optional<std::string> vpath_parent(std::string_view path);

// True for local texts in the POSIX form: one leading '/' (two would be the UNC form).
bool is_posix_form(std::string_view text);

}  // namespace tw::vpath
