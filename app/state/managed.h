#pragma once
// The registry of managed state: the application-wide objects (`AppState`, the hubs of the
// subsystems) that command handlers reach by type. Each type is held once; registering a type a
// second time keeps the first object and drops the new one.
//
// Process-wide state lives here, owned by the composed program, never in function-local statics:
// a state that runs something (a listener, a thread) is a `RunningState`, started when it is
// added and stopped, newest first, when the states stop or end. Two programs composed in one
// process (the tests do that) thus never share or inherit each other's state.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/error.h"

namespace tw::app {

// A managed state with work of its own: `start` runs when it is added, `stop` (from any thread,
// at most once) ends that work and waits for it.
class RunningState {
 public:
  virtual ~RunningState() = default;
  virtual Result<void> start() = 0;
  virtual void stop() = 0;
};

class ManagedStates {
 public:
  ManagedStates() = default;
  ManagedStates(const ManagedStates&) = delete;
  ManagedStates& operator=(const ManagedStates&) = delete;
  ~ManagedStates() { stop_all(); }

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

  // Adds a running state and starts it, after every state started before it. A type already
  // registered keeps its object, which is answered without a second start; a failed start leaves
  // nothing registered.
  template <class T>
  Result<std::shared_ptr<T>> start(std::shared_ptr<T> object) {
    static_assert(std::is_base_of_v<RunningState, T>);
    std::lock_guard order(start_mu_);
    if (auto there = get<T>()) return there;
    TW_TRY(object->start());
    {
      std::unique_lock lock(mu_);
      objects_.try_emplace(std::type_index(typeid(T)), object);
      running_.push_back(object);
    }
    return object;
  }

  // Stops the running states, the last started first. They stay registered (a handler that
  // still holds one sees it stopped); later calls do nothing for them.
  void stop_all();

 private:
  static std::string not_managed_text(const char* mangled);

  std::recursive_mutex start_mu_;  // one start or stop at a time; a start may start others
  mutable std::shared_mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::shared_ptr<RunningState>> running_;
};

}  // namespace tw::app
