#include "app/jobs/budget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/fs.h"

namespace tw::app {

struct DeviceBudgets::Shared {
  std::mutex mu;
  // Told whenever a worker or a lease ends: a waiting lease looks again.
  std::condition_variable_any room;
};

struct DeviceBudgets::Device {
  std::size_t capacity = 1;
  std::size_t leases = 0;
  std::size_t waiting = 0;
  std::size_t extras = 0;
  std::size_t most = 0;

  std::size_t used() const { return leases + extras; }
  // The extra workers one lease may hold: the slots left after the own thread of every lease,
  // granted or waiting, split evenly (rounded up, the device total still caps them).
  std::size_t share() const {
    const std::size_t jobs = leases + waiting;
    if (jobs == 0 || capacity <= jobs) return 0;
    return (capacity - jobs + jobs - 1) / jobs;
  }
  void count(std::size_t leases_added, std::size_t extras_added) {
    leases += leases_added;
    extras += extras_added;
    most = std::max(most, used());
  }
};

namespace {

class Lease final : public fs::WorkerSlots {
 public:
  using Device = DeviceBudgets::Device;
  using Shared = DeviceBudgets::Shared;

  // Counts a lease the caller granted (with the lock held): its own thread and `taken` extras.
  Lease(std::shared_ptr<Shared> shared, std::shared_ptr<Device> device, std::size_t taken)
      : shared_(std::move(shared)), device_(std::move(device)), taken_(taken) {}
  ~Lease() override {
    {
      std::lock_guard lock(shared_->mu);
      --device_->leases;
      device_->extras -= taken_;
    }
    shared_->room.notify_all();
  }

  bool try_take() override {
    std::lock_guard lock(shared_->mu);
    Device& d = *device_;
    if (d.used() >= d.capacity || taken_ >= d.share()) return false;
    d.count(0, 1);
    ++taken_;
    return true;
  }
  bool keep() override {
    std::lock_guard lock(shared_->mu);
    return taken_ <= device_->share();
  }
  void give_back() override {
    {
      std::lock_guard lock(shared_->mu);
      if (taken_ == 0) return;
      --taken_;
      --device_->extras;
    }
    shared_->room.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Device> device_;
  std::size_t taken_ = 0;
};

}  // namespace

std::size_t device_worker_budget(std::string_view path) {
  if (platform::is_network_path(path)) return 4;
  if (platform::seek_penalty(path) == true) return 2;
  return 8;
}

std::size_t server_worker_budget(std::uint64_t) { return kServerWorkerBudget; }

DeviceBudgets::DeviceBudgets(Sizer sizer, ServerSizer server_sizer)
    : sizer_(std::move(sizer)),
      server_sizer_(server_sizer ? std::move(server_sizer) : ServerSizer(server_worker_budget)),
      shared_(std::make_shared<Shared>()) {}

DeviceBudgets::~DeviceBudgets() = default;

std::shared_ptr<DeviceBudgets::Device> DeviceBudgets::device(std::uint64_t id,
                                                             std::string_view path) {
  // Asked outside the lock: it reads the storage's facts.
  const std::size_t capacity = std::max<std::size_t>(1, sizer_(path));
  std::lock_guard lock(shared_->mu);
  auto& slot = devices_[id];
  if (!slot) {
    slot = std::make_shared<Device>();
    // Sized by the first lease: the kind of a device does not change while it is mounted.
    slot->capacity = capacity;
  }
  return slot;
}

std::shared_ptr<DeviceBudgets::Device> DeviceBudgets::server(std::uint64_t location) {
  const std::size_t capacity = std::max<std::size_t>(1, server_sizer_(location));
  std::lock_guard lock(shared_->mu);
  auto& slot = servers_[location];
  if (!slot) {
    slot = std::make_shared<Device>();
    slot->capacity = capacity;
  }
  return slot;
}

std::shared_ptr<fs::WorkerSlots> DeviceBudgets::lease(std::string_view path,
                                                      const CancelToken& cancel,
                                                      std::size_t extras) {
  auto st = platform::stat_path(path, true);
  if (!st) return nullptr;
  return lease_on(device(st->dev, path), cancel, extras);
}

std::shared_ptr<fs::WorkerSlots> DeviceBudgets::lease_server(std::uint64_t location,
                                                             const CancelToken& cancel,
                                                             std::size_t extras) {
  return lease_on(server(location), cancel, extras);
}

std::shared_ptr<fs::WorkerSlots> DeviceBudgets::lease_on(std::shared_ptr<Device> d,
                                                         const CancelToken& cancel,
                                                         std::size_t extras) {
  std::unique_lock lock(shared_->mu);
  const std::size_t want = std::min(extras, d->capacity - 1);
  // The wait is counted in the device's shares, so walks holding more than theirs make room.
  ++d->waiting;
  const bool room = cancel.wait(shared_->room, lock,
                                [&] { return d->used() + 1 + want <= d->capacity; });
  --d->waiting;
  if (!room) return nullptr;
  d->count(1, want);
  return std::make_shared<Lease>(shared_, std::move(d), want);
}

WorkerReservation DeviceBudgets::reserve(std::span<const fs::Place> places, unsigned most,
                                         const CancelToken& cancel) {
  return reserve(places, {}, most, cancel);
}

WorkerReservation DeviceBudgets::reserve(std::span<const fs::Place> places,
                                         std::span<const std::uint64_t> servers, unsigned most,
                                         const CancelToken& cancel) {
  // The devices of the local paths, in the order of their ids.
  std::map<std::uint64_t, std::string> devices;
  for (const auto& place : places) {
    if (!place.is_local()) continue;
    // A destination that is still to be made counts on the device of the folder that holds it.
    std::string at = place.normal;
    while (true) {
      if (auto st = platform::stat_path(at, true)) {
        devices.emplace(st->dev, at);
        break;
      }
      const auto slash = at.find_last_of('/');
      if (slash == std::string::npos || at == "/") break;
      at = slash == 0 ? "/" : at.substr(0, slash);
    }
  }
  // The servers after the devices, each once and in the order of their ids, so two engines
  // always lease in one order.
  std::vector<std::uint64_t> locations;
  for (const auto location : servers)
    if (location != 0) locations.push_back(location);
  std::sort(locations.begin(), locations.end());
  locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
  WorkerReservation out;
  if (devices.empty() && locations.empty()) return out;
  std::vector<std::function<std::shared_ptr<fs::WorkerSlots>()>> leases;
  for (const auto& [id, path] : devices)
    leases.push_back([&, path = path] { return this->lease(path, cancel, 1); });
  for (const auto location : locations)
    leases.push_back([&, location] { return lease_server(location, cancel, 1); });
  for (const auto& take : leases) {
    auto lease = take();
    if (!lease) {
      // Cancelled while waiting: the engine stops at once, with the fewest workers.
      out.leases.clear();
      out.workers = 1;
      return out;
    }
    out.leases.push_back(std::move(lease));
  }
  unsigned workers = 1;
  while (workers < std::max(most, 1u)) {
    std::size_t taken = 0;
    while (taken < out.leases.size() && out.leases[taken]->try_take()) ++taken;
    if (taken < out.leases.size()) {
      // One device has no more room: every worker counts on all of them.
      for (std::size_t i = 0; i < taken; ++i) out.leases[i]->give_back();
      break;
    }
    ++workers;
  }
  out.workers = workers;
  return out;
}

std::size_t DeviceBudgets::in_use(std::uint64_t device) const {
  std::lock_guard lock(shared_->mu);
  auto it = devices_.find(device);
  return it == devices_.end() ? 0 : it->second->used();
}

std::size_t DeviceBudgets::most_in_use(std::uint64_t device) const {
  std::lock_guard lock(shared_->mu);
  auto it = devices_.find(device);
  return it == devices_.end() ? 0 : it->second->most;
}

std::size_t DeviceBudgets::server_in_use(std::uint64_t location) const {
  std::lock_guard lock(shared_->mu);
  auto it = servers_.find(location);
  return it == servers_.end() ? 0 : it->second->used();
}

std::size_t DeviceBudgets::server_most_in_use(std::uint64_t location) const {
  std::lock_guard lock(shared_->mu);
  auto it = servers_.find(location);
  return it == servers_.end() ? 0 : it->second->most;
}

}  // namespace tw::app
