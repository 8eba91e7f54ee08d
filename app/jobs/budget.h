#pragma once
// The walk workers of the jobs on one device share one budget, so that a search, a size scan and
// a delete on one disk do not start a crowd of threads between them. A job takes a lease on the
// device that holds its root (its st_dev); while the lease lives, the job's own thread counts as
// one of the device's workers, and every extra worker of its walks takes one more slot. Extra
// workers start only while the device has free slots and the job holds no more than its share
// (the free slots split evenly among the device's jobs); a job that holds more than its share
// lets extra workers end between two folders, so a job that comes later gets its share soon.
// A job always keeps its own thread, so more jobs than slots still all make progress.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/fs/walk.h"

namespace tw::app {

// The workers a device can keep busy: 4 for a network file system, 2 for a rotating disk, else 8
// (also when the storage does not say).
std::size_t device_worker_budget(std::string_view path);

class DeviceBudgets {
 public:
  using Sizer = std::function<std::size_t(std::string_view path)>;

  explicit DeviceBudgets(Sizer sizer = device_worker_budget);
  ~DeviceBudgets();
  DeviceBudgets(const DeviceBudgets&) = delete;
  DeviceBudgets& operator=(const DeviceBudgets&) = delete;

  // A lease on the budget of the device that holds `path` (links followed); null when the path
  // cannot be examined (a walk of it fails on its own).
  std::shared_ptr<fs::WorkerSlots> lease(std::string_view path);

  // Workers counted on `device` now: one per lease and one per extra worker.
  std::size_t in_use(std::uint64_t device) const;

  struct Device;

 private:
  Sizer sizer_;
  mutable std::shared_ptr<std::mutex> mu_;
  std::map<std::uint64_t, std::shared_ptr<Device>> devices_;
};

}  // namespace tw::app
