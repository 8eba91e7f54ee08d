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
  out.code = child.wait(std::chrono::seconds(60)).value_or(-1);
  out.output = child.output();
  return out;
}

// The local file system, counting the files it opens for reading.
class CountingBackend final : public fs::FileBackend {
 public:
  std::atomic<int> opens{0};

  fs::BackendCaps capabilities() const override { return local_->capabilities(); }
  Result<fs::DirIteratorPtr> read_dir(std::string_view p, const CancelToken& c) override {
    return local_->read_dir(p, c);
  }
  Result<fs::ItemMeta> stat(std::string_view p, bool f, const CancelToken& c) override {
    return local_->stat(p, f, c);
  }
  Result<fs::ItemStamp> version_stamp(std::string_view p, const CancelToken& c) override {
    return local_->version_stamp(p, c);
  }
  Result<fs::OpenedFile> open_read(std::string_view p, std::uint64_t o,
                                   const CancelToken& c) override {
    ++opens;
    return local_->open_read(p, o, c);
  }
  Result<fs::BackendWriterPtr> create_write(std::string_view p, bool r,
                                            const CancelToken& c) override {
    return local_->create_write(p, r, c);
  }
  Result<void> create_dir(std::string_view p, const CancelToken& c) override {
    return local_->create_dir(p, c);
  }
  Result<void> remove_file(std::string_view p, const CancelToken& c) override {
    return local_->remove_file(p, c);
  }
  Result<void> remove_tree(std::string_view p, const CancelToken& c) override {
    return local_->remove_tree(p, c);
  }
  Result<void> rename(std::string_view a, std::string_view b, fs::RenameMode m,
                      const CancelToken& c) override {
    return local_->rename(a, b, m, c);
  }
  Result<void> set_modified(std::string_view p, fs::FileTime t, const CancelToken& c) override {
    return local_->set_modified(p, t, c);
  }

 private:
  fs::FileBackendPtr local_ = fs::make_local_backend();
};

}  // namespace tw::archive::testing
