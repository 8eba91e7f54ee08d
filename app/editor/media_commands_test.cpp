/*
 * Drives the media commands through the command entry, on real sound and video files made by
 * ffmpeg, and compares status, reply text and what is left on disk. Beyond the replies, the tests
 * read the operation log, the journal and the host's recorded events, since a refused or cancelled
 * export must leave the right trace in each. Expected log lists cover a whole test, so adding or
 * moving a call in one changes them. The last test runs an export on a second thread and depends
 * on that export still being busy when its twin and its cancel arrive.
 */
#include "app/editor/media_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/compose.h"
#include "app/state/app_state.h"
#include "app/testing/editor_command_fixture.h"
#include "app/testing/editor_records.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/media/audio/audio_testing.h"
#include "core/oplog/oplog.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;
using media::audio::testing::ffmpeg;
using tw::testing::read_text;
using tw::testing::write_text;

// The same text is expected for a remote source and a remote output. It has no "invalid args"
// prefix because it comes from the path check in the handler and not from an argument reader.
constexpr std::string_view kRemote =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";

// Adds makers of sample media to the shared command fixture; the samples are created in the test's
// own folder.
class MediaCommands : public app::testing::EditorCommandTest {
 protected:
  // A one-second tone made by ffmpeg, in the format the name's extension says.
  std::string tone(std::string_view name, double seconds = 3) {
    const std::string path = file(name);
    ffmpeg(dir_,
           {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), path});
    return path;
  }
  // A small video with sound.
  std::string clip(std::string_view name, double seconds, std::string_view size = "320x240") {
    // The picture is a moving test pattern at 25 frames a second and the sound a sine tone,
    // encoded as H.264 and AAC. The fast preset keeps long samples cheap to make, and the size can
    // be raised when a test needs an export that takes a while.
    const std::string path = file(name);
    ffmpeg(dir_,
           {"-f", "lavfi", "-i", fmt::format("testsrc=size={}:rate=25:duration={}", size, seconds),
            "-f", "lavfi", "-i", fmt::format("sine=duration={}", seconds), "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
    return path;
  }
};

TEST_F(MediaCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeAnyFileIsTouched) {
  // No file is ever written under this name, so an answer about the argument, and not about a
  // missing source, shows that the arguments are read first.
  const std::string src = file("none.mp3");
  const std::string out = file("out.mp3");
  struct Case {
    const char* name;
    std::string command;
    ojson args;
    std::string error;
  };
  // Each case breaks one thing and gives the full error text. The spec of five values has one
  // element too many, the crop of three one too few. The remote source is written with leading
  // spaces and in capitals, so the check has to see through both.
  const Case cases[] = {
      {"spec of five values",
       "audio_export",
       {{"src", src},
        {"spec", ojson::parse(R"([[], {}, {"t":"keep"}, 192, 1])")},
        {"out", out},
        {"format", "same"}},
       "invalid args `spec` for command `audio_export`: invalid length 5, expected struct "
       "AudioExportSpec with 4 elements"},
      {"cover set without its picture",
       "audio_export",
       {{"src", src},
        {"spec", ojson::parse(R"({"cover":{"t":"set"}})")},
        {"out", out},
        {"format", "same"}},
       "invalid args `spec` for command `audio_export`: missing field `path`"},
      {"cover of another kind",
       "audio_export",
       {{"src", src},
        {"spec", ojson::parse(R"({"cover":{"t":"swap"}})")},
        {"out", out},
        {"format", "same"}},
       "invalid args `spec` for command `audio_export`: unknown variant, expected one of `keep`, "
       "`remove`, `set`"},
      {"range of three numbers",
       "audio_export",
       {{"src", src},
        {"spec", ojson::parse(R"({"ranges":[[0,1,2]]})")},
        {"out", out},
        {"format", "same"}},
       "invalid args `spec` for command `audio_export`: invalid length 3, expected a tuple of size "
       "2"},
      {"tag that is no text",
       "audio_export",
       {{"src", src},
        {"spec", ojson::parse(R"({"tags":{"year":2024}})")},
        {"out", out},
        {"format", "same"}},
       "invalid args `spec` for command `audio_export`: invalid type: integer `2024`, expected a "
       "string"},
      {"unknown format",
       "audio_export",
       {{"src", src}, {"spec", ojson::object()}, {"out", out}, {"format", "ogg"}},
       "invalid args `format` for command `audio_export`: unknown variant, expected one of `same`, "
       "`mp3`, `m4a`, `wav`"},
      {"ranges missing",
       "video_export",
       {{"src", src}, {"out", out}, {"jobId", "j"}},
       "invalid args `ranges` for command `video_export`: command video_export missing required "
       "key "
       "ranges"},
      {"crop of three values",
       "video_export",
       {{"src", src},
        {"ranges", ojson::array()},
        {"out", out},
        {"crop", {0, 0, 16}},
        {"jobId", "j"}},
       "invalid args `crop` for command `video_export`: invalid length 3, expected struct "
       "VideoCrop with 4 elements"},
      {"negative bit rate",
       "video_audio_export",
       {{"src", src}, {"ranges", ojson::array()}, {"kbps", -1}, {"out", out}, {"format", "mp3"}},
       "invalid args `kbps` for command `video_audio_export`: invalid value: integer `-1`, "
       "expected u32"},
      {"remote source", "audio_meta", {{"path", "  SFTP://host/a.mp3"}}, std::string(kRemote)},
      {"remote output",
       "video_export",
       {{"src", src}, {"ranges", ojson::array()}, {"out", "sftp://host/x.mp4"}, {"jobId", "j"}},
       std::string(kRemote)},
  };
  // The case name is printed with each failed check, since all cases share these lines.
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, c.error) << c.name;
  }
  // A key given twice inside the request is refused, not quietly taken once.
  auto twice = call_entry(*entry_, "audio_export",
                          fmt::format(R"({{"src":"{}","spec":{{"kbps":128,"kbps":320}},"out":"{}",)"
                                      R"("format":"mp3"}})",
                                      src, out));
  // This request is sent as raw text because a JSON object built in code holds a key only once.
  EXPECT_EQ(twice.status, 400);
  EXPECT_TRUE(twice.body.starts_with("invalid args `spec` for command `audio_export`:"))
      << twice.body;
  // These two checks cover all the refusals above together: no output was made, and no call got as
  // far as writing a log line.
  EXPECT_FALSE(fsys::exists(out));
  EXPECT_TRUE(log_lines().empty());
}

// Calls the readers directly, without a command. Three elements are given out of four, so the bit
// rate has to come from the default of 192.
TEST_F(MediaCommands, SpecArrayReadsLikeTheObjectWithTheDefaultBitRate) {
  const auto from_array =
      ArgValue<AudioExportSpec>::read(json::parse(R"([[[0,5]], {}, {"t":"keep"}])"));
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(from_array->ranges, (std::vector<std::pair<double, double>>{{0, 5}}));
  EXPECT_EQ(from_array->tags, media::Tags{});
  // Index 0 is the alternative for keeping the cover.
  EXPECT_EQ(from_array->cover.shape.index(), 0U);
  EXPECT_EQ(from_array->kbps, 192U);
  // A format may also arrive as an object with its name as the single key and null as the value.
  const auto as_object = ArgValue<AudioOutputFormat>::read(json::parse(R"({"wav":null})"));
  ASSERT_TRUE(as_object);
  EXPECT_EQ(as_object->format, media::audio::ExportFormat::Wav);
}

// Walks one output path through four exports: a new file, a refusal that asks, a refusal over an
// outdated token, and an agreed replacement with a backup.
TEST_F(MediaCommands, AudioExportAsksBeforeReplacingAndKeepsTheChosenBackup) {
  const std::string src = tone("tone.mp3");
  const std::string out = file("cut.mp3");
  const ojson args{{"src", src},
                   {"spec", ojson::parse(R"({"ranges":[[0.5,2]],"tags":{"title":"Cut"}})")},
                   {"out", out},
                   {"format", "mp3"}};
  auto first = call("audio_export", args);
  ASSERT_EQ(first.status, 200) << first.body;
  // The size in the reply must be that of the committed file, tags included, so it is compared
  // with the file on disk.
  EXPECT_EQ(first.body, fmt::format(R"({{"path":"{}","bytes":{}}})", out, fsys::file_size(out)));
  ASSERT_EQ(journal().size(), 1U);
  EXPECT_EQ(journal()[0].label, "匯出檔案");

  auto again = call("audio_export", args);
  ASSERT_EQ(again.status, 400);
  ASSERT_TRUE(again.body.starts_with("EXISTS:")) << again.body;
  // The token is what follows "EXISTS:", which is seven characters long. It has to be sent back to
  // agree to the replacement.
  const std::string token = again.body.substr(7);

  // Another program changes the file after the question: the old token no longer holds.
  write_text(out, "changed by another program");
  ojson stale = args;
  stale["replace"] = token;
  auto changed = call("audio_export", stale);
  ASSERT_EQ(changed.status, 400);
  ASSERT_TRUE(changed.body.starts_with("CHANGED:")) << changed.body;
  // The refusal carries a new token after the eight characters of "CHANGED:", which stands for the
  // file as it is now. The next line checks that the refused call left the other program's text
  // alone.
  EXPECT_NE(changed.body.substr(8), token);
  EXPECT_EQ(read_text(out), "changed by another program");

  ojson replace = args;
  // With the fresh token the same request goes through, and the backup flag asks for the old file
  // to be kept.
  replace["replace"] = changed.body.substr(8);
  replace["backup"] = true;
  auto replaced = call("audio_export", replace);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_NE(read_text(out), "changed by another program");
  EXPECT_EQ(journal().size(), 1U);  // an overwrite's way back is its backup, not the journal
  // The one extra file is the backup archive; a forgotten temporary output would raise the count.
  const auto left = leftovers();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_TRUE(left[0].ends_with(".zip")) << left[0];
  // A line is marked destructive when the call carried a replace token, even if it then failed. So
  // the second call, which only met the question, is plain, while the third and fourth are marked.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"audio-export ok", "audio-export failed",
                                                   "audio-export failed destructive",
                                                   "audio-export ok destructive"}));
  // Reading the title back shows that the tags travelled with the replaced file.
  auto meta = call("audio_meta", {{"path", out}});
  ASSERT_EQ(meta.status, 200) << meta.body;
  EXPECT_EQ(json::parse(meta.body)["tags"]["title"], "Cut");
}

TEST_F(MediaCommands, FormatsThatAreNotEncodedFailAndLeaveNothingBehind) {
  const std::string flac = tone("tone.flac");
  const std::string video = clip("film.mp4", 1);
  struct Case {
    const char* name;
    std::string command;
    ojson args;
    std::string error;
  };
  // The three cases stop at different points. The cut FLAC would need an encoder for its own
  // format. The video with "same" takes the extension mp4, for which no sound encoder is chosen.
  // The FLAC given as a video is turned away by the check of its content before a temporary output
  // exists.
  const Case cases[] = {
      {"a cut FLAC kept as FLAC",
       "audio_export",
       {{"src", flac},
        {"spec", ojson::parse(R"({"ranges":[[0,1]]})")},
        {"out", file("cut.flac")},
        {"format", "same"}},
       "無法輸出成 flac 格式;請改存成 MP3、M4A 或 WAV"},
      {"the sound of a video in the video's format",
       "video_audio_export",
       {{"src", video},
        {"ranges", ojson::array()},
        {"kbps", 128},
        {"out", file("sound.mp3")},
        {"format", "same"}},
       "無法輸出成 mp4 格式;請改存成 MP3、M4A 或 WAV"},
      {"the sound of an audio file taken as a video",
       "video_audio_export",
       {{"src", flac},
        {"ranges", ojson::array()},
        {"kbps", 128},
        {"out", file("sound.mp3")},
        {"format", "mp3"}},
       "OPEN_FORMAT_REFUSED"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.name;
    // Only the start is compared, so a refusal may carry more text after its code.
    EXPECT_TRUE(r.body.starts_with(c.error)) << c.name << ": " << r.body;
    // The mp4 case fails after its temporary output has been set up, so this also checks that it
    // is cleaned away.
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
  EXPECT_FALSE(fsys::exists(file("cut.flac")));
  EXPECT_FALSE(fsys::exists(file("sound.mp3")));

  // Uncut, the FLAC keeps its own format: only the tags change.
  auto copied = call("audio_export", {{"src", flac},
                                      {"spec", ojson::parse(R"({"tags":{"artist":"A"}})")},
                                      {"out", file("copy.flac")},
                                      {"format", "same"}});
  EXPECT_EQ(copied.status, 200) << copied.body;
}

TEST_F(MediaCommands, VideoFactsAndTheSoundOfAVideo) {
  const std::string video = clip("film.mp4", 2);
  auto info = call("video_info", {{"path", video}});
  ASSERT_EQ(info.status, 200) << info.body;
  const auto facts = ojson::parse(info.body);
  // The reply is parsed into an ordered object, so this compares the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : facts.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"duration", "width", "height", "size"}));
  // Encoders work in whole frames, so durations are compared with a margin of 0.2 seconds.
  EXPECT_NEAR(facts["duration"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(facts["width"], 320);
  EXPECT_EQ(facts["size"], fsys::file_size(video));

  // A sound file is a valid media file but not a video, and its content decides.
  auto refused = call("video_info", {{"path", tone("tone.mp3")}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.body.starts_with("OPEN_FORMAT_REFUSED")) << refused.body;

  auto wave = call("audio_wave", {{"path", video}});
  ASSERT_EQ(wave.status, 200) << wave.body;
  EXPECT_GT(json::parse(wave.body).size(), 150U);

  const std::string sound = file("sound.m4a");
  auto exported = call("video_audio_export", {{"src", video},
                                              {"ranges", ojson::parse("[[0,1]]")},
                                              {"kbps", 128},
                                              {"out", sound},
                                              {"format", "m4a"}});
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_NEAR(media::audio::testing::probe_seconds(dir_, sound), 1.0, 0.2);
  // The two video_info calls and the waveform leave no line, the refused one included; only the
  // export is logged.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"video-audio-export ok"});
}

TEST_F(MediaCommands, VideoExportWritesMp4ReportsProgressAndACancelLeavesNothing) {
  const std::string video = clip("film.mp4", 2);
  // The name ends in .mov although the export writes MP4. The requested path must be kept as
  // given, which the reply below confirms.
  const std::string out = file("cropped.mov");
  auto done = call("video_export", {{"src", video},
                                    {"ranges", ojson::array()},
                                    {"out", out},
                                    {"crop", {{"x", 16}, {"y", 16}, {"w", 160}, {"h", 120}}},
                                    {"jobId", "first"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, fmt::format(R"({{"path":"{}","bytes":{}}})", out, fsys::file_size(out)));
  // ffprobe reports one family name for both containers, beginning with "mov", so an MP4 file
  // passes this check.
  EXPECT_EQ(media::audio::testing::probe(dir_, out, "format=format_name").substr(0, 3), "mov");
  {
    // Exports report from other threads, so the event list is read under the host's mutex.
    std::lock_guard lock(host_.mu);
    ASSERT_FALSE(host_.events.empty());
    EXPECT_EQ(host_.events.back().name, "vid-progress");
    const auto last = json::parse(host_.events.back().payload_json);
    EXPECT_EQ(last["id"], "first");
    EXPECT_LE(last["percent"].get<double>(), 100.0);
  }

  // The crop is given as an array here and as an object above, so both forms run through the
  // command. The width of 17 is a valid number for the reader but odd, so the export refuses it.
  auto odd = call("video_export", {{"src", video},
                                   {"ranges", ojson::array()},
                                   {"out", file("odd.mp4")},
                                   {"crop", {0, 0, 17, 100}},
                                   {"jobId", "odd"}});
  EXPECT_EQ(odd.body, "裁切範圍必須在影片內，寬和高須為至少 16 像素的偶數。");

  // A long export, cancelled while it runs; a second export under its id is refused meanwhile.
  const std::string long_video = clip("long.mp4", 60, "1280x720");
  const std::string target = file("long-out.mp4");
  const ojson args{
      {"src", long_video}, {"ranges", ojson::array()}, {"out", target}, {"jobId", "long"}};
  // The lambda refers to args and the fixture, both of which live until the future is collected
  // below.
  auto running = std::async(std::launch::async, [&] { return call("video_export", args); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A progress event for "long" proves that the job is registered, because the entry is made
  // before the transcode starts. Without this wait the twin could arrive first and become the
  // running export itself.
  const auto reported = [&] {
    std::lock_guard lock(host_.mu);
    for (const auto& e : host_.events)
      if (e.name == "vid-progress" && json::parse(e.payload_json)["id"] == "long") return true;
    return false;
  };
  // The deadline keeps a broken export from hanging the test; the checks after it then fail
  // instead.
  while (!reported() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The twin is refused because of its id. The first export goes on undisturbed, and the cancel
  // below still finds it.
  auto twin = call("video_export", args);
  EXPECT_EQ(twin.body, "影片正在匯出");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto cancel = call("video_cancel", {{"jobId", "long"}});
  EXPECT_EQ(cancel.body, "null");
  // Waits for the export to stop. After this its entry is gone and the file checks below are no
  // longer racing with it.
  auto cancelled = running.get();
  EXPECT_EQ(cancelled.status, 400);
  EXPECT_EQ(cancelled.body, "已取消");
  EXPECT_FALSE(fsys::exists(target));
  EXPECT_TRUE(leftovers().empty());
  // Cancelling a job that has already ended is no error and answers the same null.
  EXPECT_EQ(call("video_cancel", {{"jobId", "long"}}).body, "null");
  // Of the exports in this test only the first produced a file, so it alone is in the journal.
  EXPECT_EQ(journal().size(), 1U);
  // The lines belong to the first export, the odd crop and the cancelled one. The twin has none,
  // since it is turned away before the step that logs.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"video-export ok", "video-export failed",
                                                   "video-export failed"}));
}

}  // namespace
}  // namespace tw::app::editor
