/*
 * Builds the context of a call's file work; without an application context, the registry keeps its
 * default value.
 */
#include "app/dispatch/call.h"

#include "app/state/backends.h"
#include "core/fs/backend.h"

namespace tw::app {

fs::OpContext op_context(const Call& call, CancelToken cancel) {
  fs::OpContext ctx{std::move(cancel), call.asker.get(), call.window};
  if (call.context) ctx.registry = backend_registry(call.context->states);
  return ctx;
}

}  // namespace tw::app
