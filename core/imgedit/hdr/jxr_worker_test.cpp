// The JPEG XR worker: it answers what the decoder answers in this process, a file the JPEG XR
// library asserts on is an error while this process lives on, and every way a worker can fail
// (a size past the limit, a short or long answer, a signal, no end in time) is a reading failure.
#include "core/imgedit/hdr/jxr_worker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "platform/this_process.h"

namespace tw::imgedit {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

void run_tool(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(code, 0) << program << ": " << child.output();
}

std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A half-float JPEG XR (a high-range format) and one from a 24-bit BMP.
void make_jxr_files(const TempDir& dir) {
  run_tool("/usr/bin/oiiotool", {"--pattern", "constant:color=0.5,2,8", "6x4", "3", "-d", "half",
                                 "--compression", "none", "-o", dir / "half.tif"});
  run_tool("/usr/bin/JxrEncApp", {"-i", dir / "half.tif", "-o", dir / "half.jxr", "-c", "12"});
  run_tool("/usr/bin/convert", {"-size", "6x4", "xc:orange", "-type", "TrueColor", dir / "b.bmp"});
  run_tool("/usr/bin/JxrEncApp", {"-i", dir / "b.bmp", "-o", dir / "plain.jxr", "-c", "0"});
}

TEST(JxrWorker, AnswersWhatTheDecoderAnswersHere) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_jxr_files(dir));
  for (const char* name : {"half.jxr", "plain.jxr"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read_text(dir / name);
    const auto here = decode_jxr(as_span(bytes));
    ASSERT_TRUE(here) << here.error().message;
    const auto there = decode_jxr_in_worker(as_span(bytes));
    ASSERT_TRUE(there) << there.error().message;
    EXPECT_EQ(there->width, here->width);
    EXPECT_EQ(there->height, here->height);
    EXPECT_EQ(there->high_range, here->high_range);
    EXPECT_EQ(there->rgba8, here->rgba8);
    EXPECT_EQ(there->linear, here->linear);
  }
  // The decoder's refusal of a file cut short comes back as its own text.
  const auto refused = decode_jxr_in_worker(as_span(read_text(dir / "half.jxr").substr(0, 200)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法讀取這張 HDR 圖片:damaged JPEG XR file");
}

TEST(JxrWorker, AFileTheLibraryAssertsOnIsAnErrorAndThisProcessLives) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_jxr_files(dir));
  // A value of the picture's format descriptor past what the library allows: it asserts while
  // reading the header.
  std::string bytes = read_text(dir / "half.jxr");
  ASSERT_GT(bytes.size(), 54u);
  bytes[54] = char(0xFF);
  write_text(dir / "bad.jxr", bytes);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::forbid_core_dumps();
        (void)decode_jxr(as_span(bytes));
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "Assertion");

  auto got = load_hdr_image(dir / "bad.jxr", dir / "bad.png", std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "無法讀取這張 HDR 圖片:the JPEG XR decoder stopped on this file");
}

TEST(JxrWorker, EachWayAWorkerFailsIsAReadingFailure) {
  const std::string failed = "無法讀取這張 HDR 圖片:";
  struct Case {
    const char* what;
    const char* script;
    std::string error;
  };
  // Headers are "TWJX", width, height and form, little-endian; 40000 is \100\234\000\000.
  const Case cases[] = {
      {"a picture past the limit, then endless bytes",
       "printf 'TWJX\\100\\234\\000\\000\\100\\234\\000\\000\\000\\000\\000\\000'; cat /dev/zero",
       std::string(kHdrSizeInvalidText)},
      {"a picture past the limit, claimed before a crash",
       "printf 'TWJX\\100\\234\\000\\000\\100\\234\\000\\000\\001\\000\\000\\000'; kill -ABRT $$",
       std::string(kHdrSizeInvalidText)},
      {"no width", "printf 'TWJX\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000'",
       std::string(kHdrSizeInvalidText)},
      {"cut short",
       "printf 'TWJX\\002\\000\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000abcdefghij'",
       failed + "the JPEG XR decoder's answer is cut short"},
      {"too long", "printf 'TWJX\\001\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000abcde'",
       failed + "the JPEG XR decoder's answer is too long"},
      {"an unknown pixel form",
       "printf 'TWJX\\001\\000\\000\\000\\001\\000\\000\\000\\007\\000\\000\\000abcd'",
       failed + "the JPEG XR decoder's answer is malformed"},
      {"nothing at all", "exit 0", failed + "the JPEG XR decoder's answer is malformed"},
      {"ended by a signal", "kill -ABRT $$", failed + "the JPEG XR decoder stopped on this file"},
      {"refused with its text", "printf 'not this one'; exit 1", "not this one"},
      {"refused without a text", "exit 1", failed + "JPEG XR"},
      {"failed", "exit 2", failed + "the JPEG XR decoder failed"},
      {"an unknown code", "exit 9", failed + "the JPEG XR decoder failed"},
  };
  const std::string file = "a file's bytes";
  for (const auto& c : cases) {
    auto got = decode_jxr_in_worker(as_span(file), {.argv = {"/bin/sh", "-c", c.script}});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.error) << c.what;
  }

  // A worker that never answers is killed at the time limit.
  const auto started = std::chrono::steady_clock::now();
  auto slow = decode_jxr_in_worker(
      as_span(file), {.argv = {"/bin/sleep", "120"}, .time_limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, failed + "the JPEG XR decoder took too long");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

  auto missing = decode_jxr_in_worker(as_span(file), {.argv = {"/nonexistent/worker"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, failed + "the JPEG XR decoder could not be started");
}

}  // namespace
}  // namespace tw::imgedit

// Started with `--tw-jxr` (by the loader, which runs this program's own executable) this program
// is the JPEG XR worker, as the programs are; otherwise it runs the tests.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--tw-jxr") return tw::imgedit::jxr_worker_main();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
