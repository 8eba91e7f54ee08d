// The inside of a zip, a tar and a tar.gz pass what every read-only location must show.
#include <gtest/gtest.h>

#include <memory>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/backend.h"
#include "core/fs/conformance.h"
#include "platform/fs.h"

namespace tw::archive {
namespace {

// The tree written to a scratch folder ("src"), packed by `pack` (run in that folder) into
// `name`, and the archive's inside opened as the subject's location.
fs::ReadOnlyConformanceFactory archive_of(std::string name, std::string pack) {
  return [name, pack](const std::vector<fs::ConformanceItem>& tree) -> fs::ConformanceSubject {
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
    fs::ArchiveSource source{fs::make_local_backend(), *dir / name, *dir / name};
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
  return true;
}();

}  // namespace
}  // namespace tw::archive
