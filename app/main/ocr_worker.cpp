/*
 * Forwards to the worker in core/ocr/worker and returns its exit code.
 */
#include "app/main/helper_modes.h"
#include "core/ocr/worker/worker.h"

namespace tw::app {

int ocr_worker_main() { return ocr::ocr_worker_main(); }

}  // namespace tw::app
