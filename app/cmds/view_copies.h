#pragma once
// The viewers' temporary copies: a member inside an archive or a file on a server, read by the
// built-in viewer or handed to an outside one, becomes a private local copy (core/local_copy).
// The copies are kept here: at most 16 stay on disk, the oldest going first, and the copies a
// window asked for go as soon as that window goes, so a closed viewer window leaves nothing
// behind.
//
// Audio, video, PDF and plain files on servers are not copied: `remote_stream_open` opens a
// stream on them (core/fs/remote_stream.h) and answers its pseudo-path, which the viewers read
// and the page closes with `remote_stream_close`. Other server files are viewed through a copy.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "core/fs/place.h"
#include "core/local_copy/local_copy.h"

namespace tw::app {

inline constexpr std::size_t kKeptViewCopies = 16;
inline constexpr std::string_view kNotRemotePathText = "不是遠端路徑";

class ViewCopies {
 public:
  explicit ViewCopies(std::size_t bound = kKeptViewCopies) : bound_(bound) {}
  // Keeps `copy` for the window `owner` (empty: for no window in particular). The oldest copies
  // beyond the bound are removed with their folders, outside the lock.
  void add(fs::LocalCopyPtr copy, std::string owner = {});
  // Notes that the window `owner` opened the remote view `token`, so that the view is closed
  // with the window should its page not close it (a window torn down with its page).
  void add_stream(std::string token, std::string owner);
  // Removes the copies kept for `window` and closes the remote views it opened.
  void window_gone(std::string_view window);
  std::size_t size() const;

 private:
  struct Kept {
    std::string owner;
    fs::LocalCopyPtr copy;
  };
  mutable std::mutex mu_;
  std::size_t bound_;
  std::deque<Kept> kept_;
  // (owner, token) of the open remote views, the oldest first; a token the page closed or the
  // registry dropped may stay here, and closing it again changes nothing.
  std::deque<std::pair<std::string, std::string>> streams_;
};

// The program's copies. Never destroyed: copies still kept at exit stay for the private folder's
// own removal.
ViewCopies& view_copies();

// A private read-only copy of the server file `place`, for viewing: its folder and name as the
// local copy service makes them (the file keeps its name, so its kind reads from its extension).
// A place that is not on a server fails with kNotRemotePathText; a folder, an unreadable file or
// one that changed while it was copied fails with the copy service's text.
Result<fs::LocalCopyPtr> fetch_remote_view_copy(const fs::Place& place, fs::OpContext& ctx);

// Whether the extension of `path` (after its last ".", ASCII lower-cased) is one of the pictures,
// office documents, books and containers that are fetched whole rather than streamed.
bool file_ext_lower(std::string_view path);
// Whether a viewer reads the server file `path` (a backend path) through a stream.
bool streams_for_viewing(std::string_view path);

// remote_view_fetch, remote_stream_open (blocking); remote_stream_close (immediate).
std::vector<CommandRow> view_copy_command_rows();

}  // namespace tw::app
