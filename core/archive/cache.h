#pragma once
// A small process-wide cache of what was read from archive files, each value kept under the
// archive's key and the stamp its file had when it was read: browsing from folder to folder
// inside an archive reads it once, and a changed archive is read again.

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/fs/archive.h"

namespace tw::archive {

template <class T>
class StampedCache {
 public:
  using Ptr = std::shared_ptr<const T>;
  explicit StampedCache(std::size_t capacity) : capacity_(capacity) {}

  // The value stored for `key` under exactly `stamp`, now the most recently used; else null.
  Ptr find(std::string_view key, const fs::ArchiveStamp& stamp) {
    std::lock_guard lock(mutex_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it->key != key || it->stamp != stamp) continue;
      records_.splice(records_.end(), records_, it);
      return records_.back().value;
    }
    return nullptr;
  }
  // Stores `value` for `key`, replacing whatever the key held (under any stamp), and drops the
  // least recently used records beyond the capacity.
  void store(std::string key, fs::ArchiveStamp stamp, Ptr value) {
    std::list<Record> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    take(key, dropped);
    records_.push_back(Record{std::move(key), std::move(stamp), std::move(value)});
    while (records_.size() > capacity_) dropped.splice(dropped.end(), records_, records_.begin());
  }
  // Drops every record of `key` (after the archive was rewritten).
  void forget(std::string_view key) {
    std::list<Record> dropped;
    std::lock_guard lock(mutex_);
    take(key, dropped);
  }

 private:
  struct Record {
    std::string key;
    fs::ArchiveStamp stamp;
    Ptr value;
  };
  void take(std::string_view key, std::list<Record>& into) {
    for (auto it = records_.begin(); it != records_.end();) {
      auto next = std::next(it);
      if (it->key == key) into.splice(into.end(), records_, it);
      it = next;
    }
  }

  std::size_t capacity_;
  std::mutex mutex_;
  std::list<Record> records_;  // most recently used last
};

}  // namespace tw::archive
