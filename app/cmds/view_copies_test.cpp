/*
 * Drives the commands that bring a server's file to the viewer, either as a private local copy or
 * as a stream named by a token. Requests go through the app's entry point against a scratch folder
 * that answers as an sftp server, so tests set up the server by writing plain files. Copies and
 * streams are held under the label of the window that asked, and window_gone ends them. The last
 * tests skip the commands and check the extension rule and the bound and ownership rules of a
 * ViewCopies of their own.
 */
#include "app/cmds/view_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_stream.h"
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
  // The mask drops the file type bits; 0400 lets the owner read and gives nobody the right to
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  view_copies().window_gone("main");
  EXPECT_FALSE(stdfs::exists(copy)) << "the copy goes with its window";
  EXPECT_FALSE(stdfs::exists(stdfs::path(copy).parent_path())) << "and its folder too";
}

TEST_F(ViewCopyCommands, RefusesWhatIsNoServerFile) {
  struct Case {
    std::string path;
    int status;
    // Empty when only the status is compared.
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
  // Counted after the commands above, so the comparison covers just the direct call. That call
  // does not pass the command's gate and shows that fetch_remote_view_copy refuses a local path by
  // itself.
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

TEST_F(ViewCopyCommands, MediaAndPlainFilesAreStreamedAndClosedAgain) {
  // Each file holds its own name as its text, so a stream mixed up with another would show. The
  // capitals in clip.WEBM check that the token's suffix is put in lower case.
  for (const char* name : {"clip.WEBM", "song.mp3", "doc.pdf", "pic.png", "page.html", "book.epub"})
    tw::testing::write_text(server_ / ("d/" + std::string(name)), name);
  struct Case {
    std::string path;
    std::optional<std::string> suffix;  // of the pseudo-path; none: not streamed
  };
  const Case cases[] = {
      {"sftp://fake/d/notes.txt", ".txt"},       {"sftp://fake/d/clip.WEBM", ".webm"},
      {"sftp://fake/d/song.mp3", ".mp3"},        {"sftp://fake/d/doc.pdf", ".pdf"},
      {"sftp://fake/d/pic.png", std::nullopt},   {"sftp://fake/d/page.html", std::nullopt},
      {"sftp://fake/d/book.epub", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened =
        testing::call_entry(entry_, "remote_stream_open", to_json_text(json{{"path", c.path}}));
    ASSERT_EQ(opened.status, 200) << opened.body;
    const json token = json::parse(opened.body);
    // A null token with status 200 is an answer, not a failure: this kind of file is not streamed.
    if (!c.suffix) {
      EXPECT_TRUE(token.is_null());
      continue;
    }
    const std::string name = token.get<std::string>();
    EXPECT_TRUE(name.starts_with("twstream-") && name.ends_with(*c.suffix)) << name;
    const auto stream = fs::stream_registry_get(name);
    ASSERT_TRUE(stream);
    const std::string want = tw::testing::read_text(server_ / ("d/" + c.path.substr(13)));
    std::string got(want.size(), '\0');
    auto read = stream->read_at(0, got);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(got.substr(0, *read), want);
    const auto closed =
        testing::call_entry(entry_, "remote_stream_close", to_json_text(json{{"token", name}}));
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, "null");
    EXPECT_FALSE(fs::stream_registry_get(name));
  }
  // Unlike the picture above, a folder or a missing file fails with 400 instead of giving a null
  // token.
  const auto folder =
      testing::call_entry(entry_, "remote_stream_open", R"({"path":"sftp://fake/d/sub"})");
  EXPECT_EQ(folder.status, 400) << folder.body;
  const auto missing =
      testing::call_entry(entry_, "remote_stream_open", R"({"path":"sftp://fake/d/gone.mp4"})");
  EXPECT_EQ(missing.status, 400) << missing.body;
}

TEST_F(ViewCopyCommands, AWindowThatGoesClosesTheViewsItOpened) {
  auto open = [&](const std::string& window) {
    const auto got = testing::call_entry(entry_, "remote_stream_open",
                                         R"({"path":"sftp://fake/d/notes.txt"})", window);
    EXPECT_EQ(got.status, 200) << got.body;
    return json::parse(got.body).get<std::string>();
  };
  const std::string gone = open("viewer-3");
  const std::string kept = open("main");
  // The call that drops a window's copies also closes its streams. The same file opened from main
  // has a token of its own and stays.
  view_copies().window_gone("viewer-3");
  EXPECT_FALSE(fs::stream_registry_get(gone));
  EXPECT_TRUE(fs::stream_registry_get(kept));
  // Nothing else in this test closes main's stream, so it is taken out by hand to leave no entry
  // behind.
  fs::stream_registry_remove(kept);
}

// The function answers yes or no here, not with an extension. The last extension of the last path
// piece decides, in either case of letters: a.png.gz is judged by gz, dir.png/file has none, and
// v.tsx does not match ts.
TEST(FileExtLower, PicturesDocumentsAndSomeContainersAreFetchedWhole) {
  struct Case {
    std::string path;
    bool whole;
  };
  const Case cases[] = {
      {"/a/b.PNG", true},      {"x.jpeg", true}, {"v.m2ts", true}, {"v.ts", true},
      {"d.docx", true},        {"b.epub", true}, {"v.mp4", false}, {"v.webm", false},
      {"a.txt", false},        {"noext", false}, {"ends.", false}, {"a.png.gz", false},
      {"dir.png/file", false}, {"v.tsx", false}, {"s.svg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ext_lower(c.path), c.whole) << c.path;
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
    // Paths are noted in the order of making, before the pointer is handed on, so that present()
    // can still look for a file once its copy is gone.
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
  // With room for three, the fourth copy pushes out a, the oldest, though its window viewer-1 has
  // not gone.
  ViewCopies kept(3);
  kept.add(copy_of("a"), "viewer-1");
  kept.add(copy_of("b"), "viewer-2");
  kept.add(copy_of("c"), "viewer-1");
  kept.add(copy_of("d"));
  EXPECT_EQ(present(), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(kept.size(), 3u);

  // c is the last copy left of viewer-1; d was added without a window and stays.
  kept.window_gone("viewer-1");
  EXPECT_EQ(present(), (std::vector<bool>{false, true, false, true}));
  // An unknown label removes nothing, while the empty label matches d, which was added without
  // one.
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
