#pragma once
// The bounded queue between the transfer walk and its copy workers: the walk waits while it is
// full, so a large tree never piles up in memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace tw::transfer {

// What the destination must look like when the copied file takes its name.
struct Expectation {
  enum class Kind : std::uint8_t {
    None,        // checked with a stat beforehand; the commit replaces whatever is there
    MustBeAbsent,  // the commit refuses when anything appeared under the name
    Stamp,         // the commit replaces only while the destination still carries `stamp`
  };
  Kind kind = Kind::None;
  platform::FileStamp stamp;
};

// An open local destination folder, shared by the walk and the workers that write into it.
// Every folder of a local destination is made and entered relative to its parent's handle
// without following a link, so a folder renamed or swapped for a link meanwhile never leads a
// copy elsewhere.
class DirHandle {
 public:
  // Takes ownership of `fd`; `made_by_run` when this run created the folder (empty when made).
  DirHandle(int fd, std::uint64_t dev, std::uint64_t ino, bool made_by_run);
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  int fd() const { return fd_; }
  std::uint64_t dev() const { return dev_; }
  std::uint64_t ino() const { return ino_; }
  bool made_by_run() const { return made_by_run_; }
  // Handles alive in this process: the walk holds back while too many wait in queues.
  static std::size_t open_count();

 private:
  int fd_;
  std::uint64_t dev_;
  std::uint64_t ino_;
  bool made_by_run_;
};
using DirRef = std::shared_ptr<const DirHandle>;

// What a local copy gives a folder it made once its files are in: the permission bits (without
// setuid, setgid and sticky) and the modification time of its source, to the nanosecond.
struct LocalFolderMeta {
  std::string path;
  std::uint64_t dev = 0;  // the folder the copy made
  std::uint64_t ino = 0;
  std::optional<std::uint32_t> mode;
  std::optional<platform::Timestamp> modified;
};
struct WorkItem {
  std::string source;
  std::string destination;
  Expectation expect;
  DirRef dest_dir;  // the destination's folder, on a local destination
};

class WorkQueue {
 public:
  static constexpr std::size_t kCapacity = 2048;

  // Waits while the queue is full; false once it is closed.
  bool push(WorkItem item);
  // The next item; none once the queue is closed and empty.
  std::optional<WorkItem> pop();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<WorkItem> items_;
  bool closed_ = false;
};

}  // namespace tw::transfer
