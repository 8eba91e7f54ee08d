#include "app/jobs/budget.h"

#include <algorithm>

#include "platform/fs.h"

namespace tw::app {

struct DeviceBudgets::Device {
  std::size_t capacity = 1;
  std::size_t leases = 0;
  std::size_t extras = 0;

  // The extra workers one lease may hold: the slots left after every lease's own thread, split
  // evenly (rounded up, the device total still caps them).
  std::size_t share() const {
    if (leases == 0 || capacity <= leases) return 0;
    return (capacity - leases + leases - 1) / leases;
  }
};

namespace {

class Lease final : public fs::WorkerSlots {
 public:
  Lease(std::shared_ptr<std::mutex> mu, std::shared_ptr<DeviceBudgets::Device> device)
      : mu_(std::move(mu)), device_(std::move(device)) {
    std::lock_guard lock(*mu_);
    ++device_->leases;
  }
  ~Lease() override {
    std::lock_guard lock(*mu_);
    --device_->leases;
    device_->extras -= taken_;
  }

  bool try_take() override {
    std::lock_guard lock(*mu_);
    Device& d = *device_;
    if (d.leases + d.extras >= d.capacity || taken_ >= d.share()) return false;
    ++d.extras;
    ++taken_;
    return true;
  }
  bool keep() override {
    std::lock_guard lock(*mu_);
    return taken_ <= device_->share();
  }
  void give_back() override {
    std::lock_guard lock(*mu_);
    if (taken_ == 0) return;
    --taken_;
    --device_->extras;
  }

 private:
  using Device = DeviceBudgets::Device;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<Device> device_;
  std::size_t taken_ = 0;
};

}  // namespace

std::size_t device_worker_budget(std::string_view path) {
  if (platform::is_network_path(path)) return 4;
  if (platform::seek_penalty(path) == true) return 2;
  return 8;
}

DeviceBudgets::DeviceBudgets(Sizer sizer)
    : sizer_(std::move(sizer)), mu_(std::make_shared<std::mutex>()) {}

DeviceBudgets::~DeviceBudgets() = default;

std::shared_ptr<fs::WorkerSlots> DeviceBudgets::lease(std::string_view path) {
  auto st = platform::stat_path(path, true);
  if (!st) return nullptr;
  // Asked outside the lock: it reads the storage's facts.
  const std::size_t capacity = std::max<std::size_t>(1, sizer_(path));
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(*mu_);
    auto& slot = devices_[st->dev];
    if (!slot) {
      slot = std::make_shared<Device>();
      // Sized by the first lease: the kind of a device does not change while it is mounted.
      slot->capacity = capacity;
    }
    device = slot;
  }
  return std::make_shared<Lease>(mu_, std::move(device));
}

std::size_t DeviceBudgets::in_use(std::uint64_t device) const {
  std::lock_guard lock(*mu_);
  auto it = devices_.find(device);
  return it == devices_.end() ? 0 : it->second->leases + it->second->extras;
}

}  // namespace tw::app
