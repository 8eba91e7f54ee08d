#include "app/cmds/view_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_testing.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;

// A server over a scratch folder, reached as sftp://fake/.
class ViewCopyCommands : public testing::JobCommandTest {
 protected:
  ViewCopyCommands() {
    stdfs::create_directories(server_ / "d/sub");
    tw::testing::write_text(server_ / "d/notes.txt", "the text on the server\n");
    backend_registry(entry_.states())
        ->register_resolver(vpath::RemoteKind::Sftp,
                            std::make_shared<fs::testing::ScratchRemoteResolver>(
                                std::make_shared<fs::testing::ScratchRemoteBackend>(
                                    fs::make_local_backend(), server_.path())));
  }
  shell::WireResponse fetch(const std::string& path, const std::string& window) {
    return testing::call_entry(entry_, "remote_view_fetch", to_json_text(json{{"path", path}}),
                               window);
  }

  tw::testing::TempDir server_;
};

TEST_F(ViewCopyCommands, AServerFileBecomesAReadOnlyCopyOfItsOwnName) {
  const auto got = fetch("sftp://fake/d/notes.txt", "main");
  ASSERT_EQ(got.status, 200) << got.body;
  const std::string copy = json::parse(got.body).get<std::string>();
  EXPECT_EQ(stdfs::path(copy).filename(), "notes.txt");
  EXPECT_EQ(tw::testing::read_text(copy), "the text on the server\n");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  view_copies().window_gone("main");
  EXPECT_FALSE(stdfs::exists(copy)) << "the copy goes with its window";
  EXPECT_FALSE(stdfs::exists(stdfs::path(copy).parent_path())) << "and its folder too";
}

TEST_F(ViewCopyCommands, RefusesWhatIsNoServerFile) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // The panel gate takes only server places.
      {dir_.path(), 400, ""},
      {"sftp://fake/d/sub", 400, std::string(fs::kCopyIsFolderText)},
      {"sftp://fake/d/missing.txt", 400, ""},
  };
  for (const auto& c : cases) {
    const auto got = fetch(c.path, "main");
    EXPECT_EQ(got.status, c.status) << c.path << ": " << got.body;
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body) << c.path;
    }
  }
  const std::size_t before = view_copies().size();
  fs::OpContext ctx;
  auto local = fetch_remote_view_copy(fs::Place::parse(dir_.path()), ctx);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message, kNotRemotePathText);
  EXPECT_EQ(view_copies().size(), before) << "a refusal keeps nothing";
}

TEST_F(ViewCopyCommands, AViewerWindowThatWentWhileFetchingLeavesNoCopy) {
  // The recording host has only the main window: viewer-7 is gone by the time the copy is made.
  const std::size_t before = view_copies().size();
  const auto got = fetch("sftp://fake/d/notes.txt", "viewer-7");
  EXPECT_EQ(got.status, 400) << got.body;
  EXPECT_EQ(view_copies().size(), before);
}

TEST_F(ViewCopyCommands, NothingIsStreamed) {
  const auto opened =
      testing::call_entry(entry_, "remote_stream_open", R"({"path":"sftp://fake/d/notes.txt"})");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, "null");
}

// Copies made from local files of a scratch folder, each in a folder of its own.
class KeptCopies : public ::testing::Test {
 protected:
  fs::LocalCopyPtr copy_of(const std::string& name) {
    const std::string file = dir_ / name;
    tw::testing::write_text(file, name);
    fs::OpContext ctx;
    fs::LocalCopyOptions options;
    options.copy_local = true;
    options.read_only = true;
    auto copy = fs::make_local_copy(fs::Place::parse(file), ctx, options);
    EXPECT_TRUE(copy) << (copy ? "" : copy.error().message);
    paths_.push_back((*copy)->path());
    return std::move(*copy);
  }
  std::vector<bool> present() const {
    std::vector<bool> out;
    for (const auto& p : paths_) out.push_back(stdfs::exists(p));
    return out;
  }

  tw::testing::TempDir dir_;
  std::vector<std::string> paths_;
};

TEST_F(KeptCopies, TheOldestGoBeyondTheBoundAndAWindowTakesOnlyItsOwn) {
  ViewCopies kept(3);
  kept.add(copy_of("a"), "viewer-1");
  kept.add(copy_of("b"), "viewer-2");
  kept.add(copy_of("c"), "viewer-1");
  kept.add(copy_of("d"));
  EXPECT_EQ(present(), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(kept.size(), 3u);

  kept.window_gone("viewer-1");
  EXPECT_EQ(present(), (std::vector<bool>{false, true, false, true}));
  kept.window_gone("viewer-3");
  kept.window_gone("");
  EXPECT_EQ(present(), (std::vector<bool>{false, true, false, false}))
      << "copies of no window go only when asked for as such";
  kept.add(copy_of("e"), "viewer-2");
  kept.window_gone("viewer-2");
  EXPECT_EQ(present(), (std::vector<bool>(5, false)));
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace tw::app
