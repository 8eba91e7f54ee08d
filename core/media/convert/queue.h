#pragma once
// Ownership of a data folder's conversion batch. One process at a time owns the batch: the one
// holding the lock of convert-queue.lock beside the queue file. While a runner of this process
// works, the batch lives in this process's slot (a `LiveConvertQueue`), and the commands act on
// it instead of the file. These are the bodies of the conversion commands; the command layer
// reads their arguments and wires the runner, the events and the journal in.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/media/convert/apply.h"
#include "core/media/convert/records.h"
#include "core/media/convert/runner.h"
#include "platform/lock_file.h"

namespace tw::media {

inline constexpr std::string_view kQueueBusyText = "轉檔佇列正在另一個 Desk 視窗使用。";
inline constexpr std::string_view kQueueChangedText = "轉檔佇列已被更新，請重新開啟後再操作。";
inline constexpr std::string_view kStillConvertingText = "還在轉檔中";
inline constexpr std::string_view kNoQueueText = "沒有轉檔佇列";
inline constexpr std::string_view kNothingToConvertText = "沒有可以轉換的檔案";
inline constexpr std::string_view kUnfinishedBatchText = "上一批轉檔還沒做完,請先繼續或清除";
// A queue file whose items name a source that is not a local file, or an output that is not a
// conversion output beside its source: it is refused as a whole and left as it is.
inline constexpr std::string_view kQueueItemRefusedText = "轉檔佇列的內容不正確,無法使用:{}";
inline constexpr std::string_view kCheckpointErrorText = "無法儲存轉檔進度：{}";

// --- the lock file and the queue file ---------------------------------------------------------

// Locked (the open lock), busy (none: another handle holds it, in this process or another), or
// the system's error.
Result<std::optional<platform::LockFile>> lock_convert_queue(std::string_view queue_path);

// The file as it is, without repair: none without a file. Besides the reader's checks every
// item must name an absolute local source and, when it has one, an output ".twconv-" name in
// the source's folder.
Result<std::optional<ConvertQueue>> read_convert_queue(std::string_view queue_path);

// The file repaired: an interrupted run's items back to pending (their partial outputs deleted
// when unchanged), an empty session given an id, and saved when anything changed. Callers hold
// the lock.
Result<std::optional<ConvertQueue>> load_convert_queue(std::string_view queue_path);

// Puts the first failed, skipped or stalled item with `id` back to pending with the source's
// current stamp; changes nothing for any other item. True when it changed one.
bool reset_item_for_retry(std::vector<ConvertItem>& items, std::uint32_t id);

// --- the process's slot and the command bodies --------------------------------------------------

// Starts the runner for the live batch with the open lock; the default starts the real one.
using RunnerStarter =
    std::function<Result<void>(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock,
                               bool apply, std::function<void()> drop_live)>;

using ConvertEmit = std::function<void(const json& payload)>;

class ConvertQueueOwner {
 public:
  ConvertQueueOwner(std::string queue_path, RunnerStarter start)
      : queue_path_(std::move(queue_path)), start_(std::move(start)) {}

  const std::string& queue_path() const { return queue_path_; }

  // The live batch, when a runner of this process works.
  std::shared_ptr<LiveConvertQueue> active() const;
  // Empties the slot (the runner's end).
  void end_active_queue();

  // convert_start phase 2 over a planned batch: answers its snapshot.
  Result<ConvertQueue> start(ConvertQueue planned);
  // convert_state: null or the batch with "readOnly".
  Result<ojson> state();
  // convert_resume, convert_retry and convert_apply.
  Result<void> claim(bool retry, std::uint32_t id, bool apply,
                     const std::optional<std::string>& session);
  // convert_skip (skip) and convert_stop.
  Result<void> signal(bool skip, const std::optional<std::string>& session);
  Result<void> keep(std::uint32_t id, bool keep, const std::optional<std::string>& session);
  Result<void> clear(const std::optional<std::string>& session);

 private:
  // The queue's lock taken by this owner, counted as this process's own while held.
  class OwnLock {
   public:
    OwnLock(platform::LockFile lock, ConvertQueueOwner& owner);
    OwnLock(OwnLock&& o) noexcept
        : lock_(std::move(o.lock_)), owner_(std::exchange(o.owner_, nullptr)) {}
    OwnLock(const OwnLock&) = delete;
    OwnLock& operator=(const OwnLock&) = delete;
    OwnLock& operator=(OwnLock&&) = delete;
    ~OwnLock();
    platform::LockFile hand_on() &&;

   private:
    platform::LockFile lock_;
    ConvertQueueOwner* owner_;
  };

  // Locked, busy (none) or the system's error.
  Result<std::optional<OwnLock>> take_lock();
  Result<void> spawn(ConvertQueue queue, OwnLock lock, bool apply);
  void note_release();
  bool released_lately() const;

  std::string queue_path_;
  RunnerStarter start_;
  // Recursive: a runner that cannot start empties the slot through the same drop as its end.
  mutable std::recursive_mutex slot_mutex_;
  std::shared_ptr<LiveConvertQueue> slot_;
  // Holds of the queue's lock by this process (short commands and a runner), and when the last
  // one was let go (steady clock), so that the batch view never shows this process's own batch
  // as another window's.
  std::atomic<int> own_holds_{0};
  std::atomic<std::int64_t> last_release_ns_{0};
};

// --- the notifier ----------------------------------------------------------------------------

// The snapshot JSON of a batch: session, settings, mode, items, running.
ojson convert_snapshot_json(const ConvertQueue& queue);

// The notifier of one runner: saves checkpoints of the live batch (progress at most every
// 500 ms) and emits "convert-update" through `emit`.
ConvertNotifier make_convert_notifier(std::shared_ptr<LiveConvertQueue> live,
                                      std::string queue_path, ConvertEmit emit);

}  // namespace tw::media
