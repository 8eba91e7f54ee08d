/*
 * Checks the runner from its small parts up to whole batches. The first tests feed time-out values
 * and answer bytes straight to the parsing functions, without any process. The ConvertRun tests
 * then run the queue in a temporary folder against a test worker or short shell scripts, and look
 * at item states, files on disk, leftover processes and the undo journal. Since the queue runs on
 * the test's own thread, its results can be read without a lock once the call returns, and hooks
 * on the notifier act at a known point of the run.
 */
#include "core/media/convert/runner.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/media/convert/apply.h"
#include "core/oplog/oplog.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;

// Covers the defaults per kind and the accepted and refused forms of the switch. The largest
// 64-bit number is taken as it is, while one more than that does not fit and falls back to the
// picture default of 60.
TEST(ConvertRunnerStall, TimeOutsBySizeKindAndSwitch) {
  constexpr std::uint64_t MiB = 1u << 20;
  struct Case {
    ConvertKind kind;
    std::uint64_t bytes;
    std::optional<std::string> sw;
    std::uint64_t want;
  } cases[] = {
      {ConvertKind::Image, 10 * MiB, {}, 80},
      {ConvertKind::Audio, 10 * MiB, {}, 150},
      {ConvertKind::Video, 900 * MiB, {}, 150},
      {ConvertKind::Image, MiB - 1, {}, 60},
      {ConvertKind::Image, 0, "0", 0},
      {ConvertKind::Audio, 0, "+30", 30},
      {ConvertKind::Video, 0, "18446744073709551615", 18446744073709551615u},
      {ConvertKind::Image, 0, "abc", 60},
      {ConvertKind::Image, 0, "-5", 60},
      {ConvertKind::Image, 0, " 30", 60},
      {ConvertKind::Image, 0, "30 ", 60},
      {ConvertKind::Image, 0, "", 60},
      {ConvertKind::Image, 0, "+", 60},
      {ConvertKind::Image, 0, "18446744073709551616", 60},
      {ConvertKind::Image, 0, "3\xff", 60},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_stall_timeout(c.kind, c.bytes, c.sw), c.want) << c.sw.value_or("(none)");
}

// What the reader makes of a worker's whole output.
struct Answer {
  std::int64_t progress = 0;
  std::optional<std::uint64_t> size;
  std::optional<std::string> error;
};

// Passes bytes through the real reader by way of an in-memory file. The offset has to go back to
// the start after writing, or the reader would find the end at once. The descriptor is given to
// platform::File, which the reader closes.
Answer read_answer(std::string_view bytes) {
  const int fd = ::memfd_create("answer", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  WorkerProgress progress;
  WorkerResult result;
  read_worker_output(platform::File(fd), progress, result);
  // No locking is needed here because the reader ran on this thread and has returned.
  return {progress.value, result.size, result.error};
}

// Walks through number forms, the rule that the later answer wins, and text kept verbatim. "P"
// without a space is no progress line, "P 9x" is ignored so -7 stays, and a carriage return is
// dropped at the line end but kept in the middle.
TEST(ConvertRunnerAnswer, ReadsProgressAndTheLastAnswerLine) {
  struct Case {
    std::string bytes;
    std::int64_t progress;
    std::optional<std::uint64_t> size;
    std::optional<std::string> error;
  } cases[] = {
      {"P 5\nP  +42 \r\nOK 1234\n", 42, 1234, {}},
      {"P -7\nP 9x\nP\n", -7, {}, {}},
      {"OK 12x\n", 0, {}, "invalid digit found in string"},
      {"OK \n", 0, {}, "cannot parse integer from empty string"},
      {"OK 18446744073709551616\n", 0, {}, "number too large to fit in target type"},
      {"OK -1\n", 0, {}, "invalid digit found in string"},
      {"ERR broken\nOK 10\n", 0, 10, {}},
      {"OK 10\nERR  two  spaces \r\n", 0, {}, " two  spaces "},
      {"ERR\nERR \n", 0, {}, ""},
      {"ERR with\rreturn\n", 0, {}, "with\rreturn"},
      {"noise\nOKAY 3\nOK 7", 0, {}, {}},  // a last line without its end is no answer
      // Bad UTF-8 is replaced, not a reason to stop reading.
      {"ERR bad \xff byte\nP 3\n", 3, {}, "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    const Answer a = read_answer(c.bytes);
    EXPECT_EQ(a.progress, c.progress) << c.bytes;
    EXPECT_EQ(a.size, c.size) << c.bytes;
    EXPECT_EQ(a.error, c.error) << c.bytes;
  }
  // An overlong line is cut at the bound and the next line still reads.
  const Answer long_line = read_answer("ERR " + std::string(200000, 'x') + "\nP 9\n");
  ASSERT_TRUE(long_line.error);
  // The bound covers the whole line including its four leading characters, so 65536 - 4 = 65532 of
  // the 200000 letters remain. The line also spans many reads, so the cut has to persist from one
  // read to the next until the line end.
  EXPECT_EQ(long_line.error->size(), 64u * 1024 - 4);
  EXPECT_EQ(long_line.progress, 9);
}

TEST(ConvertRunnerAnswer, TheSameProgressAgainKeepsTheStallClock) {
  WorkerProgress progress;
  WorkerResult result;
  take_worker_line("P 5", progress, result);
  const auto first = progress.changed;
  // The pause makes sure that a clock restarted by the repeated value would differ from the first
  // reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  take_worker_line("P 5", progress, result);
  EXPECT_EQ(progress.changed, first);
  take_worker_line("P 6", progress, result);
  EXPECT_GT(progress.changed, first);
}

// --- runs with real worker processes
// --------------------------------------------------------------

bool make_run_picture(const TempDir& dir, const std::string& path, const char* size = "320x240") {
  // Random noise compresses badly without loss, so the JPEG made from this picture comes out
  // smaller than the source. The tests that expect a gain depend on that.
  return tw::testing::run_tool("/usr/bin/ffmpeg",
                               {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                std::string("testsrc=size=") + size + ":rate=1", "-vf",
                                "noise=alls=40:allf=u", "-frames:v", "1", "-y", path},
                               dir.path()) == 0;
}

std::optional<journal::Version> version_of(const std::string& path) {
  auto v = journal::file_version_of_path(path);
  // Folds two cases into one: a failed query and a file without a version both give an empty
  // optional.
  return v ? *v : std::nullopt;
}

// Builds an item as if it had just been planned, with size and version read from the disk now. The
// source must exist, because file_size throws otherwise.
ConvertItem picture_item(const std::string& src, std::uint32_t id) {
  ConvertItem item;
  item.id = id;
  item.src = src;
  item.kind = ConvertKind::Image;
  item.ext = "jpg";
  item.out = convert_output_path(src, "jpg");
  item.in_bytes = std::filesystem::file_size(src);
  item.source_version = version_of(src);
  return item;
}

// Records the notifications in order and can run a hook on each. The notifier keeps a pointer to
// this object, so it has to outlive the run.
struct Notes {
  std::mutex mutex;
  std::vector<std::pair<ConvertUpdate, std::size_t>> calls;
  std::function<void(ConvertUpdate, std::size_t)> also;
  ConvertNotifier notifier() {
    return [this](ConvertUpdate kind, std::size_t index) {
      {
        std::lock_guard lock(mutex);
        calls.emplace_back(kind, index);
      }
      // The hook is called after the lock is released, on the runner's thread, so a test can
      // change the batch or the disk at exactly this moment of the run.
      if (also) also(kind, index);
    };
  }
};

// Gives each test its own data and media folders and points the trash into the data folder, so
// replaced sources can be looked up there.
class ConvertRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "media");
  }
  // The data folder, log and slot callback stay empty here, so runs with these services write no
  // journal; tests that check the journal fill them in.
  ConvertRunnerServices services(std::optional<std::string> stall = {}) {
    ConvertRunnerServices s;
    s.worker_program = TW_CONVERT_TEST_WORKER;
    s.stall_secs_switch = std::move(stall);
    return s;
  }
  std::string media(std::string_view name) { return dir / ("media/" + std::string(name)); }
  // Whether a process whose command line mentions `needle` is still there.
  static bool process_mentions(const std::string& needle) {
    // Reads the command line of each process listed under /proc. A process that vanishes during
    // the scan just gives an empty text and does not match. The second condition keeps other
    // programs that mention the same path from counting.
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), {});
      if (cmd.find(needle) != std::string::npos && cmd.find("--tw-convert") != std::string::npos)
        return true;
    }
    return false;
  }
  // Looks for scratch folders by the start of their name; they lie in the media folder because
  // they are made beside the output.
  bool scratch_left() {
    for (const auto& e : std::filesystem::directory_iterator(dir / "media"))
      if (e.path().filename().string().rfind(".twout-", 0) == 0) return true;
    return false;
  }

  // The order of these members matters: data_home is built from dir, and trash_home reads the text
  // of data_home. Destruction runs the other way, so the environment is restored before the folder
  // object goes away.
  TempDir dir;
  std::string data_home = dir / "data";
  tw::testing::ScopedEnv trash_home{"XDG_DATA_HOME", data_home.c_str()};
};

// Four items cover a normal conversion, one planned without a stamp, a source changed since
// planning and a source that does not exist. A refused item must not stop the rest, and each run
// has to begin and end with a notification for the whole batch.
TEST_F(ConvertRun, ReviewedBatchWaitsBesideTheSourceAndSettlesEachKindOfEnd) {
  const std::string a = media("a.png"), b = media("b.png"), gone = media("gone.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  ASSERT_TRUE(make_run_picture(dir, b));
  LiveConvertQueue live;
  live.queue.mode = ConvertMode::Review;
  live.queue.items = {picture_item(a, 1), picture_item(b, 2), picture_item(a, 3)};
  // Planned without a stamp: the current one is taken and the file converted.
  live.queue.items[1].source_version.reset();
  // The source was touched after planning: refused before a worker starts.
  live.queue.items[2].source_version->modified_ns -= 1;
  // The copy brings along the stamp and out path of the first item, so the changed source path
  // alone makes it fail.
  live.queue.items.push_back(live.queue.items[0]);
  live.queue.items[3].id = 4;
  live.queue.items[3].src = gone;  // not there at all
  Notes notes;
  run_convert_queue(live, {}, notes.notifier(), services());

  const auto& items = live.queue.items;
  for (int i : {0, 1}) {
    EXPECT_EQ(items[i].status, ConvertStatus::Done) << items[i].error;
    EXPECT_EQ(items[i].progress, 100);
    EXPECT_EQ(items[i].out_bytes, std::filesystem::file_size(items[i].out));
    EXPECT_LT(items[i].out_bytes, items[i].in_bytes);
    // The stored version must match the file at its final path, since later deletions compare
    // against it.
    EXPECT_EQ(items[i].output_version, version_of(items[i].out));
  }
  EXPECT_EQ(items[1].source_version, version_of(b));
  // The first item was given a new out path when its turn came, while the refused one still has
  // the path it was planned with.
  EXPECT_NE(items[0].out, items[3].out);
  for (int i : {2, 3}) {
    EXPECT_EQ(items[i].status, ConvertStatus::Failed);
    EXPECT_EQ(items[i].error, kSourceChangedText);
  }
  EXPECT_FALSE(live.queue.running);
  EXPECT_FALSE(scratch_left());
  ASSERT_FALSE(notes.calls.empty());
  EXPECT_EQ(notes.calls.front(), std::pair(ConvertUpdate::Queue, std::size_t(0)));
  EXPECT_EQ(notes.calls.back(), std::pair(ConvertUpdate::Queue, std::size_t(0)));

  // A batch some runner already works on is left alone.
  live.queue.running = true;
  live.queue.items[0].status = ConvertStatus::Pending;
  Notes none;
  run_convert_queue(live, {}, none.notifier(), services());
  EXPECT_EQ(live.queue.items[0].status, ConvertStatus::Pending);
  EXPECT_TRUE(none.calls.empty());
}

// Runs the same picture twice for each goal, the second time with a source size made equal to the
// output size. Equal is no gain when saving space, so that output is deleted, while for
// compatibility it is kept.
TEST_F(ConvertRun, OutputsNotSmallerAreDroppedUnlessTheGoalIsCompatibility) {
  const std::string a = media("a.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  for (ConvertGoal goal : {ConvertGoal::Save, ConvertGoal::Compat}) {
    LiveConvertQueue live;
    live.queue.mode = ConvertMode::Review;
    live.queue.settings.goal = goal;
    live.queue.items = {picture_item(a, 1)};
    run_convert_queue(live, {}, {}, services());
    // Made as large as the output once it is known: equal is no gain.
    const ConvertItem& item = live.queue.items[0];
    ASSERT_EQ(item.status, ConvertStatus::Done) << item.error;
    live.queue.items[0].status = ConvertStatus::Pending;
    live.queue.items[0].in_bytes = item.out_bytes;
    // The earlier output is the same size as the next one (same picture, same encoder).
    const std::string earlier = item.out;
    run_convert_queue(live, {}, {}, services());
    // The second run removes the file the first one recorded. In the compatibility case a new
    // output exists while this path does not, so the two runs used different names.
    EXPECT_FALSE(std::filesystem::exists(earlier));  // a leftover of the earlier run
    if (goal == ConvertGoal::Save) {
      EXPECT_EQ(item.status, ConvertStatus::Nogain);
      EXPECT_FALSE(item.output_version);
      EXPECT_FALSE(std::filesystem::exists(item.out));
    } else {
      EXPECT_EQ(item.status, ConvertStatus::Done);
      EXPECT_TRUE(std::filesystem::exists(item.out));
    }
  }
}

// Runs the complete thread body with journal, log and lock. Two good pictures with a damaged one
// between them must give two replacements, one failure and a single undo record.
TEST_F(ConvertRun, ImmediateRunReplacesSourcesAsOneUndoRecord) {
  const std::string a = media("a.png"), b = media("b.png"), broken = media("broken.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  ASSERT_TRUE(make_run_picture(dir, b));
  // A damaged file fails and is never rewritten.
  const std::string damaged = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x13');
  tw::testing::write_text(broken, damaged);
  auto live = std::make_shared<LiveConvertQueue>();
  live->queue.mode = ConvertMode::Immediate;
  live->queue.items = {picture_item(a, 1), picture_item(broken, 2), picture_item(b, 3)};
  auto s = services();
  s.data_dir = dir / "data";
  bool dropped = false;
  s.drop_live = [&] { dropped = true; };
  s.log = oplog::OperationLog::start(dir / "data");
  auto lock = platform::LockFile::acquire(dir / "data/queue.lock");
  ASSERT_TRUE(lock) << lock.error().message;
  // Called directly instead of through start_convert_runner, so everything including the release
  // of the lock is finished when it returns.
  convert_thread_main(live, std::move(*lock), false, {}, s);
  EXPECT_TRUE(dropped);

  const auto& items = live->queue.items;
  EXPECT_EQ(items[0].status, ConvertStatus::Applied) << items[0].error;
  EXPECT_EQ(items[0].final_path, media("a.jpg"));
  EXPECT_EQ(items[2].status, ConvertStatus::Applied) << items[2].error;
  EXPECT_EQ(items[2].final_path, media("b.jpg"));
  EXPECT_EQ(items[1].status, ConvertStatus::Failed);
  EXPECT_FALSE(items[1].error.empty());
  EXPECT_EQ(tw::testing::read_text(broken), damaged);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(media("a.jpg")));
  EXPECT_TRUE(std::filesystem::exists(dir / "data/Trash/files/a.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data/Trash/files/b.png"));

  auto journal = journal::journal_read(journal::journal_path(dir / "data"));
  ASSERT_TRUE(journal) << journal.error().message;
  ASSERT_EQ(journal->records.size(), 1u);
  EXPECT_EQ(journal->records[0].label, "轉檔 2 個檔案");
  const auto* batch = std::get_if<journal::act::Batch>(&journal->records[0].action.kind);
  ASSERT_NE(batch, nullptr);
  // Two steps for each of the two replaced files; the failed one adds none. Index 0 is thus the
  // trash step of the first picture and index 3 the copy step of the last.
  ASSERT_EQ(batch->steps.size(), 4u);
  const auto* trash = std::get_if<journal::act::Trash>(&batch->steps[0].kind);
  const auto* copy = std::get_if<journal::act::Copy>(&batch->steps[3].kind);
  ASSERT_TRUE(trash && copy);
  EXPECT_EQ(trash->paths, std::vector<std::string>{a});
  EXPECT_EQ(copy->created, std::vector<std::string>{media("b.jpg")});
  // One operation-log entry with the number of replaced files.
  s.log->flush();
  const std::string log = tw::testing::read_text(oplog::log_file(oplog::log_dir(dir / "data"), 0));
  // First and last occurrence being the same place means the entry appears at most once; the next
  // check rules out that it is absent.
  EXPECT_EQ(log.find("convert-replace"), log.rfind("convert-replace")) << log;
  EXPECT_NE(log.find("convert-replace"), std::string::npos) << log;
  EXPECT_NE(log.find("\"items\":2"), std::string::npos) << log;

  // A run that replaces nothing writes no record.
  live->queue.items[1].status = ConvertStatus::Pending;
  // The lock can be taken again because the first run released it. The damaged file fails once
  // more, no steps are collected, and the record count stays at one.
  auto again = platform::LockFile::acquire(dir / "data/queue.lock");
  ASSERT_TRUE(again);
  convert_thread_main(live, std::move(*again), false, {}, s);
  auto after = journal::journal_read(journal::journal_path(dir / "data"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->records.size(), 1u);
}

// The environment variable reaches the worker and makes it hang after its first progress. The
// first part lets the time-out end it, the second ends it by a request. In each case neither the
// process nor its scratch folder may remain.
TEST_F(ConvertRun, HungWorkerIsStalledAndStopPutsTheFileBack) {
  const std::string a = media("hang.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  tw::testing::ScopedEnv hang{"TW_CONVERT_TEST", "hang"};
  {
    LiveConvertQueue live;
    live.queue.items = {picture_item(a, 1)};
    run_convert_queue(live, {}, {}, services("1"));
    EXPECT_EQ(live.queue.items[0].status, ConvertStatus::Stalled);
    EXPECT_EQ(live.queue.items[0].error, "太久沒有進展,已中止這個檔案");
    // The progress from before the stall is kept, since the runner publishes it before it tests
    // the time-out.
    EXPECT_EQ(live.queue.items[0].progress, 1);
    EXPECT_FALSE(process_mentions(a));
    EXPECT_FALSE(scratch_left());
  }
  for (const bool stop : {true, false}) {
    LiveConvertQueue live;
    live.queue.items = {picture_item(a, 1), picture_item(a, 2)};
    // An item already done must not be picked again, which leaves one file for this run.
    live.queue.items[1].status = ConvertStatus::Done;
    Notes notes;
    // Once the worker's "P 1" was published, the user stops (or skips) the file.
    notes.also = [&](ConvertUpdate kind, std::size_t) {
      if (kind != ConvertUpdate::Progress) return;
      (stop ? live.stop : live.skip).store(true);
    };
    // A limit of 600 seconds keeps the stall time-out out of play, so it is the request that ends
    // the worker.
    run_convert_queue(live, {}, notes.notifier(), services("600"));
    const ConvertItem& item = live.queue.items[0];
    if (stop) {
      EXPECT_EQ(item.status, ConvertStatus::Pending);
      EXPECT_EQ(item.progress, 0);
    } else {
      EXPECT_EQ(item.status, ConvertStatus::Skipped);
    }
    EXPECT_FALSE(live.queue.running);
    EXPECT_FALSE(process_mentions(a));
    EXPECT_FALSE(scratch_left());
    EXPECT_EQ(notes.calls.back(), std::pair(ConvertUpdate::Queue, std::size_t(0)));
  }
}

// Shows that output alone is not a sign of life. One script repeats the same number and is ended;
// the other alternates between 5 and 6 for about 12 * 0.2 = 2.4 seconds, well past the limit of
// one second, and still reaches its own answer.
TEST_F(ConvertRun, OnlyProgressThatMovesKeepsAWorkerAlive) {
  const std::string a = media("a.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  const std::string same = dir / "same.sh", moving = dir / "moving.sh";
  tw::testing::write_program(same, "while :; do echo 'P 5'; sleep 0.2; done\n");
  tw::testing::write_program(moving,
                             "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo 'P 5'; sleep 0.1;"
                             " echo 'P 6'; sleep 0.1; done\necho 'ERR finished'\n");
  struct Case {
    std::string program;
    std::string stall;
    ConvertStatus want;
  } cases[] = {
      {same, "1", ConvertStatus::Stalled},
      {moving, "1", ConvertStatus::Failed},  // it ended on its own, with its own answer
      {TW_CONVERT_TEST_WORKER, "0", ConvertStatus::Stalled},
  };
  // Concerns the test worker in the last case. With a limit of 0, any time passed since the last
  // change counts as a stall.
  tw::testing::ScopedEnv hang{"TW_CONVERT_TEST", "hang"};
  for (const auto& c : cases) {
    LiveConvertQueue live;
    live.queue.items = {picture_item(a, 1)};
    auto s = services(c.stall);
    s.worker_program = c.program;
    run_convert_queue(live, {}, {}, s);
    EXPECT_EQ(live.queue.items[0].status, c.want) << c.program << ": " << live.queue.items[0].error;
  }
}

// The batch is marked as running, so the queue call does nothing. The thread body still has to
// empty the slot and release its lock, or the next batch could not start.
TEST_F(ConvertRun, TheThreadReleasesABatchAnotherRunnerHolds) {
  auto live = std::make_shared<LiveConvertQueue>();
  live->queue.running = true;
  live->queue.items = {ConvertItem{}};
  auto s = services();
  s.data_dir = dir / "data";
  bool dropped = false;
  s.drop_live = [&] { dropped = true; };
  auto lock = platform::LockFile::acquire(dir / "data/queue.lock");
  ASSERT_TRUE(lock);
  convert_thread_main(live, std::move(*lock), false, {}, s);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(live->queue.items[0].status, ConvertStatus::Pending);
  auto again = platform::LockFile::try_acquire(dir / "data/queue.lock");
  // Two levels are checked: that the attempt itself worked, and that it actually obtained the
  // lock.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
  EXPECT_FALSE(std::filesystem::exists(journal::journal_path(dir / "data")));
}

// Another file appears under the output name after the name was chosen. The runner must fail the
// item, keep both that file and the source, and clear away its own output.
TEST_F(ConvertRun, AnOutputNameTakenMeanwhileFailsTheFileAndDropsTheOutput) {
  const std::string a = media("a.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  LiveConvertQueue live;
  live.queue.items = {picture_item(a, 1)};
  Notes notes;
  notes.also = [&](ConvertUpdate kind, std::size_t) {
    // An item is announced when it starts and again when it is settled. The status test below lets
    // the hook write its file at the start only, before the worker is launched.
    if (kind != ConvertUpdate::Item) return;
    std::string out;
    {
      // Taking the batch lock here works because the runner calls its notifier without holding it.
      std::lock_guard lock(live.mutex);
      if (live.queue.items[0].status != ConvertStatus::Running) return;
      out = live.queue.items[0].out;
    }
    tw::testing::write_text(out, "someone else's");
  };
  run_convert_queue(live, {}, notes.notifier(), services());
  const ConvertItem& item = live.queue.items[0];
  EXPECT_EQ(item.status, ConvertStatus::Failed);
  EXPECT_FALSE(item.error.empty());
  EXPECT_EQ(tw::testing::read_text(item.out), "someone else's");
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_FALSE(scratch_left());
}

// Three ways to end without an answer: a program that cannot be started, one that exits after
// reporting progress, and one killed halfway through its answer line.
TEST_F(ConvertRun, WorkerThatCannotStartOrDiesSilentlyFailsTheFile) {
  const std::string a = media("a.png");
  ASSERT_TRUE(make_run_picture(dir, a));
  const std::string silent = dir / "silent.sh";
  tw::testing::write_program(silent, "echo 'P 50'\nexit 3\n");
  // Killed before its answer was whole: the partial line is no answer.
  const std::string killed = dir / "killed.sh";
  // The shell kills itself with signal 9, which is reported as 128 + 9 = 137. The "OK 12" before
  // it lacks a line end, so the reader drops it and the exit code is shown instead.
  tw::testing::write_program(killed, "printf 'P 5\\nOK 12'\nkill -9 $$\n");
  struct Case {
    std::string program;
    std::string error_start;
  } cases[] = {{dir / "no-such-program", "無法啟動轉檔程式:"},
               {silent, "轉檔程式意外結束(代碼 3)"},
               {killed, "轉檔程式意外結束(代碼 137)"}};
  for (const auto& c : cases) {
    LiveConvertQueue live;
    live.queue.items = {picture_item(a, 1)};
    auto s = services();
    s.worker_program = c.program;
    run_convert_queue(live, {}, {}, s);
    EXPECT_EQ(live.queue.items[0].status, ConvertStatus::Failed);
    // Searching backwards from position 0 is a test for the beginning of the text, because the
    // system's own message may follow it.
    EXPECT_EQ(live.queue.items[0].error.rfind(c.error_start, 0), 0u) << live.queue.items[0].error;
    EXPECT_FALSE(scratch_left());
  }
}

}  // namespace
}  // namespace tw::media
