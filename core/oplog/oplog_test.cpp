/*
 * Checks the operation log from the bytes of one line up to two processes writing at once. The
 * line, file and level tests call the free functions directly, with entries, limits and times they
 * choose themselves. Tests that send through an `OperationLog` handle must flush or destroy it
 * before they read the file, because its own thread does the writing. The two-process test runs
 * this same program again as its children, hands them the log folder in an environment variable
 * and counts their lines afterwards.
 */
#include "core/oplog/oplog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::oplog {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Time and process id are fixed, so an expected line can be written out in full or built again by
// a second call; job and items stay empty.
OperationLogEntry entry(std::string operation, Outcome outcome = Outcome::Ok,
                        bool destructive = true) {
  return {1700000000123, 4242, std::move(operation), outcome, destructive, {}, {}};
}

// An entry whose line is exactly `length` bytes long, line feed included.
OperationLogEntry entry_of_length(std::size_t length) {
  // With an empty operation the line is 83 bytes, and each unescaped ASCII `x` adds exactly one,
  // so a length of 576 takes 493 of them. A length below the base would wrap around in the
  // unsigned subtraction.
  const std::size_t base = entry_line(entry("")).size();
  return entry(std::string(length - base, 'x'));
}

// The cases tell an absent number from a present zero (`items` 0 is still written) and carry the
// largest 64-bit job and 32-bit process id, which a detour through a double or a signed type would
// spoil. Whole lines are compared, so the order of the keys counts too.
TEST(OperationLogLine, ExactFormat) {
  struct Case {
    OperationLogEntry entry;
    std::string line;
  } cases[] = {
      {entry("rename"),
       R"({"atMs":1700000000123,"pid":4242,"operation":"rename","outcome":"ok","destructive":true})"
       "\n"},
      {{5, 1, "mkdir-batch", Outcome::Partial, false, std::nullopt, 3},
       R"({"atMs":5,"pid":1,"operation":"mkdir-batch","outcome":"partial","destructive":false,"items":3})"
       "\n"},
      {{0, 7, "copy", Outcome::Cancelled, true, 18446744073709551615ull, 0},
       R"({"atMs":0,"pid":7,"operation":"copy","outcome":"cancelled","destructive":true,"job":18446744073709551615,"items":0})"
       "\n"},
      {{9, 4294967295u, "undo", Outcome::Failed, true, 12, std::nullopt},
       R"({"atMs":9,"pid":4294967295,"operation":"undo","outcome":"failed","destructive":true,"job":12})"
       "\n"},
      // Quote and backslash escaped, the five short escapes, other control characters as
      // \u00xx in lower case, everything else (DEL, non-ASCII) as its bytes.
      {entry("a\"b\\c\b\t\n\f\r\x01\x1f\x7f改名"),
       R"({"atMs":1700000000123,"pid":4242,"operation":"a\"b\\c\b\t\n\f\r\u0001\u001f)"
       "\x7f改名"
       R"(","outcome":"ok","destructive":true})"
       "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_line(c.entry), c.line);
}

TEST(OperationLogLine, StampsTimeAndProcess) {
  EXPECT_EQ(at_ms_of({-1, 999'999'999}), 0u) << "a clock before 1970 gives 0";
  EXPECT_EQ(at_ms_of({0, 0}), 0u);
  // 1 s and 999,999,999 ns are 1999.999999 ms, which must be cut to 1999 and not rounded to 2000.
  EXPECT_EQ(at_ms_of({1, 999'999'999}), 1999u);
  const auto e = oplog_entry_new("mkdir", Outcome::Ok, false);
  EXPECT_EQ(e.pid, std::uint32_t(::getpid()));
  EXPECT_GT(e.at_ms, 1'600'000'000'000u);
  EXPECT_FALSE(e.job);
  EXPECT_FALSE(e.items);
}

TEST(OperationLogFiles, FirstEntryCreatesTheFiles) {
  TempDir data;
  const std::string folder = log_dir(data.path());
  EXPECT_EQ(folder, data / "logs");
  ASSERT_TRUE(oplog_write_entry(folder, kSizeLimit, entry("rename")));
  EXPECT_TRUE(exists(folder + "/operations.lock"));
  EXPECT_EQ(read_text(folder + "/operations.jsonl"), entry_line(entry("rename")));
  struct stat st;
  ASSERT_EQ(::stat((folder + "/operations.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OperationLogFiles, LineLimit) {
  TempDir data;
  const std::string folder = data / "logs";
  // A line one byte over the limit would not fit even into a fresh file, so rotating could not
  // help; its length has to be checked before the folder is touched.
  auto too_long = oplog_write_entry(folder, kSizeLimit, entry_of_length(kSizeLimit + 1));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, kEntryTooLongText);
  EXPECT_FALSE(exists(folder)) << "a refused line creates nothing";

  ASSERT_TRUE(oplog_write_entry(folder, kSizeLimit, entry_of_length(kSizeLimit)));
  EXPECT_EQ(std::filesystem::file_size(folder + "/operations.jsonl"), kSizeLimit);
}

TEST(OperationLogFiles, RotatesOnlyWhenTheLimitWouldBePassed) {
  TempDir data;
  const std::string folder = data / "logs";
  std::filesystem::create_directory(folder);
  const std::string current = folder + "/operations.jsonl";
  // 1,048,000 bytes leave 576 to the limit of 1,048,576: a line of 576 still fits, one of 577
  // would make 1,048,577 and rotates.
  const std::string old(1'048'000, 'o');

  write_text(current, old);
  ASSERT_TRUE(oplog_write_entry(folder, kSizeLimit, entry_of_length(576)));
  EXPECT_EQ(std::filesystem::file_size(current), kSizeLimit) << "exactly full: no rotation";
  EXPECT_FALSE(exists(folder + "/operations.1.jsonl"));

  write_text(current, old);
  ASSERT_TRUE(oplog_write_entry(folder, kSizeLimit, entry_of_length(577)));
  EXPECT_EQ(std::filesystem::file_size(current), 577u) << "one byte more starts a fresh file";
  EXPECT_EQ(read_text(folder + "/operations.1.jsonl"), old);
}

// Rotation moves generation N to N+1 and drops what was in 4. With 0 and 3 present, 3 becomes 4
// and 0 becomes 1, while 2 and 3 are absent afterwards: files move one step and are not packed
// together.
TEST(OperationLogFiles, Generations) {
  struct Case {
    std::string name;
    std::set<int> before;  // generations present, each holding its own number as content
    // Generations not named here must not exist afterwards. The text given for 0 is not compared;
    // that file is checked against the entry's line.
    std::map<int, std::string> after;
  } cases[] = {
      {"gaps stay gaps", {0, 3}, {{0, "new"}, {1, "0"}, {4, "3"}}},
      {"the oldest goes first",
       {0, 1, 2, 3, 4},
       {{0, "new"}, {1, "0"}, {2, "1"}, {3, "2"}, {4, "3"}}},
      {"a missing middle generation", {0, 1, 3}, {{0, "new"}, {1, "0"}, {2, "1"}, {4, "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const std::string folder = data / "logs";
    std::filesystem::create_directory(folder);
    for (int g : c.before) write_text(log_file(folder, g), std::to_string(g));
    // Its own length serves as the limit: the line is just short enough not to be refused, yet too
    // long together with the one byte already in the file.
    auto e = entry("new");
    // A limit the one-byte files already fill, so the next line rotates.
    ASSERT_TRUE(oplog_write_entry(folder, entry_line(e).size(), e));
    for (int g = 0; g <= 4; ++g) {
      auto it = c.after.find(g);
      if (it == c.after.end()) {
        EXPECT_FALSE(exists(log_file(folder, g))) << g;
      } else if (g == 0) {
        EXPECT_EQ(read_text(log_file(folder, g)), entry_line(e));
      } else {
        EXPECT_EQ(read_text(log_file(folder, g)), it->second) << g;
      }
    }
  }
}

TEST(OperationLogFiles, RefusesWhatIsNotAPlainFolderOrFile) {
  TempDir data;
  // The log folder is a link to a real folder.
  std::filesystem::create_directory(data / "real");
  std::filesystem::create_directory_symlink(data / "real", data / "logs");
  auto linked = oplog_write_entry(data / "logs", kSizeLimit, entry("rename"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, kInvalidDirText);
  EXPECT_FALSE(exists(data / "real/operations.jsonl"));
  auto pass = oplog_rotate(data / "logs");
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().message, kInvalidDirText);

  // The log folder is a file: the error of creating the folder.
  write_text(data / "file", "");
  auto file = oplog_write_entry(data / "file", kSizeLimit, entry("rename"));
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().os_code, 0);

  // The current file is a folder, an archive a link.
  TempDir other;
  const std::string folder = other / "logs";
  std::filesystem::create_directories(folder + "/operations.jsonl");
  auto dir = oplog_write_entry(folder, kSizeLimit, entry("rename"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, kInvalidFileText);
  std::filesystem::remove(folder + "/operations.jsonl");
  write_text(folder + "/operations.jsonl", std::string(100, 'o'));
  std::filesystem::create_symlink(other / "elsewhere", folder + "/operations.2.jsonl");
  // The line of 84 bytes is within the limit of 100, but not on top of the 100 bytes already
  // there, so a rotation is needed and meets the link at generation 2. The link's target does not
  // exist, which must not make the link count as missing.
  auto link = oplog_write_entry(folder, 100, entry("r"));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, kInvalidFileText);
}

TEST(OperationLogFiles, ExpiryPass) {
  TempDir data;
  const std::string folder = data / "logs";
  std::filesystem::create_directory(folder);
  // A fixed time keeps the 30-day border exact; 500 ns are five whole ticks of 100 ns, so the
  // conversion below loses nothing.
  const platform::Timestamp now{1'800'000'000, 500};
  const platform::FileTime now_ft = platform::to_filetime(now);
  // A day in FILETIME ticks of 100 ns: 86,400 s times 10,000,000.
  const platform::FileTime day = 864'000'000'000;
  struct File {
    int generation;
    platform::FileTime written;
    bool kept;
  } files[] = {
      {1, now_ft - 30 * day, false},              // exactly 30 days
      {2, now_ft - 30 * day + 10'000'000, true},  // one second younger
      {3, now_ft + day, true},                    // in the future
      {0, now_ft - 31 * day, false},              // the current file as well
  };
  for (const auto& f : files) {
    write_text(log_file(folder, f.generation), "x");
    ASSERT_TRUE(platform::set_modified(log_file(folder, f.generation), f.written));
  }
  ASSERT_TRUE(oplog_rotate(folder, now));
  for (const auto& f : files)
    EXPECT_EQ(exists(log_file(folder, f.generation)), f.kept) << f.generation;
}

// Only the exact lower-case words count, and the text has to be sound as a whole: trailing text,
// an invalid UTF-8 byte or a number too large for a double gives Destructive even though
// `operationLog` says off.
TEST(OperationLogLevel, FromSettingsText) {
  struct Case {
    std::string text;
    Level level;
  } cases[] = {
      {R"({"operationLog":"off"})", Level::Off},
      {R"({"operationLog":"detailed"})", Level::Detailed},
      {"\xEF\xBB\xBF{\"operationLog\":\"detailed\"}", Level::Detailed},
      {R"({"operationLog":"destructive"})", Level::Destructive},
      {R"({"operationLog":"Detailed"})", Level::Destructive},
      {R"({"operationLog":"Off"})", Level::Destructive},
      {R"({"operationLog":""})", Level::Destructive},
      {R"({"operationLog":1})", Level::Destructive},
      {R"({"theme":"dark"})", Level::Destructive},
      {R"(["operationLog","off"])", Level::Destructive},
      {"{\"operationLog\":\"off\"} x", Level::Destructive},
      {"{\"operationLog\":\"off\",\"x\":\"\xff\"}", Level::Destructive},
      {"", Level::Destructive},
      {R"({"operationLog":"off","n":1e999999})", Level::Destructive},
  };
  for (const auto& c : cases) EXPECT_EQ(level_from_settings_text(c.text), c.level) << c.text;
  EXPECT_EQ(level_from_settings_file("/nonexistent/settings.json"), Level::Destructive);
}

// The writer honours the setting as it stands when each entry arrives.
TEST(OperationLogWriter, WritesByTheSetting) {
  struct Case {
    std::optional<std::string> settings;
    std::vector<std::string> written;
  } cases[] = {
      {std::nullopt, {"rename"}},
      {R"({"operationLog":"off"})", {}},
      {R"({"operationLog":"detailed"})", {"rename", "create-file"}},
  };
  for (const auto& c : cases) {
    TempDir data;
    if (c.settings) write_text(data / "settings.json", *c.settings);
    auto log = OperationLog::start(data.path());
    EXPECT_EQ(log->directory(), data / "logs");
    log->send("rename", Outcome::Ok, true);
    log->send("create-file", Outcome::Ok, false);
    log->flush();
    std::vector<std::string> ops;
    for (const auto& line : lines_of(read_text(data / "logs/operations.jsonl")))
      ops.push_back(parse_json(line)->at("operation").get<std::string>());
    EXPECT_EQ(ops, c.written) << c.settings.value_or("no settings");
    // An entry left out because of the setting is not a loss and must not be counted.
    EXPECT_EQ(log->missed(), 0u);
  }
}

TEST(OperationLogWriter, NoteOperationPassesTheResultOn) {
  TempDir data;
  auto log = OperationLog::start(data.path());
  Result<int> ok = log->note_operation("rename", true, Result<int>(5));
  Result<int> bad = log->note_operation("rename", true, Result<int>(fail("no")));
  EXPECT_EQ(ok.value(), 5);
  EXPECT_EQ(bad.error().message, "no");
  log->flush();
  const auto lines = lines_of(read_text(data / "logs/operations.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(R"("outcome":"ok")"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr(R"("outcome":"failed")"));
}

// While the writer waits for another holder's lock with one entry in hand, 512 more are
// queued; the next is dropped and counted, and nothing queued is lost.
TEST(OperationLogWriter, FullQueueDropsAndCounts) {
  TempDir data;
  auto log = OperationLog::start(data.path());
  log->flush();  // the first expiry pass is done
  // Held here, the lock stops the writer at its next write. Taken before the first expiry pass had
  // ended, it could stop the writer there instead, with `first` still in the queue.
  auto held = oplog_lock(data / "logs");
  ASSERT_TRUE(held);
  log->send("first", Outcome::Ok, true);
  // Gives the writer time to take `first` out of the queue. Were it still queued, it would use one
  // of the 512 places and the last `queued` entry would be dropped too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (std::size_t i = 0; i < kQueueCapacity; ++i) log->send("queued", Outcome::Ok, true);
  EXPECT_EQ(log->missed(), 0u);
  log->send("dropped", Outcome::Ok, true);
  EXPECT_EQ(log->missed(), 1u);
  // The lock must go before the handle: the destructor waits for the writer, and the writer waits
  // for this lock.
  held->release();
  log.reset();  // ends the writer once everything queued is handled
  const auto lines = lines_of(read_text(data / "logs/operations.jsonl"));
  // 512 queued entries and `first`, which the writer had in hand, make 513 lines; `dropped` is not
  // among them.
  EXPECT_EQ(lines.size(), kQueueCapacity + 1);
}

TEST(OperationLogWriter, FailedWritesAreCounted) {
  TempDir data;
  write_text(data / "logs", "not a folder");
  auto log = OperationLog::start(data.path());
  log->send("rename", Outcome::Ok, true);
  log->flush();
  EXPECT_EQ(log->missed(), 2u) << "the expiry pass and the write";
}

// Child mode of the two-process test: appends numbered entries with the small limit the parent
// chose, so the two processes rotate the files under each other.
constexpr std::uint64_t kChildLimit = 16 * 1024;
// The total has to fit the generations kept, or lines would be rotated away. A line takes at most
// 106 bytes, so the 600 lines of two children stay under 64 KiB, and four files of 16 KiB hold
// them (at least 154 lines each) out of the five there can be.
constexpr int kChildEntries = 300;

TEST(OperationLogChild, AppendEntries) {
  const char* folder = getenv("TW_OPLOG_CHILD_DIR");
  if (!folder) GTEST_SKIP() << "runs only as the child of TwoProcessesLoseNoLine";
  for (int i = 0; i < kChildEntries; ++i) {
    // The running number goes into `items`, by which the parent finds lost and repeated lines.
    auto e = oplog_entry_new("child", Outcome::Ok, true, std::nullopt, std::uint64_t(i));
    ASSERT_TRUE(oplog_write_entry(folder, kChildLimit, e));
  }
}

TEST(OperationLogWriter, TwoProcessesLoseNoLine) {
  TempDir data;
  const std::string folder = data / "logs";
  const auto env = testing::environment_with({{"TW_OPLOG_CHILD_DIR", folder}});
  const std::vector<std::string> args{"--gtest_filter=OperationLogChild.AppendEntries"};
  testing::Child a("/proc/self/exe", args, env);
  testing::Child b("/proc/self/exe", args, env);
  ASSERT_TRUE(a.started() && b.started());
  // A skipped test ends with 0 as well; a child that did not get its variable shows up below,
  // where its process id would be lacking.
  EXPECT_EQ(a.wait(std::chrono::seconds(60)), 0) << a.output();
  EXPECT_EQ(b.wait(std::chrono::seconds(60)), 0) << b.output();

  std::map<std::uint64_t, std::set<std::uint64_t>> seen;  // pid -> items
  for (int g = 0; g <= 4; ++g) {
    if (!exists(log_file(folder, g))) continue;
    const std::string text = read_text(log_file(folder, g));
    EXPECT_LE(text.size(), kChildLimit);
    for (const auto& line : lines_of(text)) {
      auto value = parse_json(line);
      ASSERT_TRUE(value) << line;
      EXPECT_TRUE(seen[value->at("pid").get<std::uint64_t>()]
                      .insert(value->at("items").get<std::uint64_t>())
                      .second)
          << line;
    }
  }
  ASSERT_EQ(seen.size(), 2u);
  // Repeated items were caught above, so 300 per process means that no line was lost in a
  // rotation.
  for (const auto& [pid, items] : seen) EXPECT_EQ(items.size(), std::size_t(kChildEntries)) << pid;
}

}  // namespace
}  // namespace tw::oplog
