/*
 * Runs `run_ocr_worker` against small shell scripts that play the worker, then against the real
 * worker program. The scripts let a test choose each part of the exchange: what is read from
 * standard input, what is printed, how the process ends and how long it lives. Files in a
 * directory made for the test carry evidence back from the worker, such as the request it
 * received, its process id or the bare fact that it started. The results are compared as whole
 * `Outcome` values, so a wrong error kind fails as surely as a wrong payload.
 */
#include "core/ocr/launch/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "core/ocr/engine/ocr_testing.h"

namespace tw::ocr {
namespace {

using namespace std::chrono_literals;

using Outcome = std::expected<OcrOutput, OcrErrorKind>;
const Outcome kUnavailable = std::unexpected(OcrErrorKind::kUnavailable);
// A small request for the scripts, which do not look at the picture. The real worker answers the
// same text with kInvalidImage in the last test.
const PageRequest kPage{"QQ==", "en"};

class OcrLaunch : public ::testing::Test {
 protected:
  tw::testing::TempDir dir_;
  std::string path(std::string_view name) { return dir_.path() + "/" + std::string(name); }
  // A worker that runs `script` in the shell.
  OcrLaunchOptions shell(const std::string& script) {
    OcrLaunchOptions options;
    // The script gets the request on its standard input. Most scripts drain it with `cat` before
    // they answer, so that the launcher can finish its write and the outcome depends on the reply
    // alone.
    options.argv = {"/bin/sh", "-c", script};
    return options;
  }
  // Whether the process whose id a worker wrote to `file` is still there.
  bool still_there(const std::string& file) {
    const std::string text = testing::read_file(file);
    // A missing or still empty file reads as empty text, which `std::stoi` would throw on.
    if (text.empty()) return false;
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so false means that the worker was reaped as
    // well as killed.
    return ::kill(std::stoi(text), 0) == 0;
  }
};

// White space after the value is accepted, so the case over the cap pads a good reply with
// 2,097,152 spaces: only its size can be the reason to refuse it. Likewise the failed exit and the
// signal follow a good reply, which must then be dropped.
TEST_F(OcrLaunch, OnlyAWholeReplyOfAWorkerThatEndedWellIsTaken) {
  struct Case {
    std::string_view name;
    std::string script;
    Outcome want;
  } cases[] = {
      {"a reply", R"(cat >/dev/null; printf '{"Ok":{"Page":[]}}')", PageOutput{}},
      {"a reply and white space", R"(cat >/dev/null; printf '{"Ok":{"Page":[]}}  \r\n')",
       PageOutput{}},
      {"a reply and more", R"(cat >/dev/null; printf '{"Ok":{"Page":[]}}x')", kUnavailable},
      {"nothing at all", "cat >/dev/null", kUnavailable},
      {"the worker's own error kind", R"(cat >/dev/null; printf '{"Err":"languageUnavailable"}')",
       std::unexpected(OcrErrorKind::kLanguageUnavailable)},
      {"a reply and a failed exit", R"(cat >/dev/null; printf '{"Ok":{"Page":[]}}'; exit 3)",
       kUnavailable},
      {"killed by a signal", R"(cat >/dev/null; printf '{"Ok":{"Page":[]}}'; kill -9 $$)",
       kUnavailable},
      {"a reply over the cap",
       "cat >/dev/null; printf '{\"Ok\":{\"Page\":[]}}'; head -c 2097152 /dev/zero | tr '\\0' ' '",
       kUnavailable},
      {"much on standard error",
       R"(cat >/dev/null; head -c 5000000 /dev/zero >&2; printf '{"Ok":{"Page":[]}}')",
       PageOutput{}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_ocr_worker(kPage, {}, shell(c.script)), c.want) << c.name;
  // A request the worker never reads: the write fails once the worker is gone.
  EXPECT_EQ(run_ocr_worker(PageRequest{std::string(1 << 20, 'A'), "en"}, {},
                           shell(R"(printf '{"Ok":{"Page":[]}}')")),
            kUnavailable);
  OcrLaunchOptions missing;
  missing.argv = {path("no-such-program")};
  EXPECT_EQ(run_ocr_worker(kPage, {}, missing), kUnavailable);
}

TEST_F(OcrLaunch, TheRequestReachesTheWorkerWhole) {
  // `cat` returns only at the end of its input, so the launcher must close the pipe after writing.
  // The file then holds exactly the bytes sent, and the comparison covers the field order and the
  // optional fields too.
  const std::string got = path("got");
  auto out = run_ocr_worker(PageRequest{"QQ==", "zh-TW", true, "vertical-rtl", false}, {},
                            shell("cat >" + got + R"(; printf '{"Ok":{"Page":[]}}')"));
  EXPECT_TRUE(out);
  EXPECT_EQ(
      testing::read_file(got),
      R"({"Page":{"jpeg":"QQ==","language":"zh-TW","include_words":true,"layout":"vertical-rtl","no_red":false}})");
}

TEST_F(OcrLaunch, SubtitleRequestsMayHaveTheLargerReply) {
  // About 3 MiB of cues: over the page cap, under the subtitle cap.
  const std::string script =
      R"(cat >/dev/null; printf '{"Ok":{"SubtitleTrack":{"Ok":['; )"
      R"(i=0; while [ $i -lt 60000 ]; do printf '{"start":1.0,"end":2.0,"kind":"text","text":"x"},'; i=$((i+1)); done; )"
      R"(printf '{"start":1.0,"end":2.0,"kind":"text","text":"x"}]}}}')";
  // Each repeated cue is 49 bytes, so 60000 of them make 2,940,000 bytes, between the caps of
  // 2,097,152 and 33,554,432. The last cue, printed without a comma, makes the count 60001.
  auto subtitles = run_ocr_worker(SubtitleFileRequest{"/v/a.sup", "en"}, {}, shell(script));
  ASSERT_TRUE(subtitles);
  EXPECT_EQ(std::get<SubtitleTrackOutput>(*subtitles).cues->size(), 60001u);
  EXPECT_EQ(run_ocr_worker(kPage, {}, shell(script)), kUnavailable);
}

TEST_F(OcrLaunch, ARequestOfSixMebibytesIsNeverSent) {
  const std::string started = path("started");
  const auto options =
      shell("touch " + started + R"(; cat >/dev/null; printf '{"Ok":{"Page":[]}}')");
  // The size of everything but the picture. The letter A needs no escape in JSON, so each one
  // added to `jpeg` lengthens the request by exactly one byte.
  const std::size_t frame = ocr_request_json(PageRequest{"", "en"})->size();
  PageRequest largest{std::string(kOcrRequestLimit - 1 - frame, 'A'), "en"};
  ASSERT_EQ(ocr_request_json(largest)->size(), kOcrRequestLimit - 1);
  EXPECT_EQ(run_ocr_worker(largest, {}, options), Outcome(PageOutput{}));
  // Succeeds only if the run just above created the file, which shows that the marker works before
  // its absence is used as proof below.
  ASSERT_EQ(::unlink(started.c_str()), 0);
  // One more byte brings the text to kOcrRequestLimit itself, the first size that is refused.
  largest.jpeg += 'A';
  EXPECT_EQ(run_ocr_worker(largest, {}, options),
            Outcome(std::unexpected(OcrErrorKind::kInvalidImage)));
  EXPECT_NE(::access(started.c_str(), F_OK), 0);
  // A path that cannot be written as text: no process either.
  EXPECT_EQ(run_ocr_worker(SubtitleFileRequest{"/v/\xff.sup", "en"}, {}, options), kUnavailable);
  EXPECT_NE(::access(started.c_str(), F_OK), 0);
}

// A worker that outlives its time, is stopped, superseded or loses its window is gone at once.
TEST_F(OcrLaunch, AWorkerThatIsStoppedIsGone) {
  const std::string pid = path("pid");
  // `exec` puts `sleep` in the shell's place under the same process id, so the id in the file is
  // that of the process to be killed. Its 30 seconds are far beyond the 5 allowed below, so a
  // worker left to end by itself fails the test.
  auto sleeper = shell("echo $$ >" + pid + "; exec sleep 30");
  struct Case {
    std::string_view name;
    std::function<void(OcrRuns&, CancelSource& window)> stop;
    std::optional<std::chrono::milliseconds> limit;
  } cases[] = {
      {"out of time", [](OcrRuns&, CancelSource&) {}, 300ms},
      {"superseded", [](OcrRuns& runs, CancelSource&) { (void)runs.begin("page"); }, std::nullopt},
      {"its window is gone", [](OcrRuns&, CancelSource& window) { window.cancel(); }, std::nullopt},
      {"stopped", [](OcrRuns& runs, CancelSource&) { runs.end("page"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    ::unlink(pid.c_str());
    OcrRuns runs;
    CancelSource window;
    // The token hangs on both the key "page" and the window, so each case can raise it by its own
    // way.
    const CancelToken token = runs.begin("page", window.token());
    auto options = sleeper;
    options.time_limit = c.limit;
    std::optional<Outcome> got;
    const auto start = std::chrono::steady_clock::now();
    std::thread caller([&] { got = run_ocr_worker(kPage, token, options); });
    // Waits until the worker has written its id, so that the stop meets a running process and not
    // one yet to start. The 10 seconds keep a worker that never starts from hanging the test.
    while (testing::read_file(pid).empty() && std::chrono::steady_clock::now() - start < 10s)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(still_there(pid)) << c.name;
    c.stop(runs, window);
    // `got` is written by the other thread and may be read only after this join.
    caller.join();
    EXPECT_EQ(*got, kUnavailable) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    EXPECT_FALSE(still_there(pid)) << c.name;
  }
  // A token raised before the start starts nothing.
  CancelSource raised;
  raised.cancel();
  ::unlink(pid.c_str());
  // The sleeper's first act is to write its id, so a file that stays absent shows that no process
  // ran.
  EXPECT_EQ(run_ocr_worker(kPage, raised.token(), sleeper), kUnavailable);
  EXPECT_TRUE(testing::read_file(pid).empty());
}

// The real worker: the languages named in the interface's language, and a page read.
TEST_F(OcrLaunch, TheWorkerProgramAnswers) {
  // The engine's OpenMP threads are left out of the worker (it inherits the variable): a thread
  // sanitizer build would report the uninstrumented runtime's own synchronisation as races.
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  OcrLaunchOptions worker;
  worker.argv = {TW_OCR_TEST_WORKER};
  worker.display_language = "zh-TW";
  auto caps = run_ocr_worker(CapabilitiesRequest{}, {}, worker);
  ASSERT_TRUE(caps);
  const auto& languages = std::get<OcrCapabilities>(*caps).languages;
  // The pair must match in both parts: the tag stays "en" while the name follows
  // `display_language`.
  EXPECT_NE(std::find(languages.begin(), languages.end(), OcrLanguage{"en", "英文"}),
            languages.end());
  testing::render_page(path("page.png"), 700, 120, {{20, 70, "Read by the worker"}});
  auto page = run_ocr_worker(
      PageRequest{base64_encode(testing::read_file(path("page.png"))), "en", true}, {}, worker);
  ASSERT_TRUE(page);
  const auto& lines = std::get<PageOutput>(*page);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Read by the worker");
  EXPECT_EQ(lines[0].words.size(), 4u);
  // The request is far below the size limit, so this kind comes from the worker's own reply and is
  // passed on unchanged.
  EXPECT_EQ(run_ocr_worker(PageRequest{"QQ==", "en"}, {}, worker),
            Outcome(std::unexpected(OcrErrorKind::kInvalidImage)));
}

}  // namespace
}  // namespace tw::ocr
