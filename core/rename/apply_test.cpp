/*
 * Runs batch renames on real files in temporary folders and judges them mostly by comparing the
 * whole tree before and after. The Apply tests hand a Moves object in as the move step, so the
 * moves really happen but are recorded, and one chosen call can be made to fail. The recovery
 * tests need a process that dies in the middle of a batch: the test binary starts itself as a
 * child, which stops inside its move step and is then killed. The child's batch and the recovery
 * in the parent share the folder being renamed and the plan in the data folder.
 */
#include "core/rename/apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/io_kind.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/safe_file.h"

namespace tw::rename {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;
using S = RenameStatus;

// Makes every folder count as case-sensitive, so the tests do not depend on how the temporary
// folder treats letter case.
bool never_exact(std::string_view) { return false; }

// Every item below the folder with its content ("/" for folders), to compare whole trees.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    // Keys are relative to the root and sorted by the map, so the order in which the directory is
    // walked does not affect a comparison.
    out[rel] = e.is_directory() ? "/" : tw::testing::read_text(e.path().string());
  }
  return out;
}

// The real move, with the moves made recorded and a failure injected at one call.
struct Moves {
  std::vector<std::pair<std::string, std::string>> made;
  // The zero-based call that fails; SIZE_MAX is never reached, so by default nothing is injected.
  std::size_t fail_at = SIZE_MAX;
  Result<void> operator()(std::string_view from, std::string_view to) {
    // Successful and injected calls together give the number of the current call. With fail_at 3,
    // three moves succeed and the fourth call fails; the sum is then 4, so later calls, such as
    // those that put items back, go through.
    if (made.size() + failed == fail_at) {
      ++failed;
      return fail(Error("injected (os error 5)", std::string(io_kind::kPermissionDenied)));
    }
    auto moved = fs::move_file_no_replace(from, to);
    if (moved) made.emplace_back(from, to);
    return moved;
  }
  std::size_t failed = 0;
};

class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file's content carries its first name, so after a swap the content tells which item
    // ended up where.
    for (auto name : {"a.txt", "b.txt", "1.txt", "2.txt", "photo.JPG", "x", "y"})
      write_text(dir_ / name, std::string("content of ") + name);
    std::filesystem::create_directory(dir_ / "sub");
    write_text(dir_ / "sub/a.txt", "inner a");
  }
  // The old name is the last path component only: "sub/a.txt" gives the full path with old name
  // "a.txt", and the new name applies inside "sub".
  RenamePreview ok(std::string_view name, std::string new_name) {
    const std::string path = dir_ / name;
    return {path, std::string(std::filesystem::path(path).filename()), std::move(new_name), S::Ok,
            ""};
  }
  Result<std::vector<PathPair>> apply(const std::vector<RenamePreview>& rows, Moves& moves) {
    // std::function stores a copy of what it is given, so without std::ref the moves would be
    // recorded in that copy and the test's own object would stay empty.
    return rename_batch_apply(rows, std::ref(moves), never_exact);
  }
  std::string p(std::string_view name) const { return dir_ / name; }
  TempDir dir_;
};

TEST_F(Apply, SwapChainAndCaseOnlyGoThroughTemporaryNames) {
  Moves moves;
  auto done = apply({ok("a.txt", "b.txt"), ok("b.txt", "a.txt"), ok("1.txt", "2.txt"),
                     ok("2.txt", "3.txt"), ok("photo.JPG", "photo.jpg")},
                    moves);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, (std::vector<PathPair>{{p("a.txt"), p("b.txt")},
                                          {p("b.txt"), p("a.txt")},
                                          {p("1.txt"), p("2.txt")},
                                          {p("2.txt"), p("3.txt")},
                                          {p("photo.JPG"), p("photo.jpg")}}));
  const auto t = tree(dir_.path());
  EXPECT_EQ(t.at("a.txt"), "content of b.txt");
  EXPECT_EQ(t.at("b.txt"), "content of a.txt");
  EXPECT_FALSE(t.contains("1.txt"));
  EXPECT_EQ(t.at("2.txt"), "content of 1.txt");
  EXPECT_EQ(t.at("3.txt"), "content of 2.txt");
  EXPECT_EQ(t.at("photo.jpg"), "content of photo.JPG");
  EXPECT_FALSE(t.contains("photo.JPG"));
  // Five items make two moves each: records 0 to 4 go to temporary names and 5 to 9 from there to
  // the new names. The last item, index 4, therefore appears in records 4 and 9.
  ASSERT_EQ(moves.made.size(), 10u);
  EXPECT_TRUE(moves.made[4].second.starts_with(p(".tw-tmp-"))) << moves.made[4].second;
  EXPECT_TRUE(moves.made[4].second.ends_with("-4"));
  EXPECT_EQ(moves.made[9], std::pair(moves.made[4].second, p("photo.jpg")));
}

TEST_F(Apply, PlainRenamesAcrossFoldersMoveDirectly) {
  Moves moves;
  // No name passes between these items: the existing "b.txt" lies in the root, while the target is
  // "sub/b.txt". The row for "y" keeps its name and drops out.
  auto done = apply({ok("x", "x2"), ok("sub/a.txt", "b.txt"), ok("y", "y")}, moves);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (std::vector<PathPair>{{p("x"), p("x2")}, {p("sub/a.txt"), p("sub/b.txt")}}));
  // One move per item, straight to its final name, shows that no temporary name was used.
  EXPECT_EQ(moves.made, *done);
}

TEST_F(Apply, OnlyOkRowsWithANewNameTakePart) {
  std::vector<RenamePreview> rows;
  for (auto s : {S::Same, S::Duplicate, S::Exists, S::Invalid}) {
    // The name "z" is free and differs from "x", so only the status keeps these rows out.
    rows.push_back(ok("x", "z"));
    rows.back().status = s;
  }
  rows.push_back(ok("y", "y"));
  const auto before = tree(dir_.path());
  Moves moves;
  auto done = apply(rows, moves);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->empty());
  EXPECT_TRUE(moves.made.empty());
  EXPECT_EQ(tree(dir_.path()), before);
}

// A failure at any move of a batch puts every item back: the tree is exactly as before.
TEST_F(Apply, AFailureAnywhereLeavesTheTreeAsItWas) {
  struct Case {
    std::vector<RenamePreview> rows;
    std::size_t moves;  // how many moves the whole batch makes
    std::string_view failing_names;
  };
  // The first batch moves directly, one move per item. The second contains a swap, so its three
  // items, "x" included, take two moves each, six in all; failures at 0 to 2 hit the first phase
  // and 3 to 5 the second.
  const Case cases[] = {
      {{ok("x", "x2"), ok("y", "y2"), ok("1.txt", "one.txt")}, 3, ""},
      {{ok("a.txt", "b.txt"), ok("b.txt", "a.txt"), ok("x", "x2")}, 6, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t k = 0; k < c.moves; ++k) {
      const auto before = tree(dir_.path());
      Moves moves;
      moves.fail_at = k;
      // The same rows serve every round, which works only because each failed batch puts the files
      // back first.
      auto done = apply(c.rows, moves);
      ASSERT_FALSE(done) << k;
      // The injected text must come last: a line about an item that could not be put back would
      // follow it and break this check.
      EXPECT_TRUE(done.error().message.ends_with(": injected (os error 5)"))
          << done.error().message;
      EXPECT_EQ(tree(dir_.path()), before) << "failure at move " << k;
    }
  }
}

TEST_F(Apply, ATargetTakenSincePreviewIsNeverReplaced) {
  // The taken name is in the last row, so "x" and "y" have already been renamed and must be moved
  // back.
  const auto rows = std::vector{ok("x", "x2"), ok("y", "y2"), ok("1.txt", "late.txt")};
  write_text(p("late.txt"), "someone else's");
  const auto before = tree(dir_.path());
  Moves moves;
  auto done = apply(rows, moves);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "1.txt:「late.txt」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)");
  EXPECT_EQ(tree(dir_.path()), before);

  // The same in the two-phase form, where the taken name belongs to a row left out ("same").
  auto swap = std::vector{ok("a.txt", "b.txt"), ok("b.txt", "a.txt"), ok("2.txt", "x")};
  // This row takes no part, so the file "x" stays where it is and blocks the new name of "2.txt".
  swap.push_back(ok("x", "x"));
  done = apply(swap, moves);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "2.txt:「x」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)");
  EXPECT_EQ(tree(dir_.path()), before);
}

TEST_F(Apply, AnItemThatCannotBePutBackIsNamed) {
  Moves moves;
  // x and y are renamed, then 1.txt fails; while undoing, someone has taken "y" again.
  auto rows = std::vector{ok("x", "x2"), ok("y", "y2"), ok("1.txt", "late.txt")};
  write_text(p("late.txt"), "");
  MoveStep step = [&](std::string_view from, std::string_view to) {
    // By the time the third row is tried, "y" has become "y2", so its old name is free to be taken
    // just before the undoing starts.
    if (to == p("late.txt")) write_text(p("y"), "new y");
    return moves(from, to);
  };
  auto done = rename_batch_apply(rows, step, never_exact);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("\n無法還原 " + p("y") + "(留在 " + p("y2") + "):"),
            std::string::npos)
      << done.error().message;
  EXPECT_EQ(tw::testing::read_text(p("y2")), "content of y");
  // One item that cannot go back does not keep the others from being restored.
  EXPECT_EQ(tw::testing::read_text(p("x")), "content of x");
}

// The names of the data folder that a batch's plan uses.
std::vector<std::string> plan_files(const std::string& data) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(data))
    if (e.path().filename().string().starts_with("rename-batch-"))
      out.push_back(e.path().filename().string());
  return out;
}

TEST_F(Apply, ThePlanIsWrittenBeforeTheFirstMoveAndRemovedWhenTheBatchEnds) {
  TempDir data;
  const std::vector<RenamePreview> swap{ok("a.txt", "b.txt"), ok("b.txt", "a.txt")};
  // The swap makes four moves. The first round lets all of them succeed; the second fails the last
  // one, call 3, so the plan's removal is checked after a rollback too.
  for (std::size_t fail_at : {SIZE_MAX, std::size_t(3)}) {
    std::vector<std::string> seen_at_first_move;
    Moves moves;
    moves.fail_at = fail_at;
    MoveStep step = [&](std::string_view from, std::string_view to) {
      // Lists the folder before the first move is carried out, which shows that the plan was
      // already there at that point.
      if (moves.made.empty() && seen_at_first_move.empty())
        seen_at_first_move = plan_files(data.path());
      return moves(from, to);
    };
    auto done = rename_batch_apply(swap, step, never_exact, data.path());
    EXPECT_EQ(done.has_value(), fail_at == SIZE_MAX);
    EXPECT_EQ(seen_at_first_move.size(), 2u) << "the plan and its lock";
    EXPECT_TRUE(plan_files(data.path()).empty());
  }
}

// A batch of items that each take the next one's name, killed after some moves and recovered.
constexpr int kKilledBatchItems = 300;

// The remainder closes the ring: item 299 asks for number 300, which is "f000.txt" again. Every
// target is thus held by another item, and the batch has to use temporary names.
std::string rotated_name(int i) { return fmt::format("f{:03}.txt", i % kKilledBatchItems); }

std::vector<RenamePreview> rotation_rows(const std::string& dir) {
  std::vector<RenamePreview> rows;
  for (int i = 0; i < kKilledBatchItems; ++i)
    rows.push_back({dir + "/" + rotated_name(i), rotated_name(i), rotated_name(i + 1), S::Ok, ""});
  return rows;
}

TEST(RenameKilledChild, RunsUntilPaused) {
  const char* dir = getenv("TW_RENAME_CHILD_DIR");
  // In an ordinary run the variable is missing and the test skips itself. The other two variables
  // are read only after this check, because building a string from a null pointer is undefined.
  if (!dir) GTEST_SKIP() << "runs only as the child of AKilledBatchIsFinishedOrRolledBack";
  const std::string data = getenv("TW_RENAME_CHILD_DATA");
  const std::size_t pause_after = std::stoul(getenv("TW_RENAME_CHILD_PAUSE"));
  std::size_t made = 0;
  MoveStep step = [&](std::string_view from, std::string_view to) {
    // Stops before the next move is made, so exactly pause_after moves are on disk when the parent
    // is told.
    if (made == pause_after) {
      std::printf("paused\n");
      // Output to a pipe is buffered in full; without the flush the parent would not see the word
      // and would wait until its time limit.
      std::fflush(stdout);
      // pause() returns after a handled signal, so the loop keeps the process, and the batch it is
      // running, in place until it is killed.
      for (;;) ::pause();
    }
    ++made;
    return fs::move_file_no_replace(from, to);
  };
  (void)rename_batch_apply(rotation_rows(dir), step, never_exact, data);
}

TEST(RenameRecovery, AKilledBatchIsFinishedOrRolledBack) {
  // With 300 items, a pause after 150 moves leaves half at temporary and half at old names, so the
  // batch is rolled back. After 450 moves, the 300 of the first phase and 150 of the second, every
  // item is at its temporary or new name, so it is finished.
  struct Case {
    const char* name;
    std::size_t pause_after;
    bool finished;
  } cases[] = {
      {"killed while items go to their temporary names", kKilledBatchItems / 2, false},
      {"killed while items go to their new names", kKilledBatchItems * 3 / 2, true},
  };
  for (const auto& c : cases) {
    TempDir dir, data;
    for (int i = 0; i < kKilledBatchItems; ++i)
      write_text(dir / rotated_name(i), "item " + std::to_string(i));
    const auto before = tree(dir.path());
    std::map<std::string, std::string> after;
    for (int i = 0; i < kKilledBatchItems; ++i)
      after[rotated_name(i + 1)] = "item " + std::to_string(i);

    // Starts this same binary again; the filter limits it to the child test, so the child does not
    // start children of its own.
    tw::testing::Child child(
        "/proc/self/exe", {"--gtest_filter=RenameKilledChild.*"},
        tw::testing::environment_with({{"TW_RENAME_CHILD_DIR", dir.path()},
                                       {"TW_RENAME_CHILD_DATA", data.path()},
                                       {"TW_RENAME_CHILD_PAUSE", std::to_string(c.pause_after)}}));
    ASSERT_TRUE(child.started()) << c.name;
    ASSERT_TRUE(child.read_until(
        [](const std::string& out) { return out.find("paused") != std::string::npos; },
        std::chrono::seconds(60)))
        << c.name << child.output();
    // A batch still running is left alone.
    EXPECT_EQ(recover_rename_batches(data.path()), 0u) << c.name;
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    // Waiting makes sure the process is gone before recovery is tried again, since a plan held by
    // a running batch is skipped. SIGKILL cannot be caught, so the child had no chance to tidy up.
    EXPECT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL) << c.name;
    // Guards the rollback case: without it, a child that had moved nothing would pass the
    // comparison below.
    ASSERT_NE(tree(dir.path()), before) << c.name;

    EXPECT_EQ(recover_rename_batches(data.path()), 1u) << c.name;
    EXPECT_EQ(tree(dir.path()), c.finished ? after : before) << c.name;
    EXPECT_TRUE(plan_files(data.path()).empty()) << c.name;
    const std::string log = tw::testing::read_text(data / "logs/operations.jsonl");
    const std::string entry =
        fmt::format(R"("operation":"{}","outcome":"ok","destructive":true)",
                    c.finished ? "rename-batch-finished" : "rename-batch-rolled-back");
    EXPECT_NE(log.find(entry), std::string::npos) << c.name << log;
    // Half the items were at their temporary names either way.
    EXPECT_NE(log.find(fmt::format(R"("items":{})", kKilledBatchItems / 2)), std::string::npos)
        << log;
  }
}

TEST(RenameRecovery, AnItemWhoseNameWasTakenComesOutUnderAFreeName) {
  // Killed in the second phase, and meanwhile a new file took both names of one item.
  TempDir dir, data;
  write_text(dir / ".tw-tmp-1-0", "the item");
  write_text(dir / "old.txt", "another file");
  write_text(dir / "new.txt", "a third file");
  struct stat id{};
  // The plan records each item's identity, so the device and inode numbers must come from the real
  // file.
  ASSERT_EQ(::stat((dir / ".tw-tmp-1-0").c_str(), &id), 0);
  write_text(data / "rename-batch-1-1.json",
             fmt::format(R"({{"items":[{{"from":"{0}/old.txt","temp":"{0}/.tw-tmp-1-0",)"
                         R"("to":"{0}/new.txt","dev":{1},"ino":{2}}}]}})",
                         dir.path(), id.st_dev, id.st_ino));
  EXPECT_EQ(recover_rename_batches(data.path()), 1u);
  // The only item is at its temporary name, so the batch counts as one to finish. "new.txt" is
  // taken and so is the fallback "old.txt", which leaves a numbered name beside the new one; the
  // log calls this outcome partial.
  EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{{"new (2).txt", "the item"},
                                                                  {"new.txt", "a third file"},
                                                                  {"old.txt", "another file"}}));
  EXPECT_TRUE(plan_files(data.path()).empty());
  EXPECT_NE(tw::testing::read_text(data / "logs/operations.jsonl")
                .find(R"("operation":"rename-batch-finished","outcome":"partial")"),
            std::string::npos);
}

TEST(RenameErrorText, AlreadyExistsOrTheSystemText) {
  // The error's kind selects the text here, and its message "x" does not appear. Without that
  // kind, the message itself follows the old name.
  EXPECT_EQ(rename_error_text("a", "b", Error("x", std::string(io_kind::kAlreadyExists))),
            "a:「b」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)");
  EXPECT_EQ(rename_error_text("a", "b", Error("No such file (os error 2)")),
            "a: No such file (os error 2)");
  EXPECT_EQ(temp_rename_name(123, 0), ".tw-tmp-123-0");
}

}  // namespace
}  // namespace tw::rename
