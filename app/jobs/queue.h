#pragma once
// The transfer queue: copies, moves and extractions the user lines up to run one after another,
// in list order, instead of all at once. The queue lives in memory only (it is empty after every
// start) and tells every window about each change with `queue-update`, whose payload is the
// snapshot.
//
// One mutex guards the whole queue. The pump starts the next item while holding it, so an item
// starts only when nothing runs and the queue is not paused, strictly in list order; the next
// item starts from the done hook of the one before, not from a timer or a thread of its own.
// The items that have started therefore always come first and the pending ones form the tail.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/jobs.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/queue.h"
#include "core/fs/place.h"
#include "core/transfer/context.h"
#include "shell/core/host.h"

namespace tw::app {

enum class QueueItemKind : std::uint8_t { Copy, Move, Extract };
enum class QueueItemState : std::uint8_t { Pending, Running, Done, Failed, Cancelled };

// "copy", "move", "extract": the kind's text, which is also the kind of its job.
std::string_view queue_item_kind_text(QueueItemKind kind);
// The kind of a text, compared exactly; the error lists the three texts.
Result<QueueItemKind> queue_item_kind_from_str(std::string_view text);
std::string_view queue_item_state_text(QueueItemState state);

// Everything the work of an item needs, as `queue_add` received it.
struct QueuedTransfer {
  std::vector<fs::Place> sources;
  fs::Place dest;
  // Extract: the archive's members to extract, and the destination items that may be replaced.
  std::vector<std::string> inner;
  std::vector<std::string> replace;
  // Copy and move: the conflicts the user saw when queuing.
  std::vector<std::string> known;
  std::optional<std::string> mask;
  std::optional<fs::Place> archive;
  bool confirm_prod = false;
  bool server_copy = false;
  bool rename = true;
  transfer::Policy policy = transfer::Policy::Skip;
  // The window that queued it: questions of remote locations go there.
  std::string window;
};

struct QueueItem {
  std::uint64_t qid = 0;
  QueueItemKind kind = QueueItemKind::Copy;
  std::string label;
  QueuedTransfer transfer;
  QueueItemState state = QueueItemState::Pending;
  std::optional<JobId> job;
  std::optional<std::string> error;
  // After the job ended: the entries of its result's `errors` and `warnings`.
  std::uint64_t problems = 0;
};

// Whether an item's job can delete or overwrite data: every move, a copy whose policy may
// replace items, an extraction that may replace items.
bool queue_item_destructive(QueueItemKind kind, const QueuedTransfer& transfer);

// The state an item ends in, its error and its problem count, read from its job-done payload.
struct QueueOutcome {
  QueueItemState state = QueueItemState::Failed;
  std::optional<std::string> error;
  std::uint64_t problems = 0;
};
QueueOutcome queue_outcome(const json& done);

class QueueHub : public std::enable_shared_from_this<QueueHub> {
 public:
  // Makes the work of a started item from a copy of its kind and transfer; it runs as the job.
  using Runner = std::function<JobWork::Fn(QueueItemKind, const QueuedTransfer&)>;
  // Who a started item's questions about a server go to, by the item's window (`JobStart`'s
  // `prompts`).
  using Prompts = std::function<std::shared_ptr<AskDelegate>(const std::string& window)>;

  // `host` must outlive the hub and the jobs it starts; `jobs` is kept alive with the hub.
  static std::shared_ptr<QueueHub> create(shell::Host& host, std::shared_ptr<JobRegistry> jobs,
                                          Runner runner, Prompts prompts = {});
  QueueHub(const QueueHub&) = delete;
  QueueHub& operator=(const QueueHub&) = delete;

  // Appends a pending item and answers its qid (1 for the first of a process, never reused).
  // Starts nothing: the caller runs `pump` after it.
  std::uint64_t add(QueueItemKind kind, std::string label, QueuedTransfer transfer);
  // Swaps a pending item with its pending neighbour after it (`delta` > 0) or before it
  // (`delta` < 0); false when there is no such item or neighbour, or `delta` is 0.
  bool move(std::uint64_t qid, std::int32_t delta);
  // Removes a pending item; false for any other qid.
  bool remove(std::uint64_t qid);
  void set_paused(bool paused);
  // Keeps only the pending and running items.
  void clear_done();

  // The whole queue as the page reads it.
  QueueSnapshot snapshot() const;
  // Items pending or running: what the close of the main window asks about.
  std::uint64_t active_count() const;

  // Starts the first pending item when nothing runs and the queue is not paused, then emits
  // `queue-update`.
  void pump();
  // Emits `queue-update` and starts nothing.
  void emit_update();

 private:
  QueueHub(shell::Host& host, std::shared_ptr<JobRegistry> jobs, Runner runner,
           Prompts prompts);
  QueueSnapshot snapshot_locked() const;
  void emit_locked() const;
  void job_done(std::uint64_t qid, const json& done);

  shell::Host& host_;
  std::shared_ptr<JobRegistry> jobs_;
  Runner runner_;
  Prompts prompts_;

  mutable std::mutex mu_;
  std::vector<QueueItem> items_;
  std::uint64_t next_qid_ = 0;
  bool paused_ = false;
};

}  // namespace tw::app
