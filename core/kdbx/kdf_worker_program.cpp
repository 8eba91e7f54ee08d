// The key derivation worker as a program of its own, for the reader's tests: the programs'
// `--tw-kdf` mode without the rest of them.
#include "core/kdbx/kdf_worker.h"

int main() { return tw::kdbx::kdf_worker_main(); }
