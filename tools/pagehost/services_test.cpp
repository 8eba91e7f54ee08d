// The page host's scripted desktop services, at the Host level: the Host's services called in
// the page host process as back-end code calls them, answering what the test scripted.
#include "tools/pagehost/services.h"

#include <gtest/gtest.h>

#include "tools/pagehost/testing/host_process.h"
#include "tools/pagehost/testing/services.h"

namespace tw::pagehost {
namespace {

using shell::ClipboardFiles;
using shell::DragOutcome;
using shell::PickerRequest;
using tw::testing::HostProcess;
using tw::testing::HostServices;

// The value of a call that must succeed; a failure fails the test with the page host's text.
template <class T>
T ok(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return T{};
  }
  return std::move(*r);
}

// A page host of each test's own, so no script is left over from another test.
class ScriptedServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ready()) << host_.line(); }
  HostProcess host_{TW_PAGEHOST_BIN};
  HostServices services_{host_};
};

TEST_F(ScriptedServicesTest, PickersAnswerTheQueueInOrderThenCancel) {
  PickerRequest save{PickerRequest::Kind::Save,
                     "main",
                     "Save as",
                     "/home/a",
                     "report.txt",
                     {{"Text", {"txt", "md"}}, {"All files", {}}}};
  PickerRequest folder{PickerRequest::Kind::Folder, std::nullopt, "", "", "", {}};
  PickerRequest files{PickerRequest::Kind::OpenFiles, "viewer-2", "", "/tmp/x y", "", {}};
  ASSERT_TRUE(
      services_.queue_pick_answers({std::vector<std::string>{"/home/a/report.txt"}, std::nullopt}));
  ASSERT_TRUE(services_.queue_pick_answers({std::vector<std::string>{"/a", "/b é"}}));

  EXPECT_EQ(ok(services_.pick(save)), PickAnswer(std::vector<std::string>{"/home/a/report.txt"}));
  EXPECT_EQ(ok(services_.pick(folder)), PickAnswer());  // queued as cancelled
  EXPECT_EQ(ok(services_.pick(files)), PickAnswer(std::vector<std::string>{"/a", "/b é"}));
  EXPECT_EQ(ok(services_.pick(folder)), PickAnswer());  // nothing left: cancelled

  // Every request reached the host as it was asked.
  EXPECT_EQ(ok(services_.picker_requests()),
            (std::vector<PickerRequest>{save, folder, files, folder}));
}

TEST_F(ScriptedServicesTest, ClipboardHoldsTextOrFilesWithTheCutFlag) {
  const ClipboardFiles cut{{"/home/a/one", "/home/a/two words"}, true};
  const ClipboardFiles copied{{"/srv/x"}, false};
  EXPECT_EQ(ok(services_.clipboard_files()), std::optional<ClipboardFiles>());
  EXPECT_EQ(ok(services_.clipboard_text()), std::optional<std::string>());

  // What the back end puts there, another program sees, and the back end reads back.
  ASSERT_TRUE(services_.set_clipboard_files(cut));
  EXPECT_EQ(ok(services_.clipboard()), ClipboardContent(cut));
  EXPECT_EQ(ok(services_.clipboard_files()), std::optional(cut));
  EXPECT_EQ(ok(services_.clipboard_text()), std::optional<std::string>());  // files are no text

  ASSERT_TRUE(services_.set_clipboard_text("line 1\nline 2"));
  EXPECT_EQ(ok(services_.clipboard()), ClipboardContent(std::string("line 1\nline 2")));
  EXPECT_EQ(ok(services_.clipboard_files()),
            std::optional<ClipboardFiles>());  // text replaced them

  // What another program puts there, the back end reads.
  ASSERT_TRUE(services_.set_clipboard(copied));
  EXPECT_EQ(ok(services_.clipboard_files()), std::optional(copied));
  ASSERT_TRUE(services_.set_clipboard(ClipboardContent{}));
  EXPECT_EQ(ok(services_.clipboard_files()), std::optional<ClipboardFiles>());
  EXPECT_EQ(ok(services_.clipboard_text()), std::optional<std::string>());
}

// A secret carries the hint while it is there and is taken off when its time comes, unless
// something else was copied since.
TEST_F(ScriptedServicesTest, ClipboardSecretIsHintedAndCleared) {
  ASSERT_TRUE(services_.set_clipboard_secret("pw"));
  EXPECT_EQ(ok(services_.clipboard_text()), std::optional<std::string>("pw"));
  EXPECT_EQ(ok(services_.clipboard_hint()), json("secret"));
  EXPECT_EQ(ok(services_.clipboard_clear_after()), json(30));
  EXPECT_TRUE(ok(services_.clear_due_secret()));
  EXPECT_EQ(ok(services_.clipboard()), ClipboardContent());
  EXPECT_EQ(ok(services_.clipboard_hint()), json());
  EXPECT_FALSE(ok(services_.clear_due_secret()));  // it ran once

  for (const bool by_another_program : {false, true}) {
    ASSERT_TRUE(services_.set_clipboard_secret("pw"));
    if (by_another_program)
      ASSERT_TRUE(services_.set_clipboard(ClipboardContent(std::string("theirs"))));
    else
      ASSERT_TRUE(services_.set_clipboard_text("theirs"));
    EXPECT_EQ(ok(services_.clipboard_hint()), json());
    EXPECT_FALSE(ok(services_.clear_due_secret()));
    EXPECT_EQ(ok(services_.clipboard_text()), std::optional<std::string>("theirs"));
  }
}

TEST_F(ScriptedServicesTest, DragsAnswerTheQueueThenNothingIsDropped) {
  const DragOutcome move{DragOutcome::Effect::Move, true, false};
  const DragOutcome link{DragOutcome::Effect::Link, false, true};
  ASSERT_TRUE(services_.queue_drag_answers({move, link}));
  EXPECT_EQ(ok(services_.drag_out("main", {"/a"})), move);
  EXPECT_EQ(ok(services_.drag_out("viewer-2", {"/b", "/c"})), link);
  EXPECT_EQ(ok(services_.drag_out("main", {"/a"})), DragOutcome{});  // Effect::None
  EXPECT_EQ(
      ok(services_.drag_requests()),
      (std::vector<DragRequest>{{"main", {"/a"}}, {"viewer-2", {"/b", "/c"}}, {"main", {"/a"}}}));
}

// A bad script is the test's error, named, and changes nothing; without the token nothing is
// scripted or read.
TEST_F(ScriptedServicesTest, RefusesBadScriptsAndRequestsWithoutTheToken) {
  struct Case {
    std::string path, body, error;
  } cases[] = {
      {"/test/picker-answers", R"([["/a", 1]])", "item 0: \"paths\" must be an array of texts"},
      {"/test/picker-answers", R"({"paths": []})", "expected a JSON array"},
      {"/test/drag-answers", R"([{"effect": "copy"}, {"effect": "fly"}])",
       "item 1: \"effect\" must be one of: none, copy, move, link"},
      {"/test/drag-answers", R"([{"shift": true}])", "item 0: a drag outcome needs \"effect\""},
      {"/test/clipboard", R"({"text": 1})", "\"text\" must be a text"},
      {"/test/clipboard", R"({"files": {"paths": ["/a"], "cut": "yes"}})",
       "\"cut\" must be true or false"},
      {"/test/clipboard", R"({"text": "a", "files": {}})",
       "the clipboard is null, {\"text\": text} or {\"files\": {\"paths\", \"cut\"}}"},
      {"/test/host/pick", R"({"kind": "open"})",
       "\"kind\" must be one of: openFile, openFiles, folder, save"},
      {"/test/host/set-clipboard-text", R"({"text": null})", "expected {\"text\": text}"},
      {"/test/host/drag-out", "[", ""},
  };
  for (const auto& k : cases) {
    auto r = host_.post(k.path, k.body, host_.token());
    EXPECT_EQ(r.status, 400) << k.path << " " << k.body;
    if (!k.error.empty()) {
      EXPECT_EQ(r.body, k.error) << k.path << " " << k.body;
    }
  }
  for (const char* path : {"/test/picker-answers", "/test/drag-answers", "/test/clipboard",
                           "/test/host/pick", "/test/host/clipboard-text"})
    EXPECT_EQ(host_.post(path, "[]", "wrong").status, 403) << path;
  EXPECT_EQ(host_.client().Get("/test/services")->status, 403);

  // Nothing of the refused scripts took effect.
  EXPECT_EQ(ok(services_.pick({})), PickAnswer());
  EXPECT_EQ(ok(services_.drag_out("main", {})), DragOutcome{});
  EXPECT_EQ(ok(services_.clipboard()), ClipboardContent{});
}

}  // namespace
}  // namespace tw::pagehost
