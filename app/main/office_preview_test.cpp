// The office preview helper mode, run as a real child: this test program starts itself in the
// helper mode (the caller check wants the same executable as its parent), with a window that
// says "ready" and then waits for ever, so the lifeline is what ends it.
#include "app/main/office_preview.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/main/entry.h"
#include "base/testing/temp_dir.h"
#include "core/package/zip_testing.h"
#include "platform/process.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

Result<void> waiting_window(const std::string&, std::uint64_t, office::OfficeKind,
                            const std::string&) {
  TW_TRY(write_status_line("ready"));
  for (;;) ::pause();
}

// Started as the helper, or as a go-between that starts the helper and then waits to be killed,
// this program never reaches the tests.
const bool kStartedAsHelper = [] {
  const auto args = own_arguments();
  if (args.size() == 6 && args[1] == "--tw-office-preview")
    ::_exit(run_office_preview_helper(args[2], helper_number_u64(args[3]),
                                      helper_number_u32(args[4]), args[5], waiting_window));
  if (args.size() == 3 && args[1] == "--go-between") {
    auto helper = platform::start_piped(
        {args[0], "--tw-office-preview", args[2], "5", std::to_string(::getpid()), "T"},
        {.input = true});
    if (!helper) ::_exit(3);
    std::printf("%d\n", helper->pid);
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return false;
}();

std::string docx(std::string_view body) {
  return package::testing::make_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/"
        "vnd.openxmlformats-package.relationships+xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" +
            std::string(body) + "</w:body></w:document>"}});
}

std::string self() { return std::filesystem::read_symlink("/proc/self/exe"); }

// A helper started by this process, and what it printed until it ended.
struct HelperRun {
  int code = -1;
  std::string output;
};

HelperRun run_helper(const std::vector<std::string>& argv, bool close_input_after_ready = true) {
  auto started = platform::start_piped(argv, {.input = true});
  EXPECT_TRUE(started);
  if (!started) return {};
  HelperRun run;
  char buffer[256];
  for (;;) {
    auto n = started->output.read(std::span(buffer, sizeof buffer));
    if (!n || *n == 0) break;
    run.output.append(buffer, *n);
    if (run.output == "ready\n" && close_input_after_ready) started->input = platform::File();
  }
  run.code = platform::wait_program(started->pid).value_or(-1);
  return run;
}

std::vector<std::string> helper_argv(const std::string& path, std::string owner = "5",
                                     std::string caller = std::to_string(::getpid())) {
  return {self(), "--tw-office-preview", path, owner, caller, "Title"};
}

class OfficePreviewHelper : public ::testing::Test {
 protected:
  std::string file(std::string_view name, std::string_view bytes) {
    tw::testing::write_text(dir_ / name, bytes);
    return dir_ / name;
  }
  tw::testing::TempDir dir_;
};

TEST_F(OfficePreviewHelper, RefusalsExitWithOneAndPrintNothing) {
  const std::string clean = file("clean.docx", docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"another caller id", helper_argv(clean, "5", "1")},
      {"no caller id", helper_argv(clean, "5", "0")},
      {"no owner window", helper_argv(clean, "0")},
      // The parent is the shell: the right id, but not this program.
      {"a parent running another program",
       {"/bin/sh", "-c", "\"$0\" --tw-office-preview \"$1\" 5 $$ T; exit $?", self(), clean}},
      {"an old format", helper_argv(file("old.doc", "x"))},
      {"not an Office package", helper_argv(file("text.docx", "plain text"))},
      {"a field",
       helper_argv(file("field.docx", docx("<w:p><w:fldSimple w:instr=\"PAGE\"/></w:p>")))},
      {"a missing file", helper_argv(dir_ / "missing.docx")},
  };
  for (const Case& c : cases) {
    const HelperRun run = run_helper(c.argv);
    EXPECT_EQ(run.code, kPreviewRefused) << c.what;
    EXPECT_EQ(run.output, "") << c.what;
  }
}

TEST_F(OfficePreviewHelper, AFileFromTheWebIsRefused) {
  const std::string path = file("web.docx", docx("<w:p/>"));
  const std::string url = "https://example.com/web.docx";
  if (::setxattr(path.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  const HelperRun run = run_helper(helper_argv(path));
  EXPECT_EQ(run.code, kPreviewRefused);
  EXPECT_EQ(run.output, "");
}

TEST_F(OfficePreviewHelper, ItsLifelineIsItsInput) {
  // Shown, then the launcher's end of its input closes: it ends at once with 1.
  const std::string path = file("clean.docx", docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
  const auto start = std::chrono::steady_clock::now();
  const HelperRun run = run_helper(helper_argv(path));
  EXPECT_EQ(run.output, "ready\n");
  EXPECT_EQ(run.code, kPreviewRefused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(OfficePreviewHelper, ItEndsWithinASecondOfItsParent) {
  const std::string path = file("clean.docx", docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
  auto middle = platform::start_piped({self(), "--go-between", path}, {});
  ASSERT_TRUE(middle);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && middle->output.read(std::span(&c, 1)).value_or(0))
    line += c;
  const pid_t helper = std::stoi(line);
  // Give it time to pass its checks and show its window.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::kill(helper, 0), 0);
  ::kill(middle->pid, SIGKILL);
  (void)platform::wait_program(middle->pid);
  const auto killed = std::chrono::steady_clock::now();
  // Gone: reaped by whoever adopted it, or at least no longer running.
  auto running = [&] {
    const std::string stat = tw::testing::read_text("/proc/" + std::to_string(helper) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
  };
  while (running() && std::chrono::steady_clock::now() - killed < 2s)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running());
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
}

TEST_F(OfficePreviewHelper, ThisBuildsWindowRefusesWithoutShowing) {
  EXPECT_FALSE(office_preview_window("/d/a.docx", 5, office::OfficeKind::Word, "T"));
}

}  // namespace
}  // namespace tw::app
