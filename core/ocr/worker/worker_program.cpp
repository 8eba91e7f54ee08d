// The OCR worker as a program of its own, for the launcher's tests and the benchmark: the
// programs' `--tw-ocr` mode without the rest of them.
#include "core/ocr/worker/worker.h"

int main() { return tw::ocr::ocr_worker_main(); }
