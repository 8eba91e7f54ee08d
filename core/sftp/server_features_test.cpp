// The server-side tools behind the location seam: the SFTP backend a featured resolver opens
// offers them through its feature interfaces, against a real OpenSSH server on loopback, and the
// copy engine copies within the server through the server's own copy only when the run asks.
#include "core/sftp/server_features.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/sftp/backend_world_testing.h"
#include "core/sftp/permissions.h"
#include "core/sftp/remote_hash.h"
#include "core/sftp/server_archive.h"
#include "core/sftp/server_copy.h"
#include "core/transfer/copy_engine.h"

namespace tw::sftp {
namespace {

namespace stdfs = std::filesystem;

class ServerFeatures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.backend);
    world_.registry->register_resolver(vpath::RemoteKind::Sftp,
                                       sftp_tools_resolver(world_.protocol));
    fs::OpContext ctx;
    ctx.registry = world_.registry;
    auto opened = world_.registry->resolver(vpath::RemoteKind::Sftp)->open(world_.key(), ctx);
    ASSERT_TRUE(opened) << opened.error().message;
    backend_ = *opened;
  }
  std::string file(std::string_view rel) const { return world_.local(rel); }

  testing::BackendWorld world_;
  fs::FileBackendPtr backend_;
};

TEST_F(ServerFeatures, OnlyTheFeaturedResolverOffersThem) {
  fs::FileBackend& plain = *world_.backend;
  EXPECT_FALSE(plain.server_copy() || plain.server_hash() || plain.permissions() ||
               plain.server_archives() || plain.free_space());
  EXPECT_TRUE(plain.links());
  fs::FileBackend& b = *backend_;
  EXPECT_TRUE(b.server_copy() && b.server_hash() && b.permissions() && b.server_archives() &&
              b.free_space() && b.links());
  EXPECT_TRUE(b.server_copy()->only_when_asked());
}

TEST_F(ServerFeatures, HashSpacePermissionsAndArchivesAnswerThroughTheBackend) {
  tw::testing::write_text(file("a.txt"), "abc");
  ::chmod(file("a.txt").c_str(), 0644);
  fs::FileBackend& b = *backend_;

  EXPECT_EQ(b.server_hash()->sha256(file("a.txt"), {}).value_or("?"), sha256_hex("abc"));

  auto space = b.free_space()->space(world_.files.path(), true, {});
  ASSERT_TRUE(space) << space.error().message;
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->available, space->total);

  auto shown = b.permissions()->get(file("a.txt"), {});
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->mode, 0644u);
  EXPECT_EQ(shown->size, 3u);
  EXPECT_EQ(shown->file_type, 0x8000u);
  EXPECT_TRUE(shown->editable);
  const fs::PermissionOutcome changed =
      b.permissions()->set(file("a.txt"), *shown, {0600, {}, {}}, {});
  EXPECT_EQ(changed.kind, fs::PermissionOutcome::Kind::Done);
  EXPECT_TRUE(changed.updated);
  EXPECT_EQ(changed.record.mode, 0600u);
  EXPECT_EQ(stdfs::status(file("a.txt")).permissions(), stdfs::perms(0600));
  // What the dialog showed no longer holds: refused, nothing sent.
  const fs::PermissionOutcome stale =
      b.permissions()->set(file("a.txt"), *shown, {0640, {}, {}}, {});
  EXPECT_EQ(stale.kind, fs::PermissionOutcome::Kind::Refused);
  EXPECT_EQ(stale.error->message, kPermChangedText);
  // The lookup only tries the connection's lock and answers no names while another thread holds
  // it for a moment, so a loaded machine may need a second ask.
  fs::AccountNames names;
  for (int attempt = 0; attempt < 40 && names.users.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    names = b.permissions()->account_names(std::vector<std::uint32_t>{0},
                                           std::vector<std::uint32_t>{0}, {});
  }
  ASSERT_TRUE(names.users.contains(0));
  EXPECT_EQ(names.users.at(0), "root");

  const std::vector<std::string> items = {file("a.txt")};
  ASSERT_TRUE(b.server_archives()->make_tar(world_.files.path(), items, file("a.tar"), false, {}));
  auto preview = b.server_archives()->preview_tar(file("a.tar"), false, {});
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->count, 1u);
  EXPECT_EQ(preview->entries, std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(
      b.server_archives()->extract_tar(file("a.tar"), file("out"), false, preview->version, {}));
  EXPECT_EQ(tw::testing::read_text(file("out/a.txt")), "abc");
}

// The engine copies within the server through the server's copy only when the run asks; the
// result is the same file with its permission bits and time either way.
TEST_F(ServerFeatures, TheEngineCopiesOnTheServerOnlyWhenAsked) {
  stdfs::create_directory(file("src"));
  const std::string bytes = tw::testing::random_bytes((17u << 20) + 5, 9);
  tw::testing::write_text(file("src/big.bin"), bytes);
  ::chmod(file("src/big.bin").c_str(), 0640);
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    const std::string dest = asked ? "asked" : "not-asked";
    stdfs::create_directory(file(dest));
    transfer::RunOptions options;
    options.on_server = asked;
    std::vector<std::uint64_t> done;
    options.progress.report = [&](const transfer::TransferProgress& p) {
      done.push_back(p.bytes_done);
    };
    const std::vector<std::string> sources = {file("src/big.bin")};
    const auto report =
        transfer::copy_items(backend_, sources, backend_, file(dest), std::move(options));
    ASSERT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.server_copies, asked ? 1u : 0u);
    EXPECT_TRUE(tw::testing::read_text(file(dest + "/big.bin")) == bytes);
    EXPECT_EQ(stdfs::status(file(dest + "/big.bin")).permissions(), stdfs::perms(0640));
    struct stat a {
    }, b{};
    ::stat(file("src/big.bin").c_str(), &a);
    ::stat(file(dest + "/big.bin").c_str(), &b);
    EXPECT_EQ(b.st_mtime, a.st_mtime);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), bytes.size());
  }
}

// The backend's server copy commits as the engine decides: a new name refuses anything there, a
// replace replaces; it offers itself for regular files, never links or folders.
TEST_F(ServerFeatures, TheServerCopyCommitsAsAsked) {
  tw::testing::write_text(file("a.txt"), "new");
  tw::testing::write_text(file("old.txt"), "old");
  stdfs::create_directory(file("folder"));
  stdfs::create_symlink(file("a.txt"), file("link"));
  fs::ServerCopy& copy = *backend_->server_copy();
  EXPECT_TRUE(copy.can_copy(file("a.txt"), {}));
  EXPECT_FALSE(copy.can_copy(file("link"), {}));
  EXPECT_FALSE(copy.can_copy(file("folder"), {}));
  EXPECT_FALSE(copy.can_copy(file("none"), {}));

  using Mode = fs::CommitMode;
  struct Case {
    const char* what;
    std::string target;
    Mode mode;
    std::string_view error;  // empty: copied
  } cases[] = {
      {"a new name", file("b.txt"), Mode::NoReplace, ""},
      {"a namesake kept", file("old.txt"), Mode::NoReplace, fs::kExistsText},
      {"a namesake replaced", file("old.txt"), Mode::Replace, ""},
      {"a replace only while nothing changed meanwhile", file("old.txt"), Mode::ReplaceIfVersion,
       "SFTP 不支援有條件的取代"},
  };
  for (const Case& c : cases) {
    auto got = copy.copy_file(file("a.txt"), c.target, {c.mode}, {}, {});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(tw::testing::read_text(c.target), "new") << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace tw::sftp
