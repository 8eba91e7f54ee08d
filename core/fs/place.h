#pragma once
// A place: one path argument read once at the command entry. The text as the page sent it, the
// text every later step works on (normalised) and what the location seam reads it as (kind,
// archive chain, server), made together, so nothing below the command entry reads path text
// again. Guards, jobs and engines take a place; the seam resolves one without classifying it
// anew.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/location.h"

namespace tw::fs {

struct Place {
  // The text as given.
  std::string text;
  // The text in the form the rest of the system expects (vpath::normalize_path_text): what a
  // local step, a guard or a record works on.
  std::string normal;
  // What the seam reads the text as.
  Location where;

  // Reads a text once. Never fails: a text that names nothing on this machine is a place of kind
  // Foreign or Invalid, which the gate and the seam refuse.
  static Place parse(std::string_view text);

  // The place of the item `name` in this folder. For a plain name (no separator, no '>', neither
  // "." nor "..") inside a local folder or an archive, the classification is carried over; any
  // other name, and a place on a server, is read as the joined text.
  Place child(std::string_view name) const;
  // The place of the folder that holds this one (vpath::vpath_parent); none at a root or for a
  // server text that does not parse.
  std::optional<Place> parent() const;

  LocationKind kind() const { return where.kind; }
  bool is_local() const { return where.kind == LocationKind::Local; }
  // A place on a server: a remote folder, an archive held there, or a server text that does not
  // parse (which no local rule may take).
  bool on_server() const { return where.remote.has_value(); }
  // A place inside an archive (also a foreign or too deep one, which is refused the same way).
  bool in_archive() const { return where.archive_depth > 0; }
  // A place inside an archive whose file is not on a server.
  bool in_local_archive() const { return in_archive() && !on_server(); }
  // A server or the inside of an archive: what a command on this machine's files refuses first.
  bool on_server_or_in_archive() const { return on_server() || in_archive(); }
  // The parsed server address of a text with a server's scheme that parses (`Location::server`):
  // a folder there, or an archive held there with its inner path. Null for any other text.
  const vpath::RemoteUrl* server() const { return where.server ? &*where.server : nullptr; }
  // The connection the address names (user, host, port, kind); none where `server` is null.
  std::optional<vpath::RemoteKey> server_key() const;
  // The file that holds an archive-inner place (`outermost_archive_file`): the outermost
  // archive's file; for any other kind, the location's own text.
  std::string archive_file() const { return outermost_archive_file(where); }
};

// The places of a list of texts, in order.
std::vector<Place> parse_places(const std::vector<std::string>& texts);
// The normalised texts of a list of places, in order.
std::vector<std::string> normal_texts(std::span<const Place> places);
// The texts of a list of places as they were given, in order.
std::vector<std::string> given_texts(std::span<const Place> places);

// `resolve` of a place already read: the same backend and backend path the text would give,
// without reading the text again.
Result<ResolvedPath> resolve(const BackendRegistry& registry, const Place& place, OpContext& ctx);
Result<ResolvedPath> resolve(const Place& place, OpContext& ctx);

}  // namespace tw::fs
