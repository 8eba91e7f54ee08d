/*
 * Tests the journal at three levels: text in memory, files in a temporary folder, and whole
 * appends, including appends from two processes at once. The helpers build JSON in the same
 * compact form and key order as the writer, so one string can serve as input and as expected
 * output. Damaged journals are made by cutting such a string short. The two-process test runs this
 * same binary again, with a filter and environment variables that turn one otherwise skipped test
 * into the child's work.
 */
#include "core/journal/journal.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "base/blake3.h"
#include "base/io_kind.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/oplog/oplog.h"

namespace tw::journal {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The keys stand in alphabetical order, as the writer puts them, so a record made here comes back
// from journal_text unchanged. The label is pasted in without escaping and must not need any.
std::string mkdir_record(std::uint64_t id, std::string label = "x") {
  return fmt::format(
      R"({{"action":{{"kind":"mkdir","path":"/a"}},"at":1,"id":{},"label":"{}","moveLayoutRecorded":true}})",
      id, label);
}

// Joins the records as given and checks nothing, so tests can pass a next_id that lags behind the
// ids, or values that are not records.
std::string journal_of(std::uint64_t next_id, const std::vector<std::string>& records) {
  std::string out = fmt::format(R"({{"next_id":{},"records":[)", next_id);
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]}";
}

// Keeps the order of `records`, so comparisons also check file order.
std::vector<std::uint64_t> ids_of(const Journal& j) {
  std::vector<std::uint64_t> out;
  for (const auto& r : j.records) out.push_back(r.id);
  return out;
}

// The log must be flushed before this is called, or entries may not be in the file yet.
std::vector<std::string> log_operations(const std::string& data_dir) {
  std::vector<std::string> out;
  std::istringstream in(read_text(data_dir + "/logs/operations.jsonl"));
  for (std::string line; std::getline(in, line);)
    out.push_back(parse_json(line)->at("operation").get<std::string>());
  return out;
}

TEST(JournalFile, UnreadableAsAWhole) {
  // The top-level object and the records array are two levels already.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // One level too many: the object and 128 arrays make 129.
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // Each text breaks one rule: syntax, a missing member, a type, text after the end, a repeated
  // top-level key, the length of the array form, depth, UTF-8, or a number too large for a double.
  // The next_id of -1 is valid JSON but is not stored as an unsigned number, so it is refused.
  const std::string cases[] = {
      "not json",
      R"({"next_id":1})",
      R"({"records":[]})",
      R"({"next_id":-1,"records":[]})",
      R"({"next_id":1,"records":{}})",
      R"({"next_id":1,"records":[]} x)",
      R"({"next_id":1,"records":[],"next_id":2})",
      R"([1])",
      R"({"next_id":1,"records":)" + too_deep + "}",
      "{\"next_id\":1,\"records\":[\"\xff\"]}",
      R"({"next_id":1,"records":[{"at":1e999999}]})",
  };
  for (const auto& text : cases) {
    auto j = journal_from_text(text);
    ASSERT_FALSE(j) << text;
    EXPECT_EQ(j.error().message, kUnreadableText);
    EXPECT_TRUE(j.error().is(io_kind::kInvalidData));
  }
  // Keys of other names are skipped, the array form is accepted, 128 levels are fine, and a key
  // repeated inside a record keeps its last value.
  EXPECT_TRUE(journal_from_text(R"({"v":2,"records":[],"next_id":1} )"));
  EXPECT_EQ(journal_from_text(R"([4,[]])")->next_id, 4u);
  // The nested arrays are no record and end up in `unread`; the document as a whole still reads.
  EXPECT_TRUE(journal_from_text(R"({"next_id":1,"records":)" + deep + "}"));
  auto dup = journal_from_text(journal_of(
      1, {R"({"id":1,"id":2,"label":"x","at":1,"action":{"kind":"mkdir","path":"/a"}})"}));
  ASSERT_TRUE(dup);
  EXPECT_EQ(ids_of(*dup), std::vector<std::uint64_t>{2});
}

// Records that do not read are kept verbatim (the first 200) and written back in id order.
TEST(JournalFile, UnreadRecordsRideAlong) {
  // Three of the five do not decode: a kind the reader does not know, a bare number, and a record
  // without a label.
  std::vector<std::string> records = {
      mkdir_record(5),
      R"({"id":3,"label":"future","at":1,"action":{"kind":"teleport","where":"/x"}})",
      "17",
      mkdir_record(2),
      R"({"id":2,"at":1,"action":{"kind":"mkdir","path":"/a"}})",
  };
  auto j = journal_from_text(journal_of(9, records));
  ASSERT_TRUE(j);
  EXPECT_EQ(ids_of(*j), (std::vector<std::uint64_t>{5, 2}));
  ASSERT_EQ(j->unread.size(), 3u);
  // The sort keys are 0 for 17, then 2, 2, 3 and 5. The readable record 2 precedes the unread one,
  // as it does in the input. The unread objects keep their content, but their keys come out in
  // alphabetical order.
  EXPECT_EQ(
      journal_text(*j).value(),
      journal_of(9,
                 {"17", mkdir_record(2), R"({"action":{"kind":"mkdir","path":"/a"},"at":1,"id":2})",
                  R"({"action":{"kind":"teleport","where":"/x"},"at":1,"id":3,"label":"future"})",
                  mkdir_record(5)}));

  std::vector<std::string> many;
  // The values 0 to 200 are one more than the limit, so the last one is dropped.
  for (int i = 0; i < 201; ++i) many.push_back(std::to_string(i));
  EXPECT_EQ(journal_from_text(journal_of(1, many))->unread.size(), kMaxUnread);
}

TEST(JournalFile, OldRecordsGetTheirDefaults) {
  auto j = journal_from_text(
      journal_of(1, {R"({"id":1,"label":"x","at":-9,"action":{"kind":"mkdir","path":"/a"}})"}));
  ASSERT_TRUE(j);
  // The input has no moveLayoutRecorded; it reads as false and is then written out explicitly. The
  // negative time survives the round trip too.
  EXPECT_FALSE(j->records[0].move_layout_recorded);
  EXPECT_EQ(
      journal_text(*j).value(),
      journal_of(
          1,
          {R"({"action":{"kind":"mkdir","path":"/a"},"at":-9,"id":1,"label":"x","moveLayoutRecorded":false})"}));
}

TEST(JournalFile, TakeRemovesTheFirstReadableMatch) {
  // Two records share id 2 and differ by label, which shows which one was taken. Id 7 has no other
  // fields, so it is kept as unread.
  auto j = journal_from_text(journal_of(3, {mkdir_record(1, "a"), mkdir_record(2, "b"),
                                            mkdir_record(2, "c"), R"({"id":7})"}))
               .value();
  auto taken = journal_take(j, 2);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->label, "b");
  EXPECT_EQ(ids_of(j), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(journal_take(j, 7)) << "unread records are never taken";
  // Taking a record must not lower next_id, or a later append could give out an id that was
  // already used.
  EXPECT_EQ(j.next_id, 3u);
}

TEST(JournalFile, ReadSaveAndSetAside) {
  TempDir dir;
  const std::string path = dir / "journal.json";
  // The file does not exist yet, and this counts as an empty journal, not as an error.
  auto empty = journal_read(path);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->next_id, 0u);

  // A journal cut in the middle is copied aside under its digest's name, once, and left in
  // place for the next save.
  const std::string whole = journal_of(2, {mkdir_record(1), mkdir_record(2)});
  const std::string cut = whole.substr(0, whole.size() / 2);
  write_text(path, cut);
  auto read = journal_read(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, kUnreadableText);
  auto loaded = journal_load(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  const std::string copy = path + ".corrupt-" + blake3_hex(cut).substr(0, 12);
  EXPECT_EQ(loaded->set_aside, copy);
  EXPECT_TRUE(loaded->journal.records.empty());
  EXPECT_EQ(read_text(copy), cut);
  EXPECT_EQ(read_text(path), cut);
  // Marks the copy so that a second write by the next load would show.
  write_text(copy, "changed");
  ASSERT_TRUE(journal_load(path));
  EXPECT_EQ(read_text(copy), "changed") << "the same content is set aside only once";

  // Only this save replaces the cut file; the two loads above left it in place.
  ASSERT_TRUE(journal_save(loaded->journal, path));
  EXPECT_EQ(read_text(path), R"({"next_id":0,"records":[]})");

  // A journal that cannot be read for another reason is not reset.
  TempDir other;
  // A folder in the journal's place fails with a different kind of error, so journal_load has to
  // pass the error on and not start an empty journal.
  std::filesystem::create_directory(other / "journal.json");
  auto folder = journal_load(other / "journal.json");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(io_kind::kInvalidData));
}

// A journal.json that has no end (a link to /dev/zero) or is larger than any journal (a sparse
// file past the cap) is unreadable without being read to its end, and moves aside whole.
TEST(JournalFile, AnOverlargeJournalIsUnreadableAndMovesAside) {
  const struct {
    std::string what;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"a link to an endless device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a sparse file past the cap",
       [](const std::string& path) {
         write_text(path, "{");
         // Extends the file to one byte past the cap, the smallest size that counts as too large,
         // without writing 64 MiB of data.
         std::filesystem::resize_file(path, kMaxJournalBytes + 1);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "journal.json";
    c.make(path);
    auto read = journal_read(path);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, kUnreadableText) << c.what;
    auto loaded = journal_load(path);
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().message;
    ASSERT_TRUE(loaded->set_aside) << c.what;
    EXPECT_TRUE(loaded->journal.records.empty()) << c.what;
    // symlink_status looks at the link itself. A plain exists() would follow it to /dev/zero and
    // could not show that the link has moved.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.what;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(*loaded->set_aside)))
        << c.what;
    // The path is free after the move, so the save makes a regular file there and does not touch
    // the link's target.
    ASSERT_TRUE(journal_save(loaded->journal, path)) << c.what;
    EXPECT_EQ(read_text(path), R"({"next_id":0,"records":[]})") << c.what;
  }
}

TEST(JournalFile, SaveMakesAPrivateFileAndKeepsTheOldOneOnFailure) {
  TempDir dir;
  const std::string path = dir / "sub/journal.json";
  Journal j;
  j.next_id = 1;
  j.records.push_back(Record{1, 1, "x", {act::Mkdir{"/a"}}, {}, true});
  ASSERT_TRUE(journal_save(j, path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = read_text(path);

  // The byte 0xff cannot occur in UTF-8, so this record cannot be turned into JSON. The first
  // record is still fine, but the save has to fail as a whole.
  j.records.push_back(Record{2, 1, "y", {act::Mkdir{"/a/\xff"}}, {}, true});
  auto failed = journal_save(j, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kInvalidPathText);
  EXPECT_TRUE(failed.error().is(io_kind::kInvalidData));
  EXPECT_EQ(read_text(path), before);
  // journal.json is the one entry expected: journal_save takes no lock, so there is no lock file
  // here either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1)
      << "no temporary file is left behind";
}

TEST(JournalAppend, FirstRecord) {
  TempDir data;
  // A missing journal starts with next_id 0, so the first id is 1 and cannot be mistaken for the
  // failure value 0.
  EXPECT_EQ(journal_append(data.path(), "新增資料夾 a", {act::Mkdir{"/a"}}, nullptr), 1u);
  EXPECT_TRUE(std::filesystem::exists(data / "journal.lock"));
  auto j = journal_read(data / "journal.json").value();
  EXPECT_EQ(j.next_id, 1u);
  ASSERT_EQ(j.records.size(), 1u);
  EXPECT_EQ(j.records[0].label, "新增資料夾 a");
  EXPECT_TRUE(j.records[0].move_layout_recorded);
  // The bound is a time in 2020 in milliseconds; a time given in seconds would be about a thousand
  // times too small and fail.
  EXPECT_GT(j.records[0].at, 1'600'000'000'000);
}

TEST(JournalAppend, KeepsTheNewest200) {
  struct Case {
    std::size_t existing;
    std::uint64_t first_kept;
  } cases[] = {{200, 2}, {250, 52}};
  // A full journal of 200 loses record 1 to the new one. One that is already over the limit, with
  // 250, is cut back to 200 by a single append, which leaves 52 to 251.
  for (const auto& c : cases) {
    TempDir data;
    std::vector<std::string> records;
    for (std::uint64_t id = 1; id <= c.existing; ++id) records.push_back(mkdir_record(id));
    write_text(data / "journal.json", journal_of(c.existing, records));
    EXPECT_EQ(journal_append(data.path(), "x", {act::Mkdir{"/a"}}, nullptr), c.existing + 1);
    auto j = journal_read(data / "journal.json").value();
    ASSERT_EQ(j.records.size(), kMaxRecords);
    EXPECT_EQ(j.records.front().id, c.first_kept);
    EXPECT_EQ(j.records.back().id, c.existing + 1);
  }
}

// A next_id behind the ids in the file never leads to a second record with the same id.
TEST(JournalAppend, NeverReusesAnId) {
  TempDir data;
  // The highest id, 9, belongs to a value that does not decode, so unread values have to count as
  // well.
  write_text(data / "journal.json",
             journal_of(1, {mkdir_record(1), mkdir_record(4), R"({"id":9})"}));
  EXPECT_EQ(journal_append(data.path(), "x", {act::Mkdir{"/a"}}, nullptr), 10u);
  EXPECT_EQ(journal_read(data / "journal.json")->next_id, 10u);
}

TEST(JournalAppend, CutJournalIsSetAsideAndRestarted) {
  TempDir data;
  const std::string whole = journal_of(7, {mkdir_record(6), mkdir_record(7)});
  // The cut removes the closing brackets and part of the last record, so no part of the text is
  // used, not even the intact record 6.
  const std::string cut = whole.substr(0, whole.size() - 20);
  write_text(data / "journal.json", cut);
  auto log = oplog::OperationLog::start(data.path());
  // The append succeeds on the fresh journal, and numbering starts again at 1 although the cut
  // file had reached 7.
  EXPECT_EQ(journal_append(data.path(), "x", {act::Mkdir{"/a"}}, log.get()), 1u);
  log->flush();
  auto j = journal_read(data / "journal.json").value();
  EXPECT_EQ(ids_of(j), std::vector<std::uint64_t>{1});
  EXPECT_EQ(read_text(data / ("journal.json.corrupt-" + blake3_hex(cut).substr(0, 12))), cut);
  EXPECT_EQ(log_operations(data.path()), std::vector<std::string>{"journal-reset"});
}

TEST(JournalAppend, FailureIsLoggedAndLeavesTheJournal) {
  TempDir data;
  write_text(data / "journal.json", journal_of(1, {mkdir_record(1)}));
  const std::string before = read_text(data / "journal.json");
  auto log = oplog::OperationLog::start(data.path());
  // The existing journal loads well; the failure comes when the new record is turned into text.
  // That is why the log holds journal-write and no journal-reset.
  EXPECT_EQ(journal_append(data.path(), "x", {act::Rename{{{"/a/\xff", "/a/b"}}}}, log.get()), 0u);
  log->flush();
  EXPECT_EQ(read_text(data / "journal.json"), before);
  EXPECT_EQ(log_operations(data.path()), std::vector<std::string>{"journal-write"});
}

TEST(JournalAppend, StampsCreatedItems) {
  TempDir data;
  write_text(data / "c1", "1");
  write_text(data / "c3", "333");
  // The move adds no stamps, and the two copies add three in step order. The path "gone" is never
  // created, so it tests an item that no longer exists when the stamp is taken.
  Action batch{act::Batch{{Action{act::Move{{{"/m", "/n"}}}},
                           Action{act::Copy{{data / "c1", data / "gone"}}},
                           Action{act::Copy{{data / "c3"}}}}}};
  ASSERT_EQ(journal_append(data.path(), "x", batch, nullptr), 1u);
  // Reads the file back, so the stamps are checked after a round trip through JSON, including the
  // empty one.
  const Journal j = journal_read(data / "journal.json").value();
  const auto& cv = j.records.at(0).created_versions;
  ASSERT_EQ(cv.size(), 3u);
  EXPECT_EQ(cv[0].first, data / "c1");
  EXPECT_EQ(cv[0].second->len, 1u);
  EXPECT_EQ(cv[1].first, data / "gone");
  EXPECT_FALSE(cv[1].second);
  EXPECT_EQ(cv[2].second->len, 3u);
}

// Child mode of the two-process test.
constexpr int kChildAppends = 100;

TEST(JournalChild, Append) {
  // In a normal run the variable is not set and the test skips itself. The parent sets both
  // variables, and the second is read without a check.
  const char* data = getenv("TW_JOURNAL_CHILD_DIR");
  if (!data) GTEST_SKIP() << "runs only as the child of TwoProcessesLoseNoRecord";
  const std::string who = getenv("TW_JOURNAL_CHILD_NAME");
  // The child's name and the index make each label unique across both processes, for example a0
  // and b0.
  for (int i = 0; i < kChildAppends; ++i)
    ASSERT_NE(journal_append(data, who + std::to_string(i), {act::Mkdir{"/a"}}, nullptr), 0u);
}

TEST(JournalAppend, TwoProcessesLoseNoRecord) {
  TempDir data;
  const std::vector<std::string> args{"--gtest_filter=JournalChild.Append"};
  // /proc/self/exe is the running test binary, and the filter limits it to the child test. Both
  // children are started before either is waited for, so that their appends can overlap.
  testing::Child a("/proc/self/exe", args,
                   testing::environment_with(
                       {{"TW_JOURNAL_CHILD_DIR", data.path()}, {"TW_JOURNAL_CHILD_NAME", "a"}}));
  testing::Child b("/proc/self/exe", args,
                   testing::environment_with(
                       {{"TW_JOURNAL_CHILD_DIR", data.path()}, {"TW_JOURNAL_CHILD_NAME", "b"}}));
  ASSERT_TRUE(a.started() && b.started());
  EXPECT_EQ(a.wait(std::chrono::seconds(120)), 0) << a.output();
  EXPECT_EQ(b.wait(std::chrono::seconds(120)), 0) << b.output();
  // Both children have ended, so reading without the lock is fine here.
  auto j = journal_read(data / "journal.json").value();
  ASSERT_EQ(j.records.size(), 2u * kChildAppends);
  std::set<std::string> labels;
  for (std::size_t i = 0; i < j.records.size(); ++i) {
    // The ids have to run from 1 to 200 without a gap, whichever process wrote each record.
    // Without the lock, both could load the same next_id and one record would replace the other.
    EXPECT_EQ(j.records[i].id, i + 1);
    labels.insert(j.records[i].label);
  }
  // The ids alone do not show whose records survived; 200 different labels mean that none was lost
  // or written twice.
  EXPECT_EQ(labels.size(), 2u * kChildAppends);
  EXPECT_EQ(j.next_id, 2u * kChildAppends);
}

}  // namespace
}  // namespace tw::journal
