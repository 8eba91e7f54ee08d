// The transfer queue as the page drives it: transfers queued through the loopback page host on
// real folders, followed on the event stream through `queue-update` and the jobs' own events,
// and the question the main window asks before it closes with work left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/event_stream.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using tw::json;
using tw::testing::HostProcess;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text_making_folders;

const std::string kSettingsText =
    "這是 Tarnwright Desk 的設定資料夾,為了保護設定與連線資料,不能在這裡複製、移動、刪除、重新命名"
    "或儲存檔案。要改設定請用 Tarnwright Desk 的設定視窗。";
const std::string kGateText = "此操作不支援所選的來源或目的地。";
// The queue takes extractions of local archives only.
const std::string kRemoteArchiveText =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";
const std::string kMissing = "來源已不存在(可能已被移動或刪除):";

using Event = tw::testing::HostEvent;
using EventLog = tw::testing::EventStream;

std::vector<json> updates(const std::vector<Event>& events) {
  std::vector<json> out;
  for (const auto& e : events)
    if (e.name == "queue-update") out.push_back(e.payload);
  return out;
}

// The item `qid` of a snapshot, or null.
json item_of(const json& snapshot, std::uint64_t qid) {
  for (const auto& item : snapshot["items"])
    if (item["qid"] == qid) return item;
  return nullptr;
}

// The state of item `qid` in a snapshot; "" when it is not there.
std::string state_of(const json& snapshot, std::uint64_t qid) {
  json item = item_of(snapshot, qid);
  return item.is_null() ? "" : item["state"].get<std::string>();
}

// The last snapshot shows every item of `qids` in `state`.
auto all_in(std::vector<std::uint64_t> qids, std::string state) {
  return [qids, state](const std::vector<Event>& events) {
    auto u = updates(events);
    if (u.empty()) return false;
    for (auto qid : qids)
      if (state_of(u.back(), qid) != state) return false;
    return true;
  };
}

std::vector<std::string> order_of(const json& snapshot) {
  std::vector<std::string> out;
  for (const auto& item : snapshot["items"])
    out.push_back(std::to_string(item["qid"].get<std::uint64_t>()) + ":" +
                  item["state"].get<std::string>());
  return out;
}

class QueueThroughPageHost : public ::testing::Test {
 protected:
  QueueThroughPageHost()
      : host_(TW_PAGEHOST_BIN, {},
              {{"XDG_CONFIG_HOME", config_.path()}, {"XDG_DATA_HOME", data_home_.path()}}) {}
  void SetUp() override { ASSERT_TRUE(host_.ready()) << host_.line(); }

  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }

  // queue_add of a copy or move of `sources` (paths below the scratch folder) into `dest`.
  HostProcess::Answer add(const std::string& kind, const std::vector<std::string>& sources,
                          const std::string& dest, const std::string& policy, json extra = {}) {
    json args = {{"kind", kind}, {"dest", dest}, {"policy", policy}, {"label", kind}};
    args["sources"] = json::array();
    for (const auto& s : sources) args["sources"].push_back(s);
    if (extra.is_object()) args.update(extra);
    return host_.call("queue_add", args.dump());
  }
  std::uint64_t added(const HostProcess::Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? json::parse(a.body).get<std::uint64_t>() : 0;
  }
  json call(const std::string& command, const std::string& args = "{}") {
    auto a = host_.call(command, args);
    EXPECT_EQ(a.status, 200) << command << " " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  json close_window() {
    auto a = host_.post("/test/close-window", R"({"window":"main"})", host_.token());
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
  }

  // Queues a copy that asks about a conflict and waits for the question: the item stays running
  // until the question is answered. Answers the job's id.
  std::uint64_t hold_first(EventLog& events) {
    write_text_making_folders(path("held/a.txt"), "new");
    write_text_making_folders(path("held-dst/a.txt"), "old");
    EXPECT_EQ(added(add("copy", {path("held/a.txt")}, path("held-dst"), "ask")), 1u);
    auto got = events.wait([](const std::vector<Event>& e) {
      for (const auto& x : e)
        if (x.name == "job-conflict") return true;
      return false;
    });
    for (const auto& x : got)
      if (x.name == "job-conflict") return x.payload["id"].get<std::uint64_t>();
    ADD_FAILURE() << "no conflict question";
    return 0;
  }

  TempDir config_, data_home_, dir_;
  HostProcess host_;
};

TEST_F(QueueThroughPageHost, ThreeCopiesRunOneAfterAnotherInListOrder) {
  EventLog events(host_);
  EXPECT_EQ(call("queue_list"), json::parse(R"({"items":[],"paused":false})"));
  for (const char* name : {"a", "b", "c"})
    for (int i = 0; i < 50; ++i)
      write_text_making_folders(path(std::string("src/") + name + "/f" + std::to_string(i)),
                                std::string(8192, *name));
  stdfs::create_directories(path("dst"));
  std::vector<std::uint64_t> qids;
  for (const char* name : {"a", "b", "c"})
    qids.push_back(added(add("copy", {path(std::string("src/") + name)}, path("dst"), "skip")));
  ASSERT_EQ(qids, (std::vector<std::uint64_t>{1, 2, 3}));

  const auto got = events.wait(all_in(qids, "done"));
  const auto snapshots = updates(got);
  ASSERT_FALSE(snapshots.empty());
  // Each item goes pending, running, done and never back; at most one runs at any time, and
  // an item starts only when every item before it has ended.
  const std::map<std::string, int> rank = {{"pending", 0}, {"running", 1}, {"done", 2}};
  std::map<std::uint64_t, int> last_rank;
  std::map<std::uint64_t, bool> seen_running;
  for (const auto& s : snapshots) {
    int running = 0;
    bool all_before_done = true;
    for (const auto& item : s["items"]) {
      const auto qid = item["qid"].get<std::uint64_t>();
      const std::string state = item["state"];
      ASSERT_TRUE(rank.contains(state)) << s.dump();
      EXPECT_GE(rank.at(state), last_rank[qid]) << s.dump();
      last_rank[qid] = rank.at(state);
      if (state == "running") {
        ++running;
        seen_running[qid] = true;
      }
      if (state != "pending") {
        EXPECT_TRUE(all_before_done) << s.dump();
      }
      EXPECT_EQ(item["job"].is_null(), state == "pending") << s.dump();
      all_before_done = all_before_done && state == "done";
    }
    EXPECT_LE(running, 1) << s.dump();
  }
  for (auto qid : qids) EXPECT_TRUE(seen_running[qid]) << qid;
  EXPECT_EQ(snapshots.back()["items"][0],
            json::parse(R"({"dest":)" + json(path("dst")).dump() +
                        R"(,"error":null,"job":1,"kind":"copy","label":"copy","problems":0,
                            "qid":1,"state":"done"})"));
  // Each job's end carries its qid and comes before the update that shows the item done.
  for (auto qid : qids) {
    std::size_t done_at = got.size(), update_at = got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].name == "job-done" && got[i].payload.value("qid", json()) == qid &&
          done_at == got.size())
        done_at = i;
      if (got[i].name == "queue-update" && state_of(got[i].payload, qid) == "done" &&
          update_at == got.size())
        update_at = i;
    }
    EXPECT_LT(done_at, update_at) << qid;
  }
  EXPECT_EQ(read_text(path("dst/c/f49")), std::string(8192, 'c'));
  EXPECT_EQ(call("queue_list"), snapshots.back());

  EXPECT_EQ(call("queue_clear_done"), nullptr);
  auto cleared = updates(events.wait([](const std::vector<Event>& e) {
    auto u = updates(e);
    return !u.empty() && u.back()["items"].empty();
  }));
  EXPECT_EQ(cleared.back(), json::parse(R"({"items":[],"paused":false})"));
  // A qid is never given twice.
  EXPECT_EQ(added(add("copy", {}, path("dst"), "skip")), 4u);
}

TEST_F(QueueThroughPageHost, PauseLetsTheRunningItemFinishAndHoldsTheNext) {
  EventLog events(host_);
  const auto job = hold_first(events);
  EXPECT_EQ(call("queue_pause"), nullptr);
  write_text_making_folders(path("src/b.txt"), "b");
  const auto second = added(add("copy", {path("src/b.txt")}, path("held-dst"), "skip"));
  // The question came from the queued job like from a direct one; its answer goes there.
  EXPECT_EQ(tw::testing::answer_job(host_, job, {{"kind", "overwrite"}}),
            (HostProcess::Answer{200, "null"}));
  auto got = events.wait(all_in({1}, "done"));
  EXPECT_EQ(updates(got).back()["paused"], true);
  EXPECT_EQ(item_of(updates(got).back(), second)["state"], "pending");
  EXPECT_EQ(read_text(path("held-dst/a.txt")), "new");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(order_of(call("queue_list")), (std::vector<std::string>{"1:done", "2:pending"}));
  EXPECT_FALSE(stdfs::exists(path("held-dst/b.txt")));

  EXPECT_EQ(call("queue_resume"), nullptr);
  events.wait(all_in({second}, "done"));
  EXPECT_EQ(read_text(path("held-dst/b.txt")), "b");
}

TEST_F(QueueThroughPageHost, PendingItemsMoveAndGoAndTheExitQuestionCountsThem) {
  EventLog events(host_);
  const auto job = hold_first(events);
  write_text_making_folders(path("src/b.txt"), "b");
  write_text_making_folders(path("src/c.txt"), "c");
  stdfs::create_directories(path("dst"));
  EXPECT_EQ(added(add("copy", {path("src/b.txt")}, path("dst"), "skip")), 2u);
  EXPECT_EQ(added(add("copy", {path("src/c.txt")}, path("dst"), "skip")), 3u);

  // One running and two pending: the main window stays open and the page is asked.
  EXPECT_EQ(close_window(), json::parse(R"({"closed":false})"));
  auto got = events.wait([](const std::vector<Event>& e) {
    for (const auto& x : e)
      if (x.name == "confirm-exit-queue") return true;
    return false;
  });
  for (const auto& x : got)
    if (x.name == "confirm-exit-queue") {
      EXPECT_EQ(x.payload, 3);
    }

  struct Case {
    std::string command, args;
    json answer;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"queue_move", R"({"qid":3,"delta":-1})", true, {"1:running", "3:pending", "2:pending"}},
      // The running item is no partner.
      {"queue_move", R"({"qid":3,"delta":-1})", false, {"1:running", "3:pending", "2:pending"}},
      {"queue_move", R"({"qid":2,"delta":5})", false, {"1:running", "3:pending", "2:pending"}},
      {"queue_move", R"({"qid":3,"delta":5})", true, {"1:running", "2:pending", "3:pending"}},
      {"queue_move", R"({"qid":2,"delta":0})", false, {"1:running", "2:pending", "3:pending"}},
      {"queue_remove", R"({"qid":1})", false, {"1:running", "2:pending", "3:pending"}},
      {"queue_remove", R"({"qid":2})", true, {"1:running", "3:pending"}},
      {"queue_remove", R"({"qid":2})", false, {"1:running", "3:pending"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = updates(events.all()).size();
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << c.args;
    // Every change, or attempt, sends the whole queue again.
    auto u = updates(
        events.wait([&](const std::vector<Event>& e) { return updates(e).size() > before; }));
    EXPECT_EQ(order_of(u.back()), c.order) << c.command << c.args;
  }
  EXPECT_EQ(host_.call("queue_move", R"({"qid":-1,"delta":1})").status, 400);

  // Cancelling the running item's job ends it cancelled; the next one starts.
  EXPECT_EQ(call("cancel_job", R"({"id":)" + std::to_string(job) + "}"), nullptr);
  got = events.wait(all_in({3}, "done"));
  EXPECT_EQ(item_of(updates(got).back(), 1)["state"], "cancelled");
  EXPECT_EQ(read_text(path("held-dst/a.txt")), "old");
  EXPECT_EQ(read_text(path("dst/c.txt")), "c");

  // Only finished items: the window closes without a question.
  const std::size_t asked = std::count_if(
      got.begin(), got.end(), [](const Event& e) { return e.name == "confirm-exit-queue"; });
  EXPECT_EQ(close_window(), json::parse(R"({"closed":true})"));
  std::this_thread::sleep_for(200ms);
  const auto after = events.all();
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const Event& e) { return e.name == "confirm-exit-queue"; }),
            asked);
  EXPECT_EQ(call("queue_clear_done"), nullptr);
  EXPECT_EQ(call("queue_list")["items"], json::array());
}

TEST_F(QueueThroughPageHost, ItemsCheckTheirSourcesAndNoteNewConflictsWhenTheyStart) {
  EventLog events(host_);
  EXPECT_EQ(call("queue_pause"), nullptr);
  write_text_making_folders(path("src/gone.txt"), "g");
  write_text_making_folders(path("src/here.txt"), "h");
  write_text_making_folders(path("src/n1.txt"), "1");
  write_text_making_folders(path("src/N2.txt"), "2");
  stdfs::create_directories(path("dst"));
  std::vector<std::string> five;
  for (int i = 1; i <= 5; ++i) five.push_back(path("none" + std::to_string(i)));
  const auto only_gone = added(add("copy", {path("src/gone.txt")}, path("dst"), "skip"));
  const auto all_five = added(add("move", five, path("dst"), "skip"));
  const auto one_of_two =
      added(add("copy", {path("src/here.txt"), path("src/none")}, path("dst"), "skip"));
  const json known = {{"known", {"N1.TXT"}}};
  const auto skip =
      added(add("copy", {path("src/n1.txt"), path("src/N2.txt")}, path("dst"), "skip", known));
  const auto overwrite = added(add("copy", {path("src/n1.txt")}, path("dst2"), "overwrite", known));
  // After queuing: the source goes, namesakes appear.
  stdfs::remove(path("src/gone.txt"));
  write_text_making_folders(path("dst/n1.txt"), "old1");
  write_text_making_folders(path("dst/N2.txt"), "old2");
  write_text_making_folders(path("dst2/n1.txt"), "old1");

  std::map<std::uint64_t, json> done;
  EXPECT_EQ(call("queue_resume"), nullptr);
  auto got = events.wait([&](const std::vector<Event>& e) {
    std::size_t n = 0;
    for (const auto& x : e) n += x.name == "job-done";
    return n >= 5;
  });
  for (const auto& x : got)
    if (x.name == "job-done") done[x.payload["qid"].get<std::uint64_t>()] = x.payload;
  got = events.wait(all_in({overwrite}, "done"));
  const json last = updates(got).back();

  EXPECT_EQ(item_of(last, only_gone)["state"], "failed");
  EXPECT_EQ(item_of(last, only_gone)["error"], kMissing + path("src/gone.txt"));
  EXPECT_EQ(item_of(last, all_five)["error"],
            kMissing + five[0] + "、" + five[1] + "、" + five[2] + "、…");
  // One source left: the copy runs and reports the other itself.
  EXPECT_EQ(item_of(last, one_of_two)["state"], "done");
  EXPECT_EQ(item_of(last, one_of_two)["problems"], 1);
  EXPECT_EQ(read_text(path("dst/here.txt")), "h");
  // The namesake the user saw (letter case aside) is no news; the other one is.
  EXPECT_EQ(done[skip]["data"]["newConflicts"], json::array({"N2.txt"}));
  EXPECT_EQ(read_text(path("dst/N2.txt")), "old2");
  EXPECT_FALSE(done[overwrite]["data"].contains("newConflicts"));
  EXPECT_EQ(read_text(path("dst2/n1.txt")), "1");
}

TEST_F(QueueThroughPageHost, QueuingRefusesWhatTheTransferWould) {
  EventLog events(host_);
  const std::string data = config_.path() + "/tarnwright";
  stdfs::create_directories(data);
  write_text_making_folders(path("src/a.txt"), "a");
  write_text_making_folders(path("x.zip"), "PK");
  const json archive = {{"archive", path("x.zip")}, {"inner", {""}}, {"rename", true}};
  struct Case {
    std::string kind;
    std::vector<std::string> sources;
    std::string dest, policy;
    json extra;
    std::string refusal;
  };
  const Case cases[] = {
      {"Copy",
       {path("src/a.txt")},
       path("dst"),
       "skip",
       {},
       "invalid args `kind` for command `queue_add`: unknown variant, expected one of `copy`, "
       "`move`, `extract`"},
      {"copy",
       {path("src/a.txt")},
       path("dst"),
       "Skip",
       {},
       "invalid args `policy` for command `queue_add`: unknown variant, expected one of "
       "`overwrite`, `skip`, `rename`, `newer`, `ask`"},
      {"copy", {path("src/a.txt")}, data, "skip", {}, kSettingsText},
      {"move", {data + "/settings.json"}, path("dst"), "skip", {}, kSettingsText},
      // The gates of the job commands the items will run: a server-side copy needs one SFTP
      // connection, an extraction a local destination (and, in the queue, a local archive).
      {"copy", {path("src/a.txt")}, path("dst"), "skip", {{"serverCopy", true}}, kGateText},
      {"extract", {path("x.zip") + ">/"}, path("dst"), "rename", {{"inner", {""}}}, kGateText},
      {"extract",
       {path("x.zip") + ">/"},
       path("dst"),
       "rename",
       {{"archive", "sftp://h/x.zip"}, {"inner", {""}}},
       kRemoteArchiveText},
      {"extract", {path("x.zip") + ">/"}, "sftp://h/d", "rename", archive, kGateText},
      {"extract", {path("x.zip") + ">/"}, data, "rename", archive, kSettingsText},
  };
  for (const auto& c : cases) {
    auto a = add(c.kind, c.sources, c.dest, c.policy, c.extra);
    EXPECT_EQ(a, (HostProcess::Answer{400, c.refusal})) << c.kind << " " << c.dest;
  }
  json missing_label = {
      {"kind", "copy"}, {"sources", json::array()}, {"dest", path("dst")}, {"policy", "skip"}};
  EXPECT_EQ(host_.call("queue_add", missing_label.dump()).body,
            "invalid args `label` for command `queue_add`: command queue_add missing required key "
            "label");
  // Nothing was queued, and nobody was told of a change.
  EXPECT_EQ(call("queue_list")["items"], json::array());
  EXPECT_TRUE(updates(events.all()).empty());

  // An accepted extraction runs as a job of its own kind; this archive is damaged.
  const auto qid = added(add("extract", {path("x.zip") + ">/"}, path("dst"), "rename", archive));
  auto got = events.wait(all_in({qid}, "failed"));
  EXPECT_EQ(item_of(updates(got).back(), qid)["kind"], "extract");
  EXPECT_FALSE(item_of(updates(got).back(), qid)["error"].get<std::string>().empty());
}

}  // namespace
