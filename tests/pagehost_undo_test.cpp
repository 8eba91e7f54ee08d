// The undo journal as a page drives it: a real copy job through the loopback page host, then
// its record listed, previewed and undone, and the operation log's trace of the undo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/undo/test_tree.h"
#include "tools/pagehost/testing/event_stream.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using tw::json;
using tw::testing::HostProcess;
using tw::testing::TempDir;
using tw::testing::write_text_making_folders;
using tw::undo::testing::tree_listing;

// Returns the text as a JSON string with its surrounding quotes and with quotes and backslashes
// escaped, so callers splice it into a request without adding quotes of their own.
std::string quoted(const std::string& text) { return tw::to_json_text(json(text)); }

// A page host with a data folder (detailed operation log) and a trash of its own.
struct Host : tw::testing::ScratchHost {
  Host() : ScratchHost(TW_PAGEHOST_BIN, R"({"operationLog":"detailed"})") {}
  std::string journal() const { return config / "tarnwright/journal.json"; }
  // The operations of the log, in order.
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    std::ifstream in(config / "tarnwright/logs/operations.jsonl");
    // The log holds one JSON object per line; each becomes its operation and outcome joined by a
    // space, such as "copy ok".
    for (std::string line; std::getline(in, line);) {
      auto l = json::parse(line);
      out.push_back(l["operation"].get<std::string>() + " " + l["outcome"].get<std::string>());
    }
    return out;
  }
};

// Runs a copy job to its end; the id of the undo record it left, or 0.
std::uint64_t run_copy(const HostProcess& hp, const std::vector<std::string>& sources,
                       const std::string& dest) {
  // Opened before the job starts, so that events sent early in the job are not missed.
  tw::testing::EventStream events(hp);
  json list = sources;
  const auto job =
      tw::testing::start_job(hp, "run_copy",
                             R"({"sources":)" + list.dump() + R"(,"dest":)" + quoted(dest) +
                                 R"(,"policy":"skip","confirmProd":false})");
  const auto got = events.of_job(job);
  // The record's id is read from the job's last event. No events, no data object or no journalId
  // all give 0, which the caller must treat as "no record".
  if (got.empty() || !got.back().payload["data"].is_object()) return 0;
  return got.back().payload["data"].value("journalId", std::uint64_t{0});
}

TEST(UndoThroughPageHost, ACopyIsListedPreviewedAndTakenBack) {
  Host host;
  const HostProcess& hp = *host.process;
  ASSERT_TRUE(hp.ready()) << hp.line();
  TempDir dir;
  write_text_making_folders(dir / "src/a.txt", "alpha");
  write_text_making_folders(dir / "src/tree/b.txt", "bravo");
  write_text_making_folders(dir / "dst/kept.txt", "there before");
  const auto before = tree_listing(dir / "dst");

  const auto id = run_copy(hp, {dir / "src/a.txt", dir / "src/tree"}, dir / "dst");
  ASSERT_NE(id, 0u);
  // Without this check, a copy that did nothing would let the later comparison with the old
  // listing pass.
  ASSERT_NE(tree_listing(dir / "dst"), before);

  auto listed = json::parse(hp.call("journal_list", "{}").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["action"]["kind"], "copy");
  EXPECT_EQ(listed[0]["createdVersions"].size(), 2u);

  auto preview = hp.call("journal_preview", R"({"id":)" + std::to_string(id) + "}");
  ASSERT_EQ(preview.status, 200) << preview.body;
  // One line per copied source, in the reverse of the order they were passed: the tree folder is
  // one item, so b.txt inside it gets no line.
  EXPECT_EQ(json::parse(preview.body)["lines"],
            json({"把複製出來的項目移到資源回收筒:" + dir / "dst/tree",
                  "把複製出來的項目移到資源回收筒:" + dir / "dst/a.txt"}));

  auto undone = hp.call("journal_undo", R"({"id":)" + std::to_string(id) + "}");
  ASSERT_EQ(undone.status, 200) << undone.body;
  // Taken from the listing made before the undo, since the journal is empty afterwards.
  const std::string label = listed[0]["label"];
  EXPECT_EQ(json::parse(undone.body), label + ":已把 2 個複製出來的項目移到資源回收筒");
  EXPECT_EQ(tree_listing(dir / "dst"), before);
  EXPECT_EQ(hp.call("journal_list", "{}").body, "[]");
  EXPECT_EQ(hp.call("journal_undo", R"({"id":null})"),
            (HostProcess::Answer{400, "沒有可以復原的操作"}));

  std::vector<std::string> logged;
  // The log may lag behind the replies, so it is read again every 10 ms, up to 200 times or about
  // 2 seconds, until two entries are there.
  for (int i = 0; i < 200 && logged.size() < 2; ++i, std::this_thread::sleep_for(10ms))
    logged = host.logged();
  EXPECT_EQ(logged, (std::vector<std::string>{"copy ok", "undo ok"}));
}

TEST(UndoThroughPageHost, ADamagedJournalIsReportedAndLeftAsItIs) {
  Host host;
  const HostProcess& hp = *host.process;
  ASSERT_TRUE(hp.ready()) << hp.line();
  // The records array is closed but the outer object is not, and stray text follows, so the whole
  // cannot be parsed although it begins like a journal.
  const std::string damaged = "{\"next_id\":1,\"records\":[{\"id\":1}] trailing";
  // Written once the host is already up, so the calls below have to notice the damage when they
  // read the journal.
  write_text_making_folders(host.journal(), damaged);
  const HostProcess::Answer unreadable{400, "復原紀錄無法讀取，已保留原檔並停止寫入。"};
  EXPECT_EQ(hp.call("journal_list", "{}"), unreadable);
  EXPECT_EQ(hp.call("journal_preview", "{}"), unreadable);
  // Compared as a whole, so a call that repaired, emptied or rewrote the journal would fail here.
  EXPECT_EQ(tw::testing::read_text(host.journal()), damaged);
}

}  // namespace
