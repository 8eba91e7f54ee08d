#pragma once
// The workers of the jobs on one device share one budget, so that a search, a size scan and a
// copy on one disk do not start a crowd of threads between them. A job takes a lease on the
// device that holds its root (its st_dev); while the lease lives, the job's own thread counts as
// one of the device's workers, and every extra worker of its walks or engines takes one more
// slot. A lease is granted only when the device has room for it: a job that comes while the
// device is full waits for its turn, so the device never runs more workers than its budget.
// Extra workers of a walk start only while the device has free slots and the job holds no more
// than its share (the free slots split evenly among the device's jobs, those waiting included);
// a walk that holds more than its share lets extra workers end between two folders, so a job that
// waits gets its turn soon.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/fs/place.h"
#include "core/fs/walk.h"

namespace tw::app {

// The workers a device can keep busy: 4 for a network file system, 2 for a rotating disk, else 8
// (also when the storage does not say).
std::size_t device_worker_budget(std::string_view path);

// The workers of an engine (the copy and delete engines), reserved for the whole of its run: its
// walking thread is the job's own, `workers` more run beside it. Everything is given back when
// the reservation ends.
struct WorkerReservation {
  // The engine's workers beside the walking thread, at least 1; none when no path is on a device
  // of this machine (the engine sizes its pool by itself).
  std::optional<unsigned> workers;
  std::vector<std::shared_ptr<fs::WorkerSlots>> leases;
};

class DeviceBudgets {
 public:
  using Sizer = std::function<std::size_t(std::string_view path)>;

  explicit DeviceBudgets(Sizer sizer = device_worker_budget);
  ~DeviceBudgets();
  DeviceBudgets(const DeviceBudgets&) = delete;
  DeviceBudgets& operator=(const DeviceBudgets&) = delete;

  // A lease on the budget of the device that holds `path` (links followed), holding the job's
  // own thread and `extras` more workers (fewer when the whole budget is smaller). Waits while
  // the device has no room for them. Null when the path cannot be examined (a walk of it fails
  // on its own) or when `cancel` is raised while it waits.
  std::shared_ptr<fs::WorkerSlots> lease(std::string_view path, const CancelToken& cancel = {},
                                         std::size_t extras = 0);

  // Workers for an engine that works on `places` (the local ones count; each device once): a lease
  // on every device with one extra worker, and as many more as every device grants, at most
  // `most` in all. Devices are leased in one order, so two engines never wait on each other.
  WorkerReservation reserve(std::span<const fs::Place> places, unsigned most,
                            const CancelToken& cancel = {});

  // Workers counted on `device` now: one per lease and one per extra worker.
  std::size_t in_use(std::uint64_t device) const;
  // The most workers ever counted on `device` at one time.
  std::size_t most_in_use(std::uint64_t device) const;

  struct Device;
  struct Shared;

 private:
  std::shared_ptr<Device> device(std::uint64_t id, std::string_view path);

  Sizer sizer_;
  std::shared_ptr<Shared> shared_;
  std::map<std::uint64_t, std::shared_ptr<Device>> devices_;
};

}  // namespace tw::app
