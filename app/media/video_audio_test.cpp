/*
 * Runs the audio commands through a GatedEntry against a real film that ffmpeg makes once for the
 * whole suite. Requests go in as JSON text and the reply's status and body are compared, while the
 * ShellFlags state is read directly to see which request is current. The tests therefore cover
 * both the wire shape and the rule that one decode replaces another.
 */
#include "app/media/video_audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "app/testing/entry_harness.h"
#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"

namespace tw::app {
namespace {

using testing::call_entry;
using tw::testing::TempDir;

class VideoAudioCommands : public ::testing::Test {
 protected:
  VideoAudioCommands() : entry_(command_table(Program::tarnwright), host_, {}) {}
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Stream 0 is the picture, streams 1 and 2 are the two tones. The language is set on s:a:1,
    // the second audio stream, so only index 2 reports "fra".
    tw::testing::Child child(
        "/usr/bin/ffmpeg",
        {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=d=40:s=64x48:r=5", "-f", "lavfi",
         "-i", "sine=d=40", "-f", "lavfi", "-i", "sine=d=40:f=900", "-map", "0", "-map", "1",
         "-map", "2", "-c:v", "mpeg4", "-c:a", "flac", "-metadata:s:a:1", "language=fra",
         *dir_ / "film.mkv"},
        tw::testing::environment_with({}));
    ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  std::string film() const { return *dir_ / "film.mkv"; }
  std::shared_ptr<ShellFlags> flags() { return *entry_.states().get<ShellFlags>(); }

  static TempDir* dir_;
  testing::RecordingHost host_;
  // Declared after host_, which the constructor hands to it: members are initialised in
  // declaration order.
  GatedEntry entry_;
};
TempDir* VideoAudioCommands::dir_ = nullptr;

TEST_F(VideoAudioCommands, ListsTracksWithTheDeclaredKeysInOrder) {
  // The spaces around the path check that it is trimmed before the file is opened.
  const auto r = call_entry(entry_, "video_audio_sources",
                            json{{"path", "  " + film() + " "}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"compatible":true,"tracks":[)"
            R"({"index":1,"codec_name":"flac","profile":"","channels":1,)"
            R"("tags":{"title":"","language":""},"disposition":{"default":1}},)"
            R"({"index":2,"codec_name":"flac","profile":"","channels":1,)"
            R"("tags":{"title":"","language":"fra"},"disposition":{"default":0}}]})");
}

TEST_F(VideoAudioCommands, AChunkIsRawBytesAndAReplacedRequestEndsAtOnce) {
  const auto chunk = [&](std::uint32_t request, std::uint32_t start) {
    return call_entry(entry_, "video_audio_chunk",
                      json{{"path", film()}, {"track", 1}, {"start", start},
                           {"request", request}}.dump());
  };
  const auto first = chunk(5, 16);
  ASSERT_EQ(first.status, 200) << first.body;
  // The exact size shows that the body is the samples themselves, with no JSON around them.
  EXPECT_EQ(first.body.size(), 3072000u);
  // The number stays current after the decode has finished; a matching cancel is what resets it to
  // 0.
  EXPECT_EQ(flags()->current_audio_request(), 5u);
  // A cancel for another request changes nothing; for the current one it clears it.
  EXPECT_EQ(call_entry(entry_, "video_audio_cancel", R"({"request":4})").body, "null");
  EXPECT_EQ(flags()->current_audio_request(), 5u);
  EXPECT_EQ(call_entry(entry_, "video_audio_cancel", R"({"request":5})").body, "null");
  EXPECT_EQ(flags()->current_audio_request(), 0u);
  // A remote path is refused before the current request moves.
  chunk(9, 0);
  const auto remote = call_entry(entry_, "video_audio_chunk",
                                 R"({"path":"sftp://host/film.mkv","track":0,"start":0,"request":10})");
  EXPECT_EQ(remote.status, 400);
  EXPECT_NE(remote.body.find(items::kRemoteUnsupportedText), std::string::npos) << remote.body;
  // Still 9, although the refused call carried request 10: the path check comes before
  // begin_audio_request.
  EXPECT_EQ(flags()->current_audio_request(), 9u);
  // A newer request raises the token of the decode before it; a stale cancel leaves it alone.
  const CancelToken older = flags()->begin_audio_request(20);
  const CancelToken newer = flags()->begin_audio_request(21);
  EXPECT_TRUE(older.cancelled());
  // Request 20 was replaced by 21, so this cancel matches nothing and the newer token stays down.
  flags()->cancel_audio_request(20);
  EXPECT_FALSE(newer.cancelled());
  EXPECT_EQ(flags()->current_audio_request(), 21u);
  const auto remote_list =
      call_entry(entry_, "video_audio_sources", R"({"path":"dav://host/film.mkv"})");
  EXPECT_NE(remote_list.body.find(items::kRemoteUnsupportedText), std::string::npos);
}

}  // namespace
}  // namespace tw::app
