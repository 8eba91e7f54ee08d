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
//
// A server has a budget of its own, by the same rules, keyed by its location id (the connection
// its backends ride on): the workers of a copy to or from a server hold its connections, and a
// server takes only so many at once. Jobs on two servers never wait for each other.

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

// The workers a server can keep busy: as many as the connections one account may hold open at
// once.
inline constexpr std::size_t kServerWorkerBudget = 4;
std::size_t server_worker_budget(std::uint64_t location);

// The workers of an engine (the copy and delete engines), reserved for the whole of its run: its
// walking thread is the job's own, `workers` more run beside it. Everything is given back when
// the reservation ends.
struct WorkerReservation {
  // The engine's workers beside the walking thread, at least 1; none when no end is on a device
  // of this machine or on a server (the engine sizes its pool by itself).
  std::optional<unsigned> workers;
  std::vector<std::shared_ptr<fs::WorkerSlots>> leases;
};

class DeviceBudgets {
 public:
  using Sizer = std::function<std::size_t(std::string_view path)>;
  using ServerSizer = std::function<std::size_t(std::uint64_t location)>;

  explicit DeviceBudgets(Sizer sizer = device_worker_budget,
                         ServerSizer server_sizer = server_worker_budget);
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
  // The same for an engine whose ends are also on the servers with the location ids `servers`
  // (0 counts as none): the servers are leased after the devices, in the order of their ids.
  WorkerReservation reserve(std::span<const fs::Place> places,
                            std::span<const std::uint64_t> servers, unsigned most,
                            const CancelToken& cancel = {});

  // A lease on the budget of the server with location id `location`, as `lease` gives one on a
  // device. Null when `cancel` is raised while it waits.
  std::shared_ptr<fs::WorkerSlots> lease_server(std::uint64_t location,
                                                const CancelToken& cancel = {},
                                                std::size_t extras = 0);

  // Workers counted on `device` now: one per lease and one per extra worker.
  std::size_t in_use(std::uint64_t device) const;
  // The most workers ever counted on `device` at one time.
  std::size_t most_in_use(std::uint64_t device) const;
  // The same for the server with location id `location`.
  std::size_t server_in_use(std::uint64_t location) const;
  std::size_t server_most_in_use(std::uint64_t location) const;

  struct Device;
  struct Shared;

 private:
  std::shared_ptr<Device> device(std::uint64_t id, std::string_view path);
  std::shared_ptr<Device> server(std::uint64_t location);
  std::shared_ptr<fs::WorkerSlots> lease_on(std::shared_ptr<Device> d, const CancelToken& cancel,
                                            std::size_t extras);

  Sizer sizer_;
  ServerSizer server_sizer_;
  std::shared_ptr<Shared> shared_;
  std::map<std::uint64_t, std::shared_ptr<Device>> devices_;
  std::map<std::uint64_t, std::shared_ptr<Device>> servers_;
};

}  // namespace tw::app
