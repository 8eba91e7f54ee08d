#include "shell/core/request_body.h"

#include <exception>
#include <string>

namespace tw::shell {

Result<json> window_operation_arguments(std::string_view op, std::string_view body) {
  if (body.empty()) return json::object();
  auto refused = [&] {
    return fail("window operation \"" + std::string(op) + "\" needs a JSON object");
  };
  // The reader may throw on what it cannot hold (a number out of range); that is a bad body.
  try {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return refused();
    return std::move(*parsed);
  } catch (...) {
    return refused();
  }
}

}  // namespace tw::shell
