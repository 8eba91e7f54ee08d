#pragma once
// SFTP folder listings and stat records. A listing reads a remote folder batch by batch and
// hands out its items one at a time; it is defensive against servers that misbehave: the same
// batch returned forever, batches that bring nothing new for too long, an endless tree, more
// names than a listing may hold, names that cannot live on Windows. Each of these ends the
// listing (or, for an unsafe name, stands in its place) with a readable error item instead of a
// hang. A connection lost during a listing reopens the folder up to three times without
// handing out any name twice.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/sftp/packet.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

// Non-empty components a folder path may have to be opened.
inline constexpr std::size_t kListingDepthLimit = 256;

// The metadata of an item from its SFTP attributes; `name` decides whether it is hidden.
fs::ItemMeta stat_record_from_attrs(const FileAttrs& attrs, std::string_view name);

// One open remote folder. Used by one thread at a time; dropping it closes the remote handle in
// the background.
class SftpDirIter final : public fs::DirIterator {
 public:
  ~SftpDirIter() override;
  std::optional<Result<fs::DirItem>> next() override;

 private:
  friend Result<std::unique_ptr<SftpDirIter>> sftp_open_dir(const SftpSlotPtr& slot,
                                                            std::string_view location_path,
                                                            const CancelToken& cancel);
  SftpDirIter() = default;
  void read_batch();
  // What the link `name` of this folder points to; none when the server does not say.
  std::optional<std::string> read_link_target(std::string_view name);
  void finish(std::optional<Error> error);
  void close_handle();

  SftpSlotPtr slot_;
  std::string path_;
  SlotSessionPtr session_;
  std::optional<Handle> handle_;
  std::deque<Result<fs::DirItem>> queue_;
  std::unordered_set<std::string> seen_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration stall_{};
  int reconnects_ = 0;
  std::size_t skip_credit_ = 0;
  int stall_batches_ = 0;
  CancelToken cancel_;
  bool finished_ = false;
};

// Opens the folder at `location_path`. A path deeper than kListingDepthLimit is refused before
// any request; a lost connection reconnects and opens again, up to three times.
Result<std::unique_ptr<SftpDirIter>> sftp_open_dir(const SftpSlotPtr& slot,
                                                   std::string_view location_path,
                                                   const CancelToken& cancel = {});

// The metadata of the item at `location_path`: STAT when `follow`, else LSTAT (a link described
// as the link).
Result<fs::ItemMeta> sftp_stat_entry(const SftpSlotPtr& slot, std::string_view location_path,
                                     bool follow, const CancelToken& cancel = {});

}  // namespace tw::sftp
