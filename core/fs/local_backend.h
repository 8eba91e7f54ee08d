#pragma once
// The local file system as a `FileBackend`. It has no state; the registry holds one instance.
// Paths are absolute POSIX paths (what `normalize_path_text` makes of them); anything else is
// refused with the invalid-path error (161).

#include "core/fs/backend.h"

namespace tw::fs {

FileBackendPtr make_local_backend();

// The error for a path that the local file system cannot take (relative, or a Windows form).
Error bad_local_path_error();

// The name of the temporary file of the `count`th local writer of process `pid`:
// ".tw<pid>_<count>.tmp".
std::string local_writer_temp_name(long pid, std::uint64_t count);

}  // namespace tw::fs
