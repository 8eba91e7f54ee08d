#include "app/state/managed.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tw::app {

std::string ManagedStates::not_managed_text(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return "state not managed for this command: " + name;
}

}  // namespace tw::app
