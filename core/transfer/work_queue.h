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

#include "core/fs/backend.h"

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
using DirHandle = fs::HeldFolder;
using DirRef = fs::HeldFolderRef;

// What a local copy gives a folder it made once its files are in.
using LocalFolderMeta = fs::FolderMeta;

struct WorkItem {
  std::string source;
  std::string destination;
  Expectation expect;
  DirRef dest_dir;  // the destination's folder, on a local destination
};

class WorkQueue {
 public:
  static constexpr std::size_t kCapacity = 2048;

  // Waits while the queue is full, until half of it is done; false once it is closed.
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
