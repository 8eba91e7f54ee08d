// The inside of a zip, a tar and a tar.gz pass what every read-only location must show, and so
// does a zip held on a server behind a slow line.
#include "core/fs/conformance.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/backend.h"
#include "core/fs/faulty_testing.h"
#include "core/fs/remote_testing.h"
#include "platform/fs.h"

namespace tw::archive {
namespace {

// Where the archive file is read from: the scratch folder's backend and the file's path in it.
using Holder = std::function<std::pair<fs::FileBackendPtr, std::string>(const std::string& dir,
                                                                        const std::string& name)>;

std::pair<fs::FileBackendPtr, std::string> on_this_machine(const std::string& dir,
                                                           const std::string& name) {
  return {fs::make_local_backend(), dir + "/" + name};
}

// The scratch folder served as a server, each call a millisecond late.
std::pair<fs::FileBackendPtr, std::string> on_a_slow_server(const std::string& dir,
                                                            const std::string& name) {
  auto server = std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(), dir);
  return {std::make_shared<fs::testing::FaultyBackend>(
              server, fs::testing::FaultSettings{.latency = std::chrono::milliseconds(1)}),
          "/" + name};
}

// The tree written to a scratch folder ("src"), packed by `pack` (run in that folder) into
// `name`, and the archive's inside opened as the subject's location.
fs::ReadOnlyConformanceFactory archive_of(std::string name, std::string pack,
                                          Holder held_by = on_this_machine) {
  return [name, pack,
          held_by](const std::vector<fs::ConformanceItem>& tree) -> fs::ConformanceSubject {
    auto dir = std::make_shared<tw::testing::TempDir>();
    const std::string src = *dir / "src";
    std::string script = "mkdir src";
    for (const auto& item : tree)
      if (item.is_dir) script += " && mkdir src/" + item.path;
    if (testing::run_shell(dir->path(), script).code != 0) return {};
    for (const auto& item : tree) {
      if (item.is_dir) continue;
      tw::testing::write_text(src + "/" + item.path, item.content);
      if (item.modified) (void)platform::set_modified(src + "/" + item.path, *item.modified);
    }
    const auto run = testing::run_shell(dir->path(), pack);
    EXPECT_EQ(run.code, 0) << run.output;
    auto [outer, path] = held_by(dir->path(), name);
    fs::ArchiveSource source{outer, path, *dir / name};
    fs::OpContext ctx;
    auto backend = make_archive_resolver()->open(source, ctx);
    EXPECT_TRUE(backend) << backend.error().message;
    if (!backend) return {};
    return fs::ConformanceSubject{*backend, "/", {}, dir};
  };
}

const bool registered = [] {
  fs::register_read_only_conformance("ZipArchive",
                                     archive_of("a.zip", "cd src && zip -qr ../a.zip ."));
  fs::register_read_only_conformance("TarArchive",
                                     archive_of("a.tar", "cd src && tar cf ../a.tar *"));
  fs::register_read_only_conformance("TarGzArchive",
                                     archive_of("a.tar.gz", "cd src && tar czf ../a.tar.gz *"));
  fs::register_read_only_conformance(
      "ZipOnSlowServer", archive_of("a.zip", "cd src && zip -qr ../a.zip .", on_a_slow_server));
  return true;
}();

}  // namespace
}  // namespace tw::archive
