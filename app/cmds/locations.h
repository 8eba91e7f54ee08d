#pragma once
// What a command asks of a path argument before it does anything: whether it names a place on a
// server or inside an archive. Every answer comes from the place the argument reader made (the
// location seam's one classification, made once), so the commands read every spelling (outer
// blanks, letter case of the scheme, an archive on a server) as the seam resolves it.

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/fs/place.h"
#include "core/vpath/vpath.h"

namespace tw::app {

// True when the place is on a server: a remote folder, an archive held there, or a
// server text that does not parse (which no local rule may take).
inline bool is_remote_text(const fs::Place& place) { return place.on_server(); }

// True for a place inside an archive whose file is not on a server (foreign forms included, so
// they meet the same refusal).
inline bool is_local_archive_text(const fs::Place& place) { return place.in_local_archive(); }

// True for a place on a server or inside an archive: what a command that works on
// files of this machine only refuses first.
inline bool is_remote_or_archive_text(const fs::Place& place) {
  return place.on_server_or_in_archive();
}

// The local path of a command's path text: outer blanks trimmed and the text normalised as the
// seam reads it; a place on a server is refused with `remote_refusal`.
inline Result<std::string> local_path_of_text(std::string_view text,
                                              std::string_view remote_refusal) {
  const fs::Place place = fs::Place::parse(vpath::trim_spaces(text));
  if (place.on_server()) return fail(std::string(remote_refusal));
  return place.normal;
}

// The refusal of a command that works on a folder of this machine only, for a path that is not
// one.
inline std::string not_local_folder_text(std::string_view path) {
  return std::string(path) + " 不是本機資料夾";
}

}  // namespace tw::app
