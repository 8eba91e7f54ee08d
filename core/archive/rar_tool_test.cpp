// The user's RAR tool, played by a stub script named "unrar" that records its arguments and its
// input and answers with prepared output, files and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/password.h"
#include "core/archive/rar_testing.h"
#include "core/archive/rar_tool.h"
#include "core/archive/reader.h"
#include "core/fs/local_backend.h"

namespace tw::archive {
namespace {

using tw::testing::TempDir;
using V = std::vector<std::string>;

// The text goes in as one piece. finish() must come after feed(), because a last line without a
// newline is only known to be over once the input ends: "first\nlast" gives "last" that way.
std::vector<ToolOutput> parse(std::string_view bytes, bool extracting) {
  std::vector<ToolOutput> out;
  RarOutputParser p(extracting);
  auto emit = [&](ToolOutput m) { out.push_back(std::move(m)); };
  p.feed(bytes, emit);
  p.finish(emit);
  return out;
}

// "L:text" or "P:n" of each message.
V shown(const std::vector<ToolOutput>& messages) {
  V out;
  for (const auto& m : messages)
    out.push_back(m.kind == ToolOutput::Kind::Line ? "L:" + m.line
                                                   : "P:" + std::to_string(m.percent));
  return out;
}

// While extracting, the progress display is four backspaces, a number right-aligned in three
// columns and a percent sign. Those eight bytes are cut out and become a percent message, and the
// text on both sides joins into one line, so "x.txt " and "OK" come out as "x.txt OK" after the
// 42.
TEST(RarToolOutput, LinesAndTheProgressDisplay) {
  struct Case {
    std::string bytes;
    bool extracting;
    V messages;
  };
  // The edges: both carriage returns before a newline are dropped, 100 is the highest number taken
  // as progress while 101 stays text, a letter in place of the digit also stays text, and a byte
  // that is not valid UTF-8 turns into U+FFFD.
  const Case cases[] = {
      {"x.txt \b\b\b\b 42%OK\n", true, {"P:42", "L:x.txt OK"}},
      // The same bytes while listing or testing stay in the line.
      {"x.txt \b\b\b\b 42%\n", false, {"L:x.txt \b\b\b\b 42%"}},
      {"abc\r\r\n", true, {"L:abc"}},
      {"first\nlast", false, {"L:first", "L:last"}},
      {"\b\b\b\b100%\b\b\b\b101%\n", true, {"P:100", "L:\b\b\b\b101%"}},
      {"\b\b\b\b  7%", true, {"P:7"}},
      {"\b\b\b\b  x%", true, {"L:\b\b\b\b  x%"}},
      {"bad \xff byte\n", false, {"L:bad \xef\xbf\xbd byte"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(parse(c.bytes, c.extracting)), c.messages) << c.bytes;

  // Bytes arriving in pieces give the same messages.
  RarOutputParser p(true);
  // Fed one byte at a time, the parser has to hold an unfinished display between calls. If it gave
  // up a backspace early, "a" and "b" would not join into "ab".
  std::vector<ToolOutput> got;
  auto emit = [&](ToolOutput m) { got.push_back(std::move(m)); };
  for (const char c : std::string_view("a\b\b\b\b  5%b\n")) p.feed(std::string_view(&c, 1), emit);
  p.finish(emit);
  EXPECT_EQ(shown(got), (V{"P:5", "L:ab"}));
}

// The command letter comes first and "--" last, so names appended afterwards cannot be taken for
// switches. The flag chooses between "-p", where the password is expected on the input, and "-p-",
// where the tool must not ask.
TEST(RarToolOutput, ArgumentsAndExitTexts) {
  EXPECT_EQ(rar_tool_args('x', true), (V{"x", "-p", "-idc", "-scfr", "-y", "-o-", "-cfg-", "--"}));
  EXPECT_EQ(rar_tool_args('l', false), (V{"l", "-p-", "-idc", "-scfr", "-y", "-cfg-", "--"}));
  // No text means success, which covers 1 as well as 0. Code 11 reads differently depending on
  // whether a password was given: wrong with one, needed without. Codes 3, 10 and 6 start with the
  // caller's prefix, and 6 shows its number because it has no text of its own.
  const std::tuple<int, bool, std::optional<std::string>> cases[] = {
      {0, false, std::nullopt},
      {1, true, std::nullopt},
      {3, false, "解壓縮失敗:檔案毀損或密碼不對(CRC 檢查失敗)"},
      {10, false, "解壓縮失敗:找不到要的項目,或缺少某一卷(請確認所有 .partN.rar 都在同一個資料夾)"},
      {11, true, "密碼錯誤:請重新輸入正確的密碼"},
      {11, false, "需要密碼:這個壓縮檔有密碼保護"},
      {255, false, std::string(kCancelledText)},
      {6, false, "解壓縮失敗:WinRAR 回報錯誤 6(缺少某一卷、磁碟已滿或檔案毀損都可能)"},
  };
  for (const auto& [code, password, text] : cases)
    EXPECT_EQ(rar_exit_text(code, password, "解壓縮失敗"), text) << code;
}

// Rows count only between the first and the second rule of dashes, so the header above and the row
// after the table must not show up. A row that does not parse is skipped without ending the
// listing.
TEST(RarListing, ReadsTheTableBetweenTheRules) {
  // What the rows try: a leading "*" means encrypted, backslashes become slashes, and the carriage
  // return is dropped. Two spaces part the time from the name, so the third one before "spaced"
  // belongs to the name. "+5" is a size but a lone "+" is not. Month 13, a one-digit hour and a
  // missing name each lose their row.
  const std::string text =
      "UNRAR 7.00 freeware\n"
      "- not a rule\n"
      " Attributes      Size     Date    Time   Name\n"
      "----------- ---------  ---------- -----  ----\n"
      "*   ..A....   1234  2024-03-01 09:05  docs\\a.txt\r\n"
      "  ..A....  10  2024-03-01 09:05   spaced\n"
      " drwxr-xr-x         0  2024-03-01 09:05  docs\n"
      "   ...D...         0  2024-03-01 09:05  old\n"
      " -rw-r--r--        +5  2024-03-01 09:05  plus\n"
      " -rw-r--r--         +  2024-03-01 09:05  lone sign\n"
      " -rw-r--r--        12  2024-13-01 09:05  bad month\n"
      " -rw-r--r--        12  2024-03-01  9:05  bad hour\n"
      " -rw-r--r--        12  2024-03-01 09:05\n"
      "short line\n"
      "----------- ---------  ---------- -----  ----\n"
      " -rw-r--r--         1  2024-03-01 09:05  after the table\n";
  const auto entries = parse_rar_listing(text);
  V got;
  for (const auto& e : entries)
    got.push_back("'" + e.name + "' " + std::to_string(e.size) + (e.is_dir ? " dir" : "") +
                  (e.encrypted ? " enc" : "") + (e.modified ? "" : " no-time"));
  EXPECT_EQ(got, (V{"'docs/a.txt' 1234 enc", "' spaced' 10", "'docs' 0 dir", "'old' 0 dir",
                    "'plus' 5"}));
}

// --- with the stub tool ----------------------------------------------------------------------

class StubTool : public ::testing::Test {
 protected:
  // The chosen tool path outlives a single test, so it is cleared first. Otherwise a path left by
  // an earlier test could be found before the stub on PATH.
  void SetUp() override {
    set_rar_tool_path(std::nullopt);
    write_script("unrar", std::string(testing::kStubRarTool));
  }
  // The execute bit is what makes the written text startable as a tool; files made by put() do not
  // get it.
  void write_script(const std::string& name, const std::string& text) {
    const std::string path = tools.path() + "/" + name;
    tw::testing::write_text(path, text);
    ::chmod(path.c_str(), 0755);
  }
  // Leaves a file beside the stub to steer its next runs: "code" holds the exit code, "sleep"
  // makes it hang, and "listing-<archive name>.txt" is the table it prints for that archive.
  void put(const std::string& name, const std::string& text) {
    tw::testing::write_text(tools.path() + "/" + name, text);
  }
  // The arguments of the latest run, one per line. With no argv.txt the stream fails to open and
  // the result is empty, which is how a test can tell that the tool was not started.
  V argv() {
    V out;
    std::ifstream in(tools.path() + "/argv.txt");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string stdin_text() { return tw::testing::read_text(tools.path() + "/stdin.txt"); }
  std::string tool() { return tools.path() + "/unrar"; }

  TempDir tools;
  TempDir work;
  // Has to be declared after `tools`, since members are built in declaration order and this one
  // reads tools.path(). PATH then holds that folder alone, so a RAR tool installed on the machine
  // is not picked up.
  tw::testing::ScopedEnv path_{"PATH", tools.path().c_str()};
};

TEST_F(StubTool, RunsWithSwitchesEndedBeforeNamesAndThePasswordOnItsInput) {
  std::vector<ToolOutput> seen;
  auto args = rar_tool_args('x', true);
  // "-ilog/x" looks like a switch on purpose: only its place after "--" makes it a plain name.
  args.insert(args.end(), {"/d/-o+.rar", "-ilog/x", work.path() + "/"});
  auto code = run_rar_tool(tool(), args, "s3cret", {}, [&](const ToolOutput& m) { seen.push_back(m); });
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);
  const V got = argv();
  // Searching for "-cfg-" only up to this position proves that it stands before "--", where it
  // still acts as a switch.
  const auto dashes = std::find(got.begin(), got.end(), "--");
  ASSERT_NE(dashes, got.end());
  EXPECT_NE(std::find(got.begin(), dashes, "-cfg-"), dashes);
  EXPECT_EQ(V(dashes + 1, got.end()), (V{"/d/-o+.rar", "-ilog/x", work.path() + "/"}));
  // The password must not be in the arguments, which other processes can see; it travels on the
  // input, followed by a newline.
  for (const auto& a : got) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
  EXPECT_EQ(stdin_text(), "s3cret\n");
  // Percentages as the tool printed them; the rest of the line stays a line.
  EXPECT_EQ(shown(seen), (V{"P:42", "P:30", "P:100", "L:Extracting  docs/a.txt", "L:All OK"}));

  // Without a password the tool reads nothing and is told never to ask.
  ASSERT_TRUE(run_rar_tool(tool(), rar_tool_args('l', false), std::nullopt, {}, {}));
  EXPECT_EQ(argv()[1], "-p-");
  EXPECT_EQ(stdin_text(), "");

  put("code", "11");
  // A nonzero exit code is still a successful run that yields the code. Only a tool that could not
  // be started gives an error, as the missing path below shows.
  EXPECT_EQ(run_rar_tool(tool(), rar_tool_args('t', true), "pw", {}, {}).value_or(-1), 11);
  auto missing = run_rar_tool(tools.path() + "/none", {}, std::nullopt, {}, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("無法啟動 " + tools.path() + "/none:"));
}

TEST_F(StubTool, ACancelEndsTheToolAndWhatItStarted) {
  put("sleep", "");
  // The 300 ms give the stub time to start its child and write child.pid before the cancel
  // arrives.
  CancelSource source;
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto code = run_rar_tool(tool(), {"x", work.path() + "/"}, std::nullopt, source.token(), {});
  // Joined before any assertion, because a failing ASSERT returns from the test and destroying a
  // thread that is still joinable terminates the program.
  raise.join();
  ASSERT_FALSE(code);
  EXPECT_TRUE(is_cancelled(code.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const int child = std::stoi(tw::testing::read_text(tools.path() + "/child.pid"));
  bool gone = false;
  // The child may take a moment to vanish after the tool has ended, so it is polled up to 100
  // times at 20 ms, about two seconds.
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::string stat = tw::testing::read_text("/proc/" + std::to_string(child) + "/stat");
    // The state letter follows the last ")" and a space, as in "123 (sleep) Z 1". The last one is
    // searched for because the command name may contain brackets itself. Z is a zombie: dead
    // already, only not yet collected by its parent.
    const auto close = stat.rfind(')');
    gone = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST_F(StubTool, ListsVolumeByVolumeAndCountsAContinuedFileOnce) {
  const std::string table = "----------- ---------  ---------- -----  ----\n";
  // big.bin ends the first volume's table and opens the second's, as a file split over two volumes
  // does. Four rows must therefore give three names.
  put("listing-a.part1.rar.txt", table + " -rw-r--r--  8  2024-03-01 09:05  a.txt\n" +
                                     " -rw-r--r--  1500  2024-03-01 09:05  big.bin\n" + table);
  put("listing-a.part2.rar.txt", table + " -rw-r--r--  1500  2024-03-01 09:05  big.bin\n" +
                                     " -rw-r--r--  2  2024-03-01 09:05  tail.txt\n" + table);
  auto entries = rar_tool_list({"/v/a.part1.rar", "/v/a.part2.rar"}, "pw");
  ASSERT_TRUE(entries) << entries.error().message;
  V names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (V{"a.txt", "big.bin", "tail.txt"}));
  // The last run got the second volume, so each volume is listed by a run of its own.
  EXPECT_EQ(argv().back(), "/v/a.part2.rar");
  EXPECT_EQ(stdin_text(), "pw\n");

  put("code", "11");
  auto wrong = rar_tool_list({"/v/a.part1.rar"}, "pw");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "密碼錯誤:請重新輸入正確的密碼");

  // The password test runs the smallest encrypted file.
  std::vector<ArchiveEntry> list(3);
  // "plain" is smaller than "sub/small" but not encrypted, so testing it would say nothing about
  // the password. Of the encrypted sizes 900 and 10, the 10 wins.
  list[0] = {std::nullopt, "big", 900, false, true};
  list[1] = {std::nullopt, "sub/small", 10, false, true};
  list[2] = {std::nullopt, "plain", 1, false, false};
  // Put back to success, since the 11 written above would otherwise also fail the password test.
  put("code", "0");
  ASSERT_TRUE(rar_tool_password_test({"/v/a.part1.rar"}, "pw", list));
  const V tested = argv();
  EXPECT_EQ(V(tested.end() - 2, tested.end()), (V{"/v/a.part1.rar", "sub/small"}));
  EXPECT_EQ(tested[0], "t");
}

TEST_F(StubTool, ExtractionPlacesFilesWithoutOverwritingAndLeavesNothingBehind) {
  const std::string dest = work.path() + "/out";
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
  // Occupies the name of an archived file, so the extraction has to put its own under "top
  // (2).txt" and leave this text alone.
  tw::testing::write_text(dest + "/top.txt", "mine");
  std::vector<ArchiveEntry> entries(4);
  entries[0] = {std::nullopt, "docs/", 0, true, true};
  entries[1] = {std::nullopt, "docs/a.txt", 8, false, true};
  entries[2] = {std::nullopt, "top.txt", 3, false, true};
  entries[3] = {std::nullopt, "link.txt", 11, false, true};
  // Gives every entry its own name as the place to put it.
  auto all = [](const ArchiveEntry& e) { return std::optional<std::string>(e.name); };
  std::vector<RarToolProgress> progress;
  auto created = extract_to_folder({"/v/a.rar"}, {""}, all, dest, "pw", entries, {},
                                  [&](const RarToolProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, (V{dest + "/top (2).txt"}));
  EXPECT_EQ(tw::testing::read_text(dest + "/top.txt"), "mine");
  EXPECT_EQ(tw::testing::read_text(dest + "/top (2).txt"), "top");
  EXPECT_EQ(tw::testing::read_text(dest + "/docs/a.txt"), "hello a\n");
  struct stat st;
  EXPECT_NE(::lstat((dest + "/link.txt").c_str(), &st), 0);  // the tool's link is never placed
  // Only what was there and what was placed: no private folder left.
  V names;
  for (const auto& e : std::filesystem::directory_iterator(dest))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"docs", "top (2).txt", "top.txt"}));
  // The whole archive: no member names; the percentages capped at 99 and only going up.
  EXPECT_EQ(argv().back().substr(0, dest.size() + 8), dest + "/.twrar-");
  EXPECT_EQ(argv()[argv().size() - 2], "/v/a.rar");
  V phases;
  for (const auto& p : progress)
    phases.push_back(p.phase + (p.percent ? " " + std::to_string(*p.percent) : ""));
  // The stub prints 42, 30 and 100. The 42 is passed on, the 30 is dropped for being lower, and
  // the 100 becomes 99, as placing the files is still to come.
  EXPECT_EQ(phases, (V{"extracting", "extracting 42", "extracting 99", "placing"}));

  // A selection names each member and everything below it; a wrong password places nothing.
  put("code", "11");
  auto wrong = extract_to_folder({"/v/a.rar"}, {"docs/"}, all, dest, "pw", entries, {}, {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "密碼錯誤:請重新輸入正確的密碼");
  const V got = argv();
  EXPECT_EQ(V(got.end() - 4, got.end() - 1), (V{"/v/a.rar", "docs", "docs/*"}));

  // With no tool at all the page is asked for one, before anything is made.
  tw::testing::ScopedEnv none("PATH", work.path().c_str());
  ::unlink(tool().c_str());
  // The destination does not exist yet, so the lstat below would find it if the missing tool were
  // noticed too late.
  auto no_tool = extract_to_folder({"/v/a.rar"}, {""}, all, dest + "/new", "pw", entries, {}, {});
  ASSERT_FALSE(no_tool);
  EXPECT_TRUE(no_tool.error().message.starts_with("需要 WinRAR"));
  EXPECT_NE(::lstat((dest + "/new").c_str(), &st), 0);
}

TEST_F(StubTool, AnArchiveWithEncryptedHeadersIsListedAndReadThroughTheTool) {
  const std::string archive = work.path() + "/locked.rar";
  // With encrypted headers the names themselves cannot be read without the password, so the
  // listing has to come from the tool's table, where "*" marks the entry as encrypted.
  tw::testing::write_text(
      archive, testing::rar5_volumes({{"docs/a.txt", "hello a\n"}}, {.encrypted_headers = true})[0]);
  const std::string table = "----------- ---------  ---------- -----  ----\n";
  put("listing-locked.rar.txt", table + "*  -rw-r--r--  8  2024-03-01 09:05  docs/a.txt\n" + table);
  fs::ArchiveSource source{fs::make_local_backend(), archive, archive};
  auto reader = open_archive(source, {.password = "pw"}, {});
  ASSERT_TRUE(reader);
  auto entries = (*reader)->entries({});
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE((*entries)[0].encrypted);
  auto data = (*reader)->open_member(0, {});
  ASSERT_TRUE(data) << data.error().message;
  // The loop treats a read error like the end of the data, so a failure shows up as text that is
  // too short in the comparison.
  std::string got;
  char buf[64];
  while (std::size_t n = (*data)->read(buf, {}).value_or(0)) got.append(buf, n);
  EXPECT_EQ(got, "hello a\n");
  EXPECT_EQ(stdin_text(), "pw\n");
  EXPECT_EQ(argv()[argv().size() - 2], "docs/a.txt");
}

TEST_F(StubTool, APasswordIsTriedOnTheSmallestEncryptedMember) {
  // The headers are readable here. small.txt has 1 byte against 500, and plain.txt is just as
  // short but not encrypted, so it must be passed over.
  auto members = std::vector<testing::RarMember>{
      {"big.txt", std::string(500, 'b'), false, true}, {"small.txt", "s", false, true},
      {"plain.txt", "p"}};
  const std::string archive = work.path() + "/locked.rar";
  tw::testing::write_text(archive, testing::rar4_volumes(members)[0]);
  fs::ArchiveSource source{fs::make_local_backend(), archive, archive};
  ASSERT_TRUE(check_archive_password(source, "right", {}));
  const V tried = argv();
  EXPECT_EQ(tried[0], "t");
  EXPECT_EQ(tried.back(), "small.txt");
  EXPECT_EQ(stdin_text(), "right\n");
  put("code", "11");
  auto wrong = check_archive_password(source, "wrong", {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "密碼錯誤:請重新輸入正確的密碼");

  // Nothing encrypted: any password will do, and the tool is not asked.
  const std::string open_rar = work.path() + "/open.rar";
  tw::testing::write_text(open_rar, testing::rar5_volumes({{"plain.txt", "p"}})[0]);
  ::unlink((tools.path() + "/argv.txt").c_str());
  ASSERT_TRUE(check_archive_password({fs::make_local_backend(), open_rar, open_rar}, "x", {}));
  // argv.txt was removed just before the check, so an empty list proves that no run has written it
  // again.
  EXPECT_TRUE(argv().empty());
}

TEST_F(StubTool, TheChosenToolIsCheckedAndPreferred) {
  // Exits with 7 and is accepted all the same: the check goes by the file's name and what it
  // prints, not by its exit code.
  write_script("rar", "#!/bin/sh\necho 'RAR 7.00   Copyright (c) 1993-2024'\nexit 7\n");
  std::filesystem::create_directories(tools.path() + "/quiet");
  std::filesystem::create_directories(tools.path() + "/sleepy");
  write_script("quiet/unrar", "#!/bin/sh\necho hello\n");
  // exec turns the shell into the sleep itself, so there is one process to end when the 300 ms
  // given below run out.
  write_script("sleepy/unrar", "#!/bin/sh\nexec /bin/sleep 30\n");
  // Prints "rar" but has another program's name, so it is refused for the name.
  write_script("notepad", "#!/bin/sh\necho rar\n");
  EXPECT_EQ(check_rar_tool(tools.path() + "/rar").value_or("?"), tools.path() + "/rar");
  EXPECT_EQ(check_rar_tool(tools.path() + "/notepad").error().message, kNotRarToolText);
  EXPECT_EQ(check_rar_tool(tools.path() + "/nothing/unrar").error().message, kNotRarToolText);
  EXPECT_EQ(check_rar_tool(tools.path() + "/quiet/unrar").error().message, kToolNotRarText);
  EXPECT_EQ(check_rar_tool(tools.path() + "/sleepy/unrar", std::chrono::milliseconds(300))
                .error()
                .message,
            kToolNoAnswerText);

  // PATH gives unrar first; a chosen tool wins while it exists.
  EXPECT_EQ(find_rar_tool(), tool());
  set_rar_tool_path(tools.path() + "/rar");
  EXPECT_EQ(find_rar_tool(), tools.path() + "/rar");
  // A chosen path that no longer exists does not block the search, which falls back to PATH.
  set_rar_tool_path(tools.path() + "/gone/unrar");
  EXPECT_EQ(find_rar_tool(), tool());
  set_rar_tool_path(std::nullopt);
}

}  // namespace
}  // namespace tw::archive
