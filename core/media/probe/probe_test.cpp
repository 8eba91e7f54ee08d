/*
 * Checks the report reader, the tool lookup and the full probe and decode path. The reader is fed
 * literal JSON, the lookup gets small shell scripts in temporary folders, and the AudioFilms tests
 * work on short films that /usr/bin/ffmpeg makes once for the suite. Tests that need a missing,
 * broken or slow tool pass their own folder through MediaTools, so this process's PATH stays as it
 * is. The AudioFilms tests share the films and only read them, which keeps them independent of
 * their order.
 */
#include "core/media/probe/probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

TEST(FfprobeReport, ReadsTracksAndRefusesTheWholeReportOnAnyFault) {
  struct Case {
    const char* report;
    bool ok;
    std::size_t tracks = 0;
  };
  // Each refused report has one fault in otherwise acceptable JSON, so a case that starts passing
  // points at the check that was lost. The accepted ones cover an empty list, trailing space, the
  // array form, unknown keys and null fields.
  const Case cases[] = {
      {R"({"programs":[],"streams":[]})", true, 0},
      {R"({"streams":[{"index":1}]} )", true, 1},
      {R"([[[2,"aac"]]])", true, 1},  // the array form of every record
      {R"({"streams":[{"index":1,"side_data":{"x":[1,2]}}],"format":{}})", true, 1},
      {R"({"streams":[{"index":1,"codec_name":null,"tags":null}]})", true, 1},
      {R"({})", false},                                        // no "streams"
      {R"({"streams":[],"streams":[]})", false},               // "streams" twice
      {R"({"streams":[{"codec_name":"aac"}]})", false},        // no "index"
      {R"({"streams":[{"index":1,"index":2}]})", false},       // a repeated key
      {R"({"streams":[{"index":-1}]})", false},                // negative
      {R"({"streams":[{"index":1.5}]})", false},               // fractional
      {R"({"streams":[{"index":4294967296}]})", false},        // past 32 bits
      {R"({"streams":[{"index":1,"channels":"2"}]})", false},  // wrong type
      {R"({"streams":[{"index":1,"tags":{"title":7}}]})", false},
      {R"({"streams":[{"index":1}]} x)", false},  // something after the value
      {R"({"streams":{}})", false},
      {R"([[[1,"a","b",2,null,null,9]]])", false},  // a record array too long
  };
  for (const auto& c : cases) {
    const auto got = de_ffprobe_output(c.report);
    ASSERT_EQ(got.has_value(), c.ok) << c.report;
    if (got) {
      EXPECT_EQ(got->size(), c.tracks) << c.report;
    } else {
      EXPECT_EQ(got.error().message, kAudioTracksUnreadableText);
    }
  }
}

TEST(FfprobeReport, MissingFieldsTakeTheirDefaults) {
  // The three streams go from full to bare: all fields set, tags with a language only, and nothing
  // but the index. "handler_name" and "dub" are keys the reader doesn't ask for and must pass
  // over.
  const auto got = de_ffprobe_output(R"({"streams":[
      {"index":3,"codec_name":"aac","profile":"LC","channels":6,
       "tags":{"language":"jpn","title":"Commentary","handler_name":"x"},
       "disposition":{"default":1,"dub":0}},
      {"index":4,"tags":{"language":"eng"}},
      {"index":5}]})");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  const auto& a = (*got)[0];
  EXPECT_EQ(a.index, 3u);
  EXPECT_EQ(a.codec_name, "aac");
  EXPECT_EQ(a.profile, "LC");
  EXPECT_EQ(a.channels, 6u);
  EXPECT_EQ(a.tags.title, "Commentary");
  EXPECT_EQ(a.tags.language, "jpn");
  EXPECT_EQ(a.disposition.is_default, 1u);
  EXPECT_EQ((*got)[1].tags.title, "");
  EXPECT_EQ((*got)[1].tags.language, "eng");
  EXPECT_EQ((*got)[2].tags.language, "");
  EXPECT_EQ((*got)[2].disposition.is_default, 0u);
  EXPECT_EQ((*got)[2].channels, 0u);
}

TEST(MediaTools, InputFormatByMime) {
  EXPECT_EQ(input_format_for_mime("video/mp4"), "mov");
  EXPECT_EQ(input_format_for_mime("video/quicktime"), "mov");
  EXPECT_EQ(input_format_for_mime("video/webm"), "matroska");
  EXPECT_EQ(input_format_for_mime("video/x-matroska"), "matroska");
  EXPECT_EQ(input_format_for_mime("video/x-msvideo"), std::nullopt);
}

// A fake tool: a shell script in a folder of its own.
void write_tool(const std::string& path, const std::string& body, mode_t mode = 0755) {
  // The mode is set after writing and by chmod, so the permissions are exactly those asked for,
  // whatever the umask.
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
}

TEST(MediaTools, OnlyAProgramNobodyElseCanChangeIsFound) {
  TempDir d;
  // Every folder here is unfit for its own reason: "open" is writable by everyone, "group" holds a
  // group-writable program, "plain" one without an execute bit, and "linked" a symbolic link.
  for (const char* f : {"open", "group", "plain", "linked"})
    std::filesystem::create_directory(d / f);
  ::chmod((d / "open").c_str(), 0777);
  write_tool(d / "open/ffmpeg", "exit 0");
  write_tool(d / "group/ffmpeg", "exit 0", 0775);
  write_tool(d / "plain/ffmpeg", "exit 0", 0644);  // not executable
  std::filesystem::create_symlink("/usr/bin/true", d / "linked/ffmpeg");
  // `/` binds tighter than `+`, so each folder's path is built first and then joined with colons.
  // The last entry is a relative folder name.
  const std::string refused = d / "open" + ":" + d / "group" + ":" + d / "plain" + ":" +
                              d / "linked" + ":relative";
  EXPECT_EQ(find_media_tool("ffmpeg", std::string_view(refused)), std::nullopt);
  std::filesystem::create_directory(d / "good");
  write_tool(d / "good/ffmpeg", "exit 0");
  // With the good folder last, this shows that an unfit candidate is skipped and the search goes
  // on instead of stopping there.
  EXPECT_EQ(find_media_tool("ffmpeg", std::string_view(refused + ":" + d / "good")),
            d / "good/ffmpeg");
  EXPECT_EQ(find_media_tool("ffmpeg", std::nullopt), std::nullopt);
  // Simply joined to the folder, this name would lead to good/ffmpeg, which was just accepted.
  // Getting none shows that a name can't climb out of the listed folder.
  EXPECT_EQ(find_media_tool("../good/ffmpeg", std::string_view(d / "plain")), std::nullopt);
}

// argv[0] is the program and the rest are its arguments. The ASSERT leaves only this function, so
// a caller goes on after a failed command.
void run(const std::vector<std::string>& argv) {
  tw::testing::Child child(argv[0], {argv.begin() + 1, argv.end()},
                           tw::testing::environment_with({}));
  ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << argv[0] << ": " << child.output();
}

// The exit code isn't checked here; a failed command shows up as output that differs from what the
// test compares it with.
std::string run_output(const std::vector<std::string>& argv) {
  tw::testing::Child child(argv[0], {argv.begin() + 1, argv.end()},
                           tw::testing::environment_with({}));
  child.wait(std::chrono::seconds(120));
  return child.output();
}

// Films made once by ffmpeg: 20 s of picture with two audio tracks in Matroska and MP4 (the
// second track is the default one), the same in an AVI, and a text file named like a film.
class AudioFilms : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because encoding three films for each test would
  // be slow.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    // The mapping puts the picture at stream 0 and the tones at 1 and 2. The first tone stays mono
    // and the second is made stereo from a 44,100 Hz source, so the tracks differ in channels and
    // the second has to be resampled to 48,000 Hz when decoded.
    for (const char* name : {"film.mkv", "film.mp4", "film.avi"})
      run({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
           "testsrc=d=20:s=64x48:r=5", "-f", "lavfi", "-i", "sine=f=440:d=20", "-f", "lavfi",
           "-i", "sine=f=880:d=20:sample_rate=44100", "-map", "0", "-map", "1", "-map", "2",
           "-c:v", "mpeg4", "-c:a", "aac", "-ac:a:1", "2", "-metadata:s:a:0", "language=eng",
           "-metadata:s:a:1", "title=Director", "-disposition:a:0", "0", "-disposition:a:1",
           "default", d / name});
    // The name promises Matroska but the content is plain text, so only a check of the content can
    // refuse it.
    write_text(d / "fake.mkv", "not a film at all");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Static because the suite's setup is static and googletest creates a new fixture object for
  // each test.
  static TempDir* dir_;
};
TempDir* AudioFilms::dir_ = nullptr;

TEST_F(AudioFilms, ListsTheAudioStreamsOfTheFilmsTheProgramsCanRead) {
  for (const char* name : {"film.mkv", "film.mp4"}) {
    const auto got = probe_audio_tracks(*dir_ / name);
    ASSERT_TRUE(got) << name << ": " << got.error().message;
    EXPECT_TRUE(got->compatible);
    ASSERT_EQ(got->tracks.size(), 2u) << name;
    // The picture is stream 0, so the audio streams are numbered 1 and 2 although they stand at
    // positions 0 and 1 in the list.
    EXPECT_EQ(got->tracks[0].index, 1u);
    EXPECT_EQ(got->tracks[1].index, 2u);
    EXPECT_EQ(got->tracks[0].codec_name, "aac");
    EXPECT_EQ(got->tracks[0].channels, 1u);
    EXPECT_EQ(got->tracks[1].channels, 2u);
    EXPECT_EQ(got->tracks[0].tags.language, "eng");
    // MP4 keeps no stream title.
    if (std::string_view(name) == "film.mkv") {
      EXPECT_EQ(got->tracks[1].tags.title, "Director");
    }
    EXPECT_EQ(got->tracks[0].disposition.is_default, 0u);
    EXPECT_EQ(got->tracks[1].disposition.is_default, 1u);
  }
  // An AVI has no input format: listed as nothing, its chunks refused.
  const auto avi = probe_audio_tracks(*dir_ / "film.avi");
  ASSERT_TRUE(avi);
  EXPECT_FALSE(avi->compatible);
  EXPECT_TRUE(avi->tracks.empty());
  EXPECT_EQ(decode_audio_chunk(*dir_ / "film.avi", 0, 0, {}).error().message,
            kAudioChunkFailedText);
  // Content that is not what the name says is the gate's refusal in both.
  EXPECT_EQ(probe_audio_tracks(*dir_ / "fake.mkv").error().message, "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(decode_audio_chunk(*dir_ / "fake.mkv", 0, 0, {}).error().message,
            "OPEN_FORMAT_REFUSED");
}

TEST_F(AudioFilms, ChunksAreWhatTheSameFfmpegLinePrints) {
  const std::string film = *dir_ / "film.mkv";
  const auto first = decode_audio_chunk(film, 1, 0, {});
  ASSERT_TRUE(first) << first.error().message;
  // The film lasts 20 s, so the first chunk is full: 16 × 48,000 frames × 4 bytes = 3,072,000
  // bytes.
  EXPECT_EQ(first->size(), kAudioChunkBytes);
  // The expected bytes come from the same argument builder, so this proves that the output arrives
  // unaltered, not that the arguments are the right ones.
  EXPECT_EQ(*first,
            run_output(ffmpeg_chunk_arguments("/usr/bin/ffmpeg", "matroska", film, 1, 0)));
  // The last chunk is shorter and still whole frames; one past the end is empty, not an error.
  const auto last = decode_audio_chunk(film, 0, 16, {});
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_GT(last->size(), 0u);
  EXPECT_LT(last->size(), kAudioChunkBytes);
  EXPECT_EQ(last->size() % 4, 0u);
  // 64 is a multiple of 16, so it passes the check on the start and the run itself has to come
  // back empty.
  const auto past = decode_audio_chunk(film, 0, 64, {});
  ASSERT_TRUE(past) << past.error().message;
  EXPECT_TRUE(past->empty());
  // A track the file does not hold, and a start that is no chunk start.
  EXPECT_EQ(decode_audio_chunk(film, 2, 0, {}).error().message, kAudioChunkFailedText);
  // 8 lies well inside the film; it is refused only because it isn't a multiple of 16.
  EXPECT_EQ(decode_audio_chunk(film, 0, 8, {}).error().message, kAudioChunkFailedText);
}

TEST_F(AudioFilms, WhichToolsAreThereDecidesWhatIsOffered) {
  TempDir tools;
  std::filesystem::create_directory(tools / "probe");
  std::filesystem::create_directory(tools / "mpeg");
  // Both wrappers pass all arguments on unchanged and replace the shell with the real program.
  // With one tool in each folder, the folder given decides which one is missing.
  write_tool(tools / "probe/ffprobe", "exec /usr/bin/ffprobe \"$@\"");
  write_tool(tools / "mpeg/ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
  const std::string film = *dir_ / "film.mp4";
  // ffmpeg alone: nothing listed.
  const auto no_probe = probe_audio_tracks(film, {tools / "mpeg"});
  ASSERT_TRUE(no_probe);
  EXPECT_FALSE(no_probe->compatible);
  EXPECT_TRUE(no_probe->tracks.empty());
  // ffprobe alone: listed, not compatible, and chunks say why.
  const auto no_mpeg = probe_audio_tracks(film, {tools / "probe"});
  ASSERT_TRUE(no_mpeg) << no_mpeg.error().message;
  EXPECT_FALSE(no_mpeg->compatible);
  EXPECT_EQ(no_mpeg->tracks.size(), 2u);
  // The missing tool has a message of its own, so a caller can tell it from a track that failed to
  // decode.
  EXPECT_EQ(decode_audio_chunk(film, 0, 0, {}, {tools / "probe"}).error().message,
            kAudioToolsMissingText);
}

TEST_F(AudioFilms, BrokenToolsGiveTheFailureTexts) {
  TempDir tools;
  const std::string film = *dir_ / "film.mkv";
  struct Case {
    const char* body;
    bool listing_ok;
  };
  // The first report is well formed, so only its exit code can refuse it; the second exits
  // normally but lacks an index. The third prints 70,000 spaces, more than the 65,536 bytes kept.
  const Case probes[] = {
      {"echo '{\"streams\":[{\"index\":1}]}'; exit 1", false},  // an exit code
      {"echo '{\"streams\":[{\"codec_name\":\"aac\"}]}'", false},
      {"head -c 70000 /dev/zero | tr '\\0' ' '", false},  // more than is kept
  };
  for (const auto& c : probes) {
    write_tool(tools / "ffprobe", c.body);
    const auto got = probe_audio_tracks(film, {tools.path()});
    EXPECT_EQ(got.has_value(), c.listing_ok) << c.body;
    if (!got) {
      EXPECT_EQ(got.error().message, kAudioTracksUnreadableText);
    }
  }
  // 6 bytes end inside a 4-byte frame. 3,072,004 bytes are whole frames but 4 more than a chunk,
  // so only the size limit catches them. The last body prints nothing and fails by its exit code
  // alone.
  for (const char* body : {"head -c 6 /dev/zero", "head -c 3072004 /dev/zero", "exit 3"}) {
    write_tool(tools / "ffmpeg", body);
    EXPECT_EQ(decode_audio_chunk(film, 0, 0, {}, {tools.path()}).error().message,
              kAudioChunkFailedText)
        << body;
  }
  // 130 streams are listed as 128.
  std::string many = "{\"streams\":[";
  // A comma goes before every record but the first. The indexes run from 0 to 129.
  for (int i = 0; i < 130; ++i) many += (i ? ",{\"index\":" : "{\"index\":") + std::to_string(i) + "}";
  write_text(tools / "report.json", many + "]}");
  write_tool(tools / "ffprobe", "cat '" + tools / "report.json" + "'");
  const auto got = probe_audio_tracks(film, {tools.path()});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->tracks.size(), kMaxAudioTracks);
  // Index 127 at the end shows that the first 128 tracks were kept in order and the last two
  // dropped.
  EXPECT_EQ(got->tracks.back().index, 127u);
}

TEST_F(AudioFilms, ACancelledDecodeEndsItsProgramAtOnce) {
  TempDir tools;
  // `$$` is the shell's process id, and `exec` keeps it, so the file names the process that goes
  // on sleeping.
  write_tool(tools / "ffmpeg", "echo $$ > '" + tools / "pid" + "'; exec sleep 30");
  CancelSource source;
  const auto started = std::chrono::steady_clock::now();
  std::thread raise([&] {
    // Waits up to 500 × 10 ms = 5 s for the script to start, so that the cancel hits a running
    // program. It cancels even if the file never appears. The further 50 ms give the script time
    // to finish writing the id.
    for (int i = 0; i < 500 && !std::filesystem::exists(tools / "pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.cancel();
  });
  const auto got = decode_audio_chunk(*dir_ / "film.mkv", 0, 0, source.token(), {tools.path()});
  raise.join();
  EXPECT_EQ(got.error().message, kAudioChunkFailedText);
  // 10 s is below both the 15 s limit of a decode and the 30 s sleep, so a quick return can only
  // come from the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const int pid = std::stoi(tw::testing::read_text(tools / "pid"));
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that wasn't
  // reaped would still count as existing, so this covers the reaping too.
  EXPECT_NE(::kill(pid, 0), 0) << "the superseded program still runs";
  // An already raised token starts nothing.
  std::filesystem::remove(tools / "pid");
  // The token comes from the same source and is still raised. With the id file removed, its return
  // would prove that the script had been started.
  EXPECT_EQ(decode_audio_chunk(*dir_ / "film.mkv", 0, 0, source.token(), {tools.path()})
                .error()
                .message,
            kAudioChunkFailedText);
  EXPECT_FALSE(std::filesystem::exists(tools / "pid"));
}

}  // namespace
}  // namespace tw::media
