// Editing a file on a server as the panel's F4 does it: edit_path through the loopback page host
// with a fake SFTP server whose files live in a scratch folder, a stand-in for the built-in
// editor, and the local copy service between them: the copy is edited, written back when the
// editor ends, and kept instead when the server file changed meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

namespace stdfs = std::filesystem;
using tw::json;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
using tw::testing::write_text_making_folders;

const TempDir& server() {
  static TempDir s;
  return s;
}
// The folder of the stand-in editor: "twedit" runs the script "step" the test wrote, with the
// copy's path and the title argument, and notes both.
const TempDir& editor() {
  static TempDir e;
  return e;
}
tw::testing::ScratchHost& host() {
  static tw::testing::ScratchHost h(
      TW_PAGEHOST_REMOTE_BIN, "",
      {{"TW_FAKE_REMOTE_ROOT", server().path()}, {"TW_FAKE_EDITOR_DIR", editor().path()}});
  return h;
}

std::string remote(const std::string& path) { return "sftp://tester@fake.example" + path; }
std::string on_server(const std::string& path) { return server().path() + path; }

void editor_does(const std::string& step) {
  const std::string twedit = editor() / "twedit";
  if (!stdfs::exists(twedit)) {
    write_text(twedit,
               "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s' \"$1\" > \"$d/copy\"\n"
               "printf '%s' \"$2\" > \"$d/title\"\nexec /bin/sh \"$d/step\" \"$1\"\n");
    ::chmod(twedit.c_str(), 0755);
  }
  write_text(editor() / "step", step);
}

class RemoteEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host().process->ready()) << host().process->line();
    file_ = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "/notes.txt";
    write_text_making_folders(on_server(file_), "server text");
  }
  tw::testing::HostProcess::Answer edit() const {
    return host().process->call("edit_path", json{{"path", remote(file_)}}.dump());
  }
  std::string copy() const { return read_text(editor() / "copy"); }
  std::string file_;
};

TEST_F(RemoteEdit, TheEditedCopyIsWrittenBackAndRemoved) {
  editor_does("printf ' and more' >> \"$1\"\n");
  const auto answer = edit();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "true");
  EXPECT_EQ(read_text(on_server(file_)), "server text and more");
  EXPECT_EQ(read_text(editor() / "title"), "--remote-title=" + remote(file_));
  EXPECT_FALSE(stdfs::exists(copy()));
  EXPECT_FALSE(stdfs::exists(stdfs::path(copy()).parent_path()));
}

TEST_F(RemoteEdit, ACopyLeftAloneSendsNothing) {
  editor_does("true\n");
  const auto answer = edit();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "false");
  EXPECT_EQ(read_text(on_server(file_)), "server text");
  EXPECT_FALSE(stdfs::exists(copy()));
}

TEST_F(RemoteEdit, AServerFileChangedMeanwhileIsAConflictAndTheEditIsKept) {
  // While the editor is open, someone else rewrites the file on the server.
  editor_does("printf ' mine' >> \"$1\"\nprintf 'their much longer text' > '" + on_server(file_) +
              "'\n");
  const auto answer = edit();
  ASSERT_EQ(answer.status, 400) << answer.body;
  EXPECT_EQ(answer.body, "目的地自確認後已變更，請重新核對後再儲存。你的修改保留在 " + copy());
  EXPECT_EQ(read_text(on_server(file_)), "their much longer text");
  EXPECT_EQ(read_text(copy()), "server text mine");

  // Removed meanwhile: the same, and nothing is made in its place.
  editor_does("printf ' again' >> \"$1\"\nrm '" + on_server(file_) + "'\n");
  const auto removed = edit();
  ASSERT_EQ(removed.status, 400) << removed.body;
  EXPECT_EQ(removed.body, "目的地自確認後已變更，請重新核對後再儲存。你的修改保留在 " + copy());
  EXPECT_FALSE(stdfs::exists(on_server(file_)));
  EXPECT_EQ(read_text(copy()), "their much longer text again");
}

}  // namespace
