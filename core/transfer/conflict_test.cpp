/*
 * Tests the conflict rules against real files in temporary folders and a scripted asker. The time
 * tests are tables of tick values. The naming test fills a folder for each row and compares the
 * path that comes back. The decision tests build a new context for each row, since an answer may
 * change its policy, and then check the decision, the policy left behind and the questions
 * recorded. The prompt test compares whole JSON texts, so a renamed or added field shows up.
 */
#include "core/transfer/conflict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"

namespace tw::transfer {
namespace {

using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

// The same tick count that conflict.cpp subtracts, repeated here because that constant is local to
// its file.
constexpr fs::FileTime kEpoch = 116444736000000000;
// Turns seconds after 1970 into ticks: at(1.5) adds 15000000. The cast drops any part of a tick.
constexpr fs::FileTime at(double seconds) { return kEpoch + fs::FileTime(seconds * 1e7); }

// Rows with a 1 s granularity compare whole seconds, while at 100 ns each tick has its own
// quotient, so 10.9 beats 10.1. The row before 1970 differs by one tick, which division by a
// second would hide.
TEST(TimeNewerThan, FloorsToTheGranularity) {
  struct Case {
    std::optional<fs::FileTime> a, b;
    std::chrono::nanoseconds g;
    bool newer;
  } cases[] = {
      {at(10.9), at(9.1), 1s, true},    // quotients 10 and 9
      {at(10.9), at(10.1), 1s, false},  // both 10
      {at(10.1), at(10.9), 1s, false},
      {at(10.9), at(10.1), 100ns, true},
      {at(5), at(5), 100ns, false},
      {std::nullopt, at(1), 1s, true},  // a missing time counts as later
      {at(1), std::nullopt, 1s, true},
      {kEpoch - 5, kEpoch - 6, 1s, true},  // before 1970: raw ticks
      {at(3.0000001), at(3), 1ns, true},   // under 2 ns: raw ticks
  };
  for (const auto& c : cases) EXPECT_EQ(time_newer_than(c.a, c.b, c.g), c.newer);
}

// One tick before 1970 is already refused, while 1970 itself gives 0 and not an empty result.
TEST(FiletimeToUnixMs, RoundsDownAndRefusesBefore1970) {
  EXPECT_EQ(filetime_to_unix_ms(at(1.2345)), 1234);
  EXPECT_EQ(filetime_to_unix_ms(kEpoch), 0);
  EXPECT_EQ(filetime_to_unix_ms(kEpoch - 1), std::nullopt);
}

// Each row lists the files to create, the name wanted and the name expected. The rows cover a free
// name, a gap after existing numbers, both spellings of the double extension, and names without a
// usable extension.
TEST(UniqueNames, NumbersBetweenStemAndExtension) {
  TempDir dir;
  auto local = fs::make_local_backend();
  struct Case {
    std::vector<std::string> taken;
    std::string wanted, answer;
  } cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report (2).pdf"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
      {{"backup.tar.gz"}, "backup.tar.gz", "backup (2).tar.gz"},
      {{"Backup.TAR.GZ"}, "Backup.TAR.GZ", "Backup (2).TAR.GZ"},
      {{".tar.gz"}, ".tar.gz", ".tar.gz (2)"},
      {{"a.b.c"}, "a.b.c", "a.b (2).c"},
      {{".bashrc"}, ".bashrc", ".bashrc (2)"},
      {{"README"}, "README", "README (2)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every row gets its own numbered folder, so files left by one row cannot take names in
    // another.
    std::string folder = dir / std::to_string(n++);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const auto& t : c.taken) write_text(folder + "/" + t, "x");
    auto got = create_unique_named(*local, folder + "/" + c.wanted, {});
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, folder + "/" + c.answer) << c.wanted;
  }
  // A link whose target is missing still holds its name.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir / "dangling").c_str()), 0);
  // The link has no extension, so the number follows the whole name.
  EXPECT_EQ(create_unique_named(*local, dir / "dangling", {}), dir / "dangling (2)");
}

// Answers the conflict questions from a script and keeps what it was asked.
class RecordingAsker : public AskDelegate {
 public:
  // Taken from the front, one per question, so the order in the list is the order of the dialogue.
  std::deque<json> answers;
  std::vector<json> questions;
  std::function<void()> on_ask;
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    EXPECT_EQ(kind, "conflict");
    questions.push_back(question);
    if (on_ask) on_ask();
    // Running out of answers returns an error, which decide_conflict turns into Cancel. One
    // question too many therefore fails a row instead of looping forever.
    if (answers.empty()) return std::unexpected(cancelled_error());
    json a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Each row plays a list of answers and checks the decision, the policy afterwards and the note of
// each question. Only the three answers for the whole run may change the policy. The last row is
// refused three times before "fresh" is accepted, so it expects four questions.
TEST(DecideConflict, PolicyAskActsOnEveryAnswer) {
  TempDir dir;
  write_text(dir / "src", "new");
  write_text(dir / "dst", "old");
  // Occupies the name that the last row tries first, to provoke the note for a taken name.
  write_text(dir / "sibling", "s");
  using K = Decision::Kind;
  struct Case {
    std::vector<json> answers;
    K decision;
    Policy policy_after;
    // The first question has no note, which appears in JSON as null; each later entry is the
    // reason the previous name was refused.
    std::vector<json> notes;  // of each question asked
  } cases[] = {
      {{{{"kind", "overwrite"}}}, K::Overwrite, Policy::Ask, {nullptr}},
      {{{{"kind", "skip"}}}, K::Skip, Policy::Ask, {nullptr}},
      {{{{"kind", "overwriteAll"}}}, K::Overwrite, Policy::Overwrite, {nullptr}},
      {{{{"kind", "skipAll"}}}, K::Skip, Policy::Skip, {nullptr}},
      {{{{"kind", "overwriteOlder"}}}, K::OverwriteIfNewer, Policy::Newer, {nullptr}},
      {{{{"kind", "autoRename"}}}, K::AutoRename, Policy::Ask, {nullptr}},
      {{{{"kind", "cancel"}}}, K::Cancel, Policy::Ask, {nullptr}},
      {{{{"kind", "renameTo"}, {"name", "fresh"}}}, K::RenameTo, Policy::Ask, {nullptr}},
      // A taken name and a refused name are asked again, with the reason.
      {{{{"kind", "renameTo"}, {"name", "sibling"}},
        {{"kind", "renameTo"}, {"name", "a:b"}},
        {{"kind", "renameTo"}, {"name", ".."}},
        {{"kind", "renameTo"}, {"name", "fresh"}}},
       K::RenameTo,
       Policy::Ask,
       {nullptr, std::string(kNameTakenText), "含有不能用的字元 < > : \" / \\ | ? *",
        "結尾不能是空白或句點"}},
  };
  for (const auto& c : cases) {
    RecordingAsker asker;
    asker.answers.assign(c.answers.begin(), c.answers.end());
    RunOptions options;
    options.policy = Policy::Ask;
    options.asker = &asker;
    // A new context per row, so a policy changed by an "all" answer does not settle the next row
    // without a question.
    TransferContext ctx(fs::make_local_backend(), fs::make_local_backend(), options);
    Decision d = decide_conflict(ctx, dir / "src", false, dir / "dst", false);
    EXPECT_EQ(d.kind, c.decision) << c.answers.front().dump();
    EXPECT_EQ(ctx.policy, c.policy_after);
    // The counts must match before the loop below indexes the recorded questions by the positions
    // in `notes`.
    ASSERT_EQ(asker.questions.size(), c.notes.size());
    for (std::size_t i = 0; i < c.notes.size(); ++i)
      EXPECT_EQ(asker.questions[i]["note"], c.notes[i]) << i;
    // The path is filled in for RenameTo alone and must lie in the destination's folder, next to
    // "dst".
    if (d.kind == K::RenameTo) {
      EXPECT_EQ(d.path, dir / "fresh");
    }
    // The stop flag must be set for Cancel and stay clear for every other decision.
    EXPECT_EQ(ctx.stop, d.kind == K::Cancel);
  }
}

TEST(DecideConflict, PromptCarriesBothSidesAndWhichIsNewer) {
  TempDir dir;
  write_text(dir / "src", "12345");
  write_text(dir / "dst", "1");
  auto local = fs::make_local_backend();
  // Times are set explicitly, since both files were written moments apart. A gap of two seconds
  // keeps the order visible at any granularity up to 2 s.
  ASSERT_TRUE(local->set_modified(dir / "src", at(1000), {}));
  ASSERT_TRUE(local->set_modified(dir / "dst", at(1002), {}));
  TransferContext ctx(local, local, {});
  json p = conflict_prompt(ctx, dir / "src", dir / "dst");
  EXPECT_EQ(p["srcSize"], 5);
  EXPECT_EQ(p["dstSize"], 1);
  // 1000 s after 1970 in milliseconds.
  EXPECT_EQ(p["srcModified"], 1000000);
  EXPECT_EQ(p["newer"], "dst");
  EXPECT_EQ(p["srcIsDir"], false);
  // Paths go through the JSON writer so that they are quoted and escaped just as in the prompt.
  const auto text = [](const std::string& s) { return json(s).dump(); };
  EXPECT_EQ(p.dump(), R"({"dst":)" + text(dir / "dst") +
                          R"(,"dstIsDir":false,"dstModified":1002000,"dstSize":1,"newer":"dst",)"
                          R"("note":null,"src":)" +
                          text(dir / "src") +
                          R"(,"srcIsDir":false,"srcModified":1000000,"srcSize":5})");

  // One second before 1970. The next prompt asks about a missing file, so this time matters only
  // for the one after it.
  ASSERT_TRUE(local->set_modified(dir / "dst", kEpoch - 10'000'000, {}));
  p = conflict_prompt(ctx, dir / "src", dir / "missing");
  // A destination that cannot be examined gives null and not 0, which would read as an empty file.
  EXPECT_EQ(p["dstSize"], nullptr);
  EXPECT_EQ(p["newer"], "unknown");
  EXPECT_EQ(p.dump(), R"({"dst":)" + text(dir / "missing") +
                          R"(,"dstIsDir":false,"dstModified":null,"dstSize":null,)"
                          R"("newer":"unknown","note":null,"src":)" +
                          text(dir / "src") +
                          R"(,"srcIsDir":false,"srcModified":1000000,"srcSize":5})");
  p = conflict_prompt(ctx, dir / "src", dir / "dst");
  EXPECT_EQ(p["dstModified"], nullptr);  // before 1970
  // The comparison uses the raw ticks and not the milliseconds, so a side is still named although
  // dstModified is null.
  EXPECT_EQ(p["newer"], "src");
}

// The paths do not exist, yet every row gets its decision: fixed policies return before any stat,
// and Ask without an asker skips before the question is built.
TEST(DecideConflict, FixedPoliciesAndAskWithoutAsker) {
  using K = Decision::Kind;
  std::pair<Policy, K> cases[] = {{Policy::Overwrite, K::Overwrite},
                                  {Policy::Skip, K::Skip},
                                  {Policy::Rename, K::AutoRename},
                                  {Policy::Newer, K::OverwriteIfNewer},
                                  {Policy::Ask, K::Skip}};
  for (auto [policy, kind] : cases) {
    RunOptions options;
    options.policy = policy;
    TransferContext ctx(fs::make_local_backend(), fs::make_local_backend(), options);
    EXPECT_EQ(decide_conflict(ctx, "/nonexistent/a", false, "/nonexistent/b", false).kind, kind);
  }
}

}  // namespace
}  // namespace tw::transfer
