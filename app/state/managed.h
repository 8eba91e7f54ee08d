#pragma once
// The registry of managed state: the application-wide objects (`AppState`, the hubs of the
// subsystems) that command handlers reach by type. Each type is held once; registering a type a
// second time keeps the first object and drops the new one.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>

#include "base/error.h"

namespace tw::app {

class ManagedStates {
 public:
  // Returns false (and drops `object`) when an object of this type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::unique_lock lock(mu_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The registered object of type T; an error names the type when none was registered.
  template <class T>
  Result<std::shared_ptr<T>> get() const {
    {
      std::shared_lock lock(mu_);
      if (auto it = objects_.find(std::type_index(typeid(T))); it != objects_.end())
        return std::static_pointer_cast<T>(it->second);
    }
    return fail(not_managed_text(typeid(T).name()));
  }

 private:
  static std::string not_managed_text(const char* mangled);

  mutable std::shared_mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace tw::app
