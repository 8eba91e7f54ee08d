/*
 * Tests the subtitle commands through a composed entry, with real films made by ffmpeg and
 * mkvmerge and with the real OCR worker process. The film folder is built once and shared, while
 * each test gets its own folder, environment and entry, so settings, log, journal and trash start
 * empty. Most checks compare whole reply bodies; slot rules are checked by acting on ShellFlags
 * directly. The program has its own main because the OCR launcher starts this same executable as
 * the worker.
 */
#include "app/media/video_subtitles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/media/subtitle_cues.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "core/journal/journal.h"
#include "core/media/subtitle/pgs_testing.h"
#include "core/media/subtitle/srt.h"
#include "core/ocr/worker/worker.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"
#include "platform/trash.h"

namespace tw::app {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

// The first cue carries italic tags that the expected replies lack, so reading it also checks that
// markup is stripped.
constexpr const char* kSrt =
    "1\n00:00:01,000 --> 00:00:02,500\n<i>first</i>\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n";

void run(const std::vector<std::string>& argv) {
  tw::testing::Child child(argv[0], {argv.begin() + 1, argv.end()},
                           tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(120));
  // mkvmerge exits with 1 when it only has warnings, so 1 is accepted as well. A failed ASSERT
  // leaves just this function; the caller carries on.
  ASSERT_TRUE(code == 0 || code == 1) << argv[0] << ": " << child.output();
}

// Gives each test a fresh entry whose config and data folders lie in its own temporary folder,
// next to the films that the suite shares.
class VideoSubtitles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    films_ = new tw::testing::TempDir;
    const auto& d = *films_;
    run({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=d=2:s=64x48:r=5",
         "-c:v", "mpeg4", d / "clip.mkv"});
    write_text(d / "subs.srt", kSrt);
    // mkvmerge applies the language and name options to the input that follows them, here
    // subs.srt. The clip's video is the first track, so the subtitle track gets number 2, the id
    // used by the tests.
    run({"/usr/bin/mkvmerge", "-q", "-o", d / "Movie.mkv", d / "clip.mkv", "--language", "0:en",
         "--track-name", "0:English", d / "subs.srt"});
    // Shares the stem "Movie" with the film, which makes it a sidecar, and its "zh-tw" part is
    // reported as the language. subs.srt has another stem and is not listed.
    write_text(d / "Movie.zh-tw.srt", kSrt);
  }
  static void TearDownTestSuite() {
    delete films_;
    films_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    fsys::create_directories(dir_ / "config");
    // The environment is already redirected at this point, as the ScopedEnv members are set up
    // before SetUp runs.
    entry_ = compose_entry(Program::tarnwright, host_);
    ASSERT_TRUE(
        compose_start(Program::tarnwright, StartScope::kPageHost, host_, entry_->states(), {}));
    // The data folder's path comes from the state, so it can be asked for only after compose_start
    // has succeeded.
    fsys::create_directories(data_dir());
    write_text(data_dir() + "/settings.json", R"({"operationLog":"detailed"})");
  }
  // Ends the entry while the host, the redirected environment and the folder still exist.
  void TearDown() override { entry_.reset(); }

  std::string data_dir() const { return (*entry_->states().get<AppState>())->data_dir; }
  std::shared_ptr<ShellFlags> flags() { return *entry_->states().get<ShellFlags>(); }
  shell::WireResponse call(const std::string& command, const ojson& args) {
    return call_entry(*entry_, command, args.dump());
  }
  std::vector<std::string> log_lines() {
    // Entries are read straight from the log file, so what was sent has to be flushed there first.
    if (auto log = entry_->states().get<oplog::OperationLog>()) (*log)->flush();
    std::vector<std::string> out;
    std::ifstream in(data_dir() + "/logs/operations.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto entry = json::parse(line);
      // Gives lines such as "subtitle-export failed destructive"; the last word appears only for
      // an export that carried a replace token.
      out.push_back(entry["operation"].get<std::string>() + " " +
                    entry["outcome"].get<std::string>() +
                    (entry["destructive"].get<bool>() ? " destructive" : ""));
    }
    return out;
  }
  std::vector<journal::Record> journal() const {
    // A journal that cannot be read counts as empty here.
    auto j = journal::journal_read(journal::journal_path(data_dir()));
    return j ? j->records : std::vector<journal::Record>{};
  }

  static tw::testing::TempDir* films_;
  tw::testing::TempDir dir_;
  // Its initialiser uses dir_, so dir_ must stay declared above the two overrides, and both must
  // stay above entry_.
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  testing::RecordingHost host_;
  std::unique_ptr<GatedEntry> entry_;
};
tw::testing::TempDir* VideoSubtitles::films_ = nullptr;

TEST_F(VideoSubtitles, SourcesOfAFilmInTheDeclaredShape) {
  const auto r = call("video_subtitle_sources", {{"path", *films_ / "Movie.mkv"}, {"sidecars", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"embedded":[{"id":"2","name":"English","language":"en",)"
                    R"("codec":"S_TEXT/UTF8","supported":true,"forced":false}],)"
                    R"("sidecars":[{"path":")" + *films_ / "Movie.zh-tw.srt" +
                        R"(","name":"Movie.zh-tw.srt","bitmap":false,"language":"zh-tw"}],)"
                    R"("embeddedError":null})");
  // Without the sidecar search the list is an empty array, not a missing key.
  const auto none = call("video_subtitle_sources", {{"path", *films_ / "Movie.mkv"}, {"sidecars", false}});
  EXPECT_NE(none.body.find(R"("sidecars":[])"), std::string::npos) << none.body;
  // One argument object holds the keys for both commands. The host need not exist, because the
  // path is refused before anything is opened.
  for (const char* command : {"video_subtitle_sources", "video_subtitle_load"}) {
    const auto remote = call(command, {{"path", "ftps://host/Movie.mkv"}, {"sidecars", true},
                                       {"track", nullptr}, {"request", 1}});
    EXPECT_EQ(remote.body, items::kRemoteUnsupportedText) << command;
  }
}

TEST_F(VideoSubtitles, LoadsAnsweredAsCueListsAndANewLoadStopsTheOldOne) {
  const auto track = call("video_subtitle_load", {{"path", *films_ / "Movie.mkv"}, {"track", "2"},
                                                  {"request", 1}, {"trackPosition", 0}});
  EXPECT_EQ(track.body, R"([{"start":1.0,"end":2.5,"kind":"text","text":"first"},)"
                        R"({"start":3.0,"end":4.0,"kind":"text","text":"second"}])");
  // With no track given, the extension decides. The sidecar holds the same text as the muxed
  // track, so the two replies must be equal; the negative position plays no part for a text file.
  const auto file = call("video_subtitle_load", {{"path", *films_ / "Movie.zh-tw.srt"},
                                                 {"track", nullptr}, {"request", 2},
                                                 {"trackPosition", -5}});
  EXPECT_EQ(file.body, track.body);
  // The slot: a second load raises the first one's token; ends leave it empty.
  CancelSource first, second;
  // The test keeps its own copy of each source and still sees the cancel, so copies share one
  // state.
  flags()->set_subtitle_load(1, first);
  flags()->set_subtitle_load(2, second);
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());
  // Request 1 is no longer in the slot, so this must not empty it; the cancel of 2 that follows
  // would otherwise find nothing to stop.
  flags()->clear_subtitle_load(1);
  flags()->cancel_subtitle_load(2);
  EXPECT_TRUE(second.cancelled());
  // A position of the wrong type is refused as a bad argument, unlike a negative one, which is
  // accepted.
  const auto bad = call("video_subtitle_load", {{"path", *films_ / "Movie.mkv"}, {"track", "2"},
                                                {"request", 3}, {"trackPosition", "soon"}});
  EXPECT_EQ(bad.status, 400);
}

TEST_F(VideoSubtitles, PictureFilesAreReadAroundThePosition) {
  namespace pgs = tw::media::testing;
  const std::string sup = dir_ / "film.sup";
  // The pictures start 200 s apart, further than the 165 s that the widest window spans, so no
  // window can hold both.
  write_text(sup, pgs::sup_file({{100, pgs::box_set(4, 4, 0, 0)}, {104, pgs::clear_set()},
                                 {300, pgs::box_set(4, 4, 0, 0)}, {304, pgs::clear_set()}}));
  const auto starts = [&](const json& position) {
    const auto r = call("video_subtitle_load", {{"path", sup}, {"track", nullptr}, {"request", 5},
                                                {"trackPosition", position}});
    std::vector<double> out;
    for (const auto& cue : json::parse(r.body)) out.push_back(cue["start"].get<double>());
    return out;
  };
  // No usable position reads 0 to 150 s; 240 reads 225 to 390 s.
  for (const json& none : {json(-5), json(nullptr), json(0)})
    EXPECT_EQ(starts(none), std::vector<double>{100}) << none.dump();
  EXPECT_EQ(starts(240), std::vector<double>{300});
}

TEST(SubtitleCueText, KeysInOrderAndNumbersAsTheyRead) {
  // An infinite end cannot be written as a JSON number and becomes null, and whole numbers keep a
  // decimal, so 2 reads as 2.0. The quote in the text checks the escaping.
  const std::vector<media::SubtitleCue> cues = {
      {0.1, INFINITY, media::BitmapCueBody{"iVBO", 0.25, 0.5, 0.125, 1}},
      {2, 3, media::TextCueBody{"a\"b"}}};
  EXPECT_EQ(ser_subtitle_cues(cues),
            R"([{"start":0.1,"end":null,"kind":"bitmap","png":"iVBO","x":0.25,"y":0.5,)"
            R"("width":0.125,"height":1.0},{"start":2.0,"end":3.0,"kind":"text","text":"a\"b"}])");
  EXPECT_EQ(ser_subtitle_cues({}), "[]");
  // Read back by the argument reader; a body without its kind's keys is refused.
  EXPECT_TRUE(ArgValue<media::SubtitleCue>::read(json::parse(R"({"start":1,"end":2.5,"kind":"text","text":"x"})")));
  // In order: no text, no end, a start given as a string, a bitmap without height, an unknown
  // kind, and a value that is not an object.
  for (const char* bad : {R"({"start":1,"end":2,"kind":"text"})", R"({"start":1,"kind":"text","text":"x"})",
                          R"({"start":"1","end":2,"kind":"text","text":"x"})",
                          R"({"start":1,"end":2,"kind":"bitmap","png":"x","x":0,"y":0,"width":1})",
                          R"({"start":1,"end":2,"kind":"words","text":"x"})", "[]"})
    EXPECT_FALSE(ArgValue<media::SubtitleCue>::read(json::parse(bad))) << bad;
}

TEST_F(VideoSubtitles, PreparationsAreLimitedAndReadWholeTracks) {
  const std::string film = *films_ / "Movie.mkv";
  const auto whole = call("video_subtitle_prepare", {{"path", film}, {"track", "2"},
                                                     {"language", nullptr}, {"jobId", "a"}});
  EXPECT_EQ(whole.body, R"([{"start":1.0,"end":2.5,"kind":"text","text":"first"},)"
                        R"({"start":3.0,"end":4.0,"kind":"text","text":"second"}])");
  // A finished id is free again; four running ones, a running id again and a long id are refused.
  for (const char* id : {"j1", "j2", "j3"}) ASSERT_TRUE(flags()->add_subtitle_preparation(id, {}));
  // One place is still free, so the refusal comes from the running id and not from the limit.
  EXPECT_EQ(call("video_subtitle_prepare", {{"path", film}, {"track", "2"}, {"language", nullptr},
                                            {"jobId", "j1"}}).body,
            kTooManySubtitleJobsText);
  // 65 characters are one too many; the call with 64 further down is admitted.
  EXPECT_EQ(call("video_subtitle_prepare", {{"path", film}, {"track", "2"}, {"language", nullptr},
                                            {"jobId", std::string(65, 'x')}}).body,
            kTooManySubtitleJobsText);
  // Takes the fourth and last place. The id "a" was accepted earlier and is refused now purely
  // because of the limit.
  ASSERT_TRUE(flags()->add_subtitle_preparation("j4", {}));
  EXPECT_EQ(call("video_subtitle_prepare", {{"path", film}, {"track", "2"}, {"language", nullptr},
                                            {"jobId", "a"}}).body,
            kTooManySubtitleJobsText);
  flags()->remove_subtitle_preparation("j4");
  // The film has no track 9. Getting the reader's error instead of the limit text shows that the
  // job was let in.
  EXPECT_EQ(call("video_subtitle_prepare", {{"path", film}, {"track", "9"}, {"language", nullptr},
                                            {"jobId", std::string(64, 'x')}}).body,
            media::kSubtitleUnsupportedText);
  // Uses the same single free place as the failed job before it, so it also proves that a failure
  // gives its place back.
  EXPECT_EQ(call("video_subtitle_prepare", {{"path", *films_ / "Movie.zh-tw.srt"}, {"track", nullptr},
                                            {"language", nullptr}, {"jobId", "b"}}).body,
            whole.body);
}

// A picture track: one PGS picture of the word SUBTITLE shown from 2 s to 5 s, drawn by
// ImageMagick, written as a .sup file and muxed into a film by mkvmerge. This test program is
// its own OCR worker (see main below), so the preparation runs the real worker process.
TEST_F(VideoSubtitles, PictureSourcesAreRecognisedInTheChosenLanguage) {
  namespace pgs = tw::media::testing;
  const std::string raw = dir_ / "word.raw";
  run({"/usr/bin/convert", "-size", "400x80", "xc:white", "-font", "Noto-Sans-CJK-TC",
       "-pointsize", "40", "-fill", "black", "+antialias", "-annotate", "+20+55", "SUBTITLE",
       "-threshold", "50%", "-depth", "8", "gray:" + raw});
  const std::string gray = read_text(raw);
  // One byte for each pixel: 400 times 80 is 32000.
  ASSERT_EQ(gray.size(), 400u * 80);
  std::vector<std::uint8_t> indices(gray.size());
  for (std::size_t i = 0; i < gray.size(); ++i)
    indices[i] = static_cast<std::uint8_t>(gray[i]) < 128 ? 2 : 1;
  // On the 1920 wide screen, x 760 centres the 400 wide picture, since (1920 - 400) / 2 is 760.
  // Entry 1 is bright with luma 235, entry 2 dark with luma 16, and both are opaque.
  const auto set = pgs::join({pgs::composition(1920, 1080, 0, {{1, 760, 900}}),
                              pgs::palette(0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}}),
                              pgs::object(1, 400, 80, pgs::rle_encode(indices, 400, 80)),
                              pgs::end_of_set()});
  const std::string sup = dir_ / "word.sup";
  // The clear set at 5 s is what ends the picture, giving the cue from 2.0 to 5.0 expected below.
  write_text(sup, pgs::sup_file({{2, set}, {5, pgs::clear_set()}}));
  const std::string film = dir_ / "Pictures.mkv";
  run({"/usr/bin/mkvmerge", "-q", "-o", film, *films_ / "clip.mkv", sup});
  const auto sources = json::parse(call("video_subtitle_sources",
                                        {{"path", film}, {"sidecars", false}}).body);
  ASSERT_EQ(sources["embedded"].size(), 1u) << sources.dump();
  ASSERT_EQ(sources["embedded"][0]["codec"], "S_HDMV/PGS");
  // The id is taken from the listing, so the cases use just what a client would send back.
  const std::string track = sources["embedded"][0]["id"];

  const std::string word = R"([{"start":2.0,"end":5.0,"kind":"text","text":"SUBTITLE"}])";
  // A null track or language is meaningful: the pair decides which reader prepared_cues picks.
  struct Case {
    const char* name;
    std::string path;
    json track, language;
    std::string want;
  } cases[] = {
      {"an embedded track", film, track, "en", word},
      {"a .sup file", sup, nullptr, "en", word},
      {"a language the engine lacks", film, track, "ja", std::string(ocr::kOcrLanguageRefusedText)},
      {"a picture track read as text", film, track, nullptr,
       std::string(media::kSubtitleUnsupportedText)},
  };
  // The refused language must come back as the worker's own text and not as the general OCR
  // failure, and the track without a language must reach the text reader. The case name doubles as
  // the job id.
  for (const auto& c : cases) {
    const auto r = call("video_subtitle_prepare", {{"path", c.path}, {"track", c.track},
                                                   {"language", c.language}, {"jobId", c.name}});
    EXPECT_EQ(r.body, c.want) << c.name;
  }
}

// The first text is not ASCII, so the export is also checked for writing UTF-8 unchanged.
ojson text_cues() {
  return ojson::array({ojson{{"start", 1}, {"end", 2.5}, {"kind", "text"}, {"text", "一"}},
                       ojson{{"start", 3}, {"end", 4}, {"kind", "text"}, {"text", "two"}}});
}

TEST_F(VideoSubtitles, ExportCreatesReplacesWithConsentAndRefusesBadNames) {
  // The name has two dots; only the last extension counts for the check.
  const std::string out = dir_ / "movie.zh-TW.srt";
  const auto made = call("video_subtitle_export",
                         {{"out", out}, {"cues", text_cues()}, {"replace", nullptr}});
  ASSERT_EQ(made.status, 200) << made.body;
  // The writer ends every cue with a blank line, the last one too.
  EXPECT_EQ(read_text(out), "1\n00:00:01,000 --> 00:00:02,500\n一\n\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n\n");
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].label, output::kExportedFileLabel);

  // Over the file: first the question, then the consent with a backup.
  const auto asked = call("video_subtitle_export",
                          {{"out", out}, {"cues", text_cues()}, {"replace", nullptr}});
  // A null replace on an existing file is answered with a question: an error whose body carries
  // the token to send back as consent.
  ASSERT_EQ(asked.status, 400);
  ASSERT_TRUE(asked.body.starts_with("EXISTS:")) << asked.body;
  // "EXISTS:" has 7 characters and the token after it 64.
  EXPECT_EQ(asked.body.size(), 7u + 64);
  // A wrong token is refused before any backup is made.
  const auto wrong = call("video_subtitle_export", {{"out", out}, {"cues", text_cues()},
                                                   {"replace", std::string(64, '0')}, {"backup", true}});
  EXPECT_TRUE(wrong.body.starts_with("CHANGED:")) << wrong.body;
  auto zips = [&] {
    std::size_t n = 0;
    for (const auto& e : fsys::directory_iterator(dir_.path())) n += e.path().extension() == ".zip";
    return n;
  };
  // The request asked for a backup, yet none exists, because the consent failed first.
  EXPECT_EQ(zips(), 0u);
  ojson one = ojson::array({ojson{{"start", 5}, {"end", 6}, {"kind", "text"}, {"text", "new"}}});
  // Cutting off the 7 characters of the prefix leaves the bare token.
  const auto replaced = call("video_subtitle_export", {{"out", out}, {"cues", one},
                                                      {"replace", asked.body.substr(7)}, {"backup", true}});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(read_text(out), "1\n00:00:05,000 --> 00:00:06,000\nnew\n\n");
  EXPECT_EQ(zips(), 1u);
  // The earlier version went to the trash under the redirected data folder, in addition to the zip
  // backup.
  EXPECT_EQ(platform::list_trash(dir_ / "data/Trash").size(), 1u);
  EXPECT_EQ(journal().size(), 1u);  // no undo record for a replaced file
  // One line for each of the four exports so far: created, asked, wrong token, replaced. The
  // question is logged as failed but not destructive, as it carried no token.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"subtitle-export ok", "subtitle-export failed",
                                                   "subtitle-export failed destructive",
                                                   "subtitle-export ok destructive"}));
  // The SRT reads back in ffprobe.
  tw::testing::Child probe("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name",
                                                "-of", "csv=p=0", out},
                           tw::testing::environment_with({}));
  probe.wait(std::chrono::seconds(30));
  EXPECT_EQ(probe.output(), "subrip\n");

  struct Case {
    std::string out;
    ojson cues;
    // An empty error means that only the status is checked, as for the path inside the data
    // folder.
    std::string_view error;
  };
  // The bad names, the remote path and the data folder are turned away before the consent check.
  // The empty list and the picture cue get as far as the SRT writer, which refuses them before any
  // file is made.
  const Case refused[] = {
      {dir_ / "movie.txt", text_cues(), kSrtExtensionText},
      {dir_ / ".srt", text_cues(), kSrtExtensionText},
      {dir_ / "movie.srt.txt", text_cues(), kSrtExtensionText},
      {"sftp://host/movie.srt", text_cues(), items::kRemoteUnsupportedText},
      {data_dir() + "/movie.srt", text_cues(), ""},
      {dir_ / "empty.srt", ojson::array(), media::kSubtitleInvalidText},
      {dir_ / "pictures.srt",
       ojson::array({ojson{{"start", 1}, {"end", 2}, {"kind", "bitmap"}, {"png", "x"}, {"x", 0},
                           {"y", 0}, {"width", 1}, {"height", 1}}}),
       media::kSubtitleInvalidText},
  };
  for (const auto& c : refused) {
    const auto r = call("video_subtitle_export", {{"out", c.out}, {"cues", c.cues}, {"replace", nullptr}});
    EXPECT_EQ(r.status, 400) << c.out;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, c.error) << c.out;
    }
    // A refusal must leave nothing at the destination.
    EXPECT_FALSE(fsys::exists(c.out)) << c.out;
  }
  // The extension check ignores case.
  EXPECT_TRUE(call("video_subtitle_export", {{"out", dir_ / "UPPER.SRT"}, {"cues", text_cues()},
                                             {"replace", nullptr}}).status == 200);
}

}  // namespace
}  // namespace tw::app

// Started with `--tw-ocr` (by the subtitle preparation's launcher, which runs this program's own
// executable) this program is the OCR worker, as the programs are; otherwise it runs the tests.
int main(int argc, char** argv) {
  // Must come before the test framework starts: the launcher expects a worker, and a child that
  // ran the tests would launch further children of its own.
  if (argc > 1 && std::string_view(argv[1]) == "--tw-ocr") return tw::ocr::ocr_worker_main();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
