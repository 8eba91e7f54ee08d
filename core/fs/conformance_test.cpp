// The backend conformance table on the local backend, on the scratch-folder server, and on that
// server behind a poor line (latency, dropped connections, blocked reads, a non-atomic rename).
#include "core/fs/conformance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"
#include "core/fs/faulty_testing.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_testing.h"

namespace tw::fs {
namespace {

using tw::testing::TempDir;

Result<void> local_link(const std::string& path, const std::string& target) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return fail("symlink failed");
  return {};
}

// The version a guarded commit of the local file system expects: the file as it is now.
Result<platform::FileStamp> local_version(const std::string& path) {
  return platform::stamp_of(TW_TRY(platform::stat_path(path, false)));
}

// The scratch-folder server in a fresh folder, as a subject; `wrap` may put it behind another
// backend.
ConformanceSubject scratch_server(const std::function<FileBackendPtr(FileBackendPtr)>& wrap =
                                      [](FileBackendPtr b) { return b; }) {
  auto dir = std::make_shared<TempDir>();
  auto server = std::make_shared<testing::ScratchRemoteBackend>(make_local_backend(), dir->path());
  ConformanceSubject subject;
  subject.backend = wrap(server);
  subject.root = "/";
  // The server's links are made in its scratch folder; they read back through the server.
  subject.make_link = [dir](const std::string& path, const std::string& target) {
    return local_link(dir->path() + path, target);
  };
  // The server keeps its files in the scratch folder: the version it compares is theirs.
  subject.commit_version = [dir](const std::string& path) {
    return local_version(dir->path() + path);
  };
  subject.keep = dir;
  return subject;
}

const bool registered = [] {
  register_backend_conformance("LocalBackend", [] {
    auto dir = std::make_shared<TempDir>();
    ConformanceSubject subject{make_local_backend(), dir->path(), local_link, dir};
    subject.commit_version = local_version;
    return subject;
  });
  register_backend_conformance("ScratchRemoteBackend", [] { return scratch_server(); });
  register_backend_conformance("FaultyRemoteBackend", [] {
    std::shared_ptr<testing::FaultyBackend> faulty;
    ConformanceSubject subject = scratch_server([&](FileBackendPtr server) {
      faulty = std::make_shared<testing::FaultyBackend>(
          std::move(server), testing::FaultSettings{.latency = std::chrono::milliseconds(1),
                                                    .non_atomic_rename = true,
                                                    .resume_writes = true});
      return faulty;
    });
    subject.resumes_writes = true;
    std::weak_ptr<testing::FaultyBackend> weak = faulty;
    subject.drop_next_call = [weak] { weak.lock()->drop_next_call(); };
    subject.block_next_read = [weak](std::function<void()> on_blocked) {
      weak.lock()->block_next_read(std::move(on_blocked));
    };
    return subject;
  });
  return true;
}();

// The faults are really there: a non-atomic rename shows both names for a moment and keeps the
// item whole, and every lost or closed connection is opened again by the next call.
TEST(FaultyBackend, RenameLandsAsACopyWithBothNamesForAMoment) {
  TempDir dir;
  ASSERT_TRUE(make_local_backend()->create_dir(dir / "d", {}));
  tw::testing::write_text(dir / "d/x", "inside");
  tw::testing::write_text(dir / "a", "a file");
  std::vector<std::string> seen_midway;
  std::shared_ptr<testing::FaultyBackend> faulty;
  testing::FaultSettings settings;
  settings.non_atomic_rename = true;
  settings.renamed_midway = [&](std::string_view from, std::string_view to) {
    const bool both = faulty->stat(std::string(from), false, {}).has_value() &&
                      faulty->stat(std::string(to), false, {}).has_value();
    seen_midway.push_back(std::string(from) + (both ? " and " : " or ") + std::string(to));
  };
  faulty = std::make_shared<testing::FaultyBackend>(make_local_backend(), settings);

  ASSERT_TRUE(faulty->rename(dir / "a", dir / "b", RenameMode::NoReplace, {}));
  ASSERT_TRUE(faulty->rename(dir / "d", dir / "e", RenameMode::NoReplace, {}));
  EXPECT_EQ(seen_midway, (std::vector<std::string>{dir / "a" + " and " + dir / "b",
                                                   dir / "d" + " and " + dir / "e"}));
  EXPECT_EQ(faulty->copied_renames(), 2);
  EXPECT_EQ(tw::testing::read_text(dir / "b"), "a file");
  EXPECT_EQ(tw::testing::read_text(dir / "e/x"), "inside");
  EXPECT_FALSE(platform::stat_path(dir / "a", false));
  EXPECT_FALSE(platform::stat_path(dir / "d", false));
  // A folder is never merged into one already there.
  ASSERT_TRUE(make_local_backend()->create_dir(dir / "f", {}));
  auto onto = faulty->rename(dir / "e", dir / "f", RenameMode::NoReplace, {});
  ASSERT_FALSE(onto);
  EXPECT_EQ(tw::testing::read_text(dir / "e/x"), "inside");
}

TEST(FaultyBackend, EveryLostOrClosedConnectionIsOpenedAgain) {
  TempDir dir;
  tw::testing::write_text(dir / "f", "0123456789");
  auto faulty =
      std::make_shared<testing::FaultyBackend>(make_local_backend(), testing::FaultSettings{});
  faulty->drop_next_call();
  EXPECT_FALSE(faulty->stat(dir / "f", false, {}));
  EXPECT_TRUE(faulty->stat(dir / "f", false, {}));
  EXPECT_EQ(faulty->reconnects(), 1);

  // A read blocked and then cancelled closed the connection: the reader is dead, and the next
  // call of the backend reconnects.
  auto opened = faulty->open_read(dir / "f", 0, {});
  ASSERT_TRUE(opened);
  CancelSource cancel;
  faulty->block_next_read([&] { cancel.cancel(); });
  char buf[4];
  auto n = opened->reader->read(buf, cancel.token());
  ASSERT_FALSE(n);
  EXPECT_TRUE(is_cancelled(n.error()));
  EXPECT_FALSE(opened->reader->read(buf, {}));
  EXPECT_TRUE(faulty->stat(dir / "f", false, {}));
  EXPECT_EQ(faulty->reconnects(), 2);
}

}  // namespace
}  // namespace tw::fs
