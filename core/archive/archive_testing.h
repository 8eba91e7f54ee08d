#pragma once
// Test support for the archive readers: archives made at test time by the system's own tools
// (a shell script run in a scratch folder), and the local backend with its reads counted, so a
// test sees how often an archive file was opened.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/testing/process.h"
#include "core/fs/archive.h"
#include "core/fs/forwarding_testing.h"
#include "core/fs/local_backend.h"

namespace tw::archive::testing {

struct ShellRun {
  int code = -1;
  std::string output;
};

// Runs `script` with /bin/sh in `dir` (test fixtures only: the script is the test's own text).
inline ShellRun run_shell(const std::string& dir, const std::string& script) {
  tw::testing::Child child("/bin/sh", {"-c", "cd '" + dir + "' && " + script},
                           tw::testing::environment_with({{"LC_ALL", "C.UTF-8"}}));
  ShellRun out;
  if (!child.started()) return out;
  // Fixtures of several GiB (sparse files, multi-volume sets) take minutes on a loaded machine;
  // the limit only ends a fixture tool that hangs.
  out.code = child.wait(std::chrono::seconds(300)).value_or(-1);
  out.output = child.output();
  return out;
}

// The local file system, counting the files it opens for reading.
class CountingBackend final : public fs::testing::ForwardingBackend {
 public:
  CountingBackend() : ForwardingBackend(fs::make_local_backend()) {}
  std::atomic<int> opens{0};

  Result<fs::OpenedFile> open_read(std::string_view p, std::uint64_t o,
                                   const CancelToken& c) override {
    ++opens;
    return inner_->open_read(p, o, c);
  }
};

}  // namespace tw::archive::testing
