// The backend conformance table on the local backend and on the scratch-folder server.
#include "core/fs/conformance.h"

#include <unistd.h>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_testing.h"

namespace tw::fs {
namespace {

using tw::testing::TempDir;

Result<void> local_link(const std::string& path, const std::string& target) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return fail("symlink failed");
  return {};
}

const bool registered = [] {
  register_backend_conformance("LocalBackend", [] {
    auto dir = std::make_shared<TempDir>();
    return ConformanceSubject{make_local_backend(), dir->path(), local_link, dir};
  });
  register_backend_conformance("ScratchRemoteBackend", [] {
    auto dir = std::make_shared<TempDir>();
    auto server =
        std::make_shared<testing::ScratchRemoteBackend>(make_local_backend(), dir->path());
    // The server's links are made in its scratch folder; they read back through the server.
    auto link = [dir](const std::string& path, const std::string& target) {
      return local_link(dir->path() + path, target);
    };
    return ConformanceSubject{server, "/", link, dir};
  });
  return true;
}();

}  // namespace
}  // namespace tw::fs
