// Paths a page took from a listing reach exactly the item they name. A name may end in a space
// on this system: with "x" and "x " side by side, every command that acts on "x " leaves "x"
// alone (and the other way round), through the loopback page host on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/event_stream.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

namespace stdfs = std::filesystem;
using tw::json;
using tw::testing::HostProcess;
using tw::testing::TempDir;

// A page host with a data folder and a trash of its own.
tw::testing::ScratchHost& host() {
  static tw::testing::ScratchHost h(TW_PAGEHOST_BIN);
  return h;
}
const HostProcess& hp() { return *host().process; }

// Every file below `root` with its content, folders as "<dir>"; names keep their spaces.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().string().substr(root.size() + 1);
    out[rel] = e.is_directory() ? "<dir>" : tw::testing::read_text(e.path().string());
  }
  return out;
}

TEST(ExactPathsThroughPageHost, EachCommandActsOnTheChosenSiblingOnly) {
  ASSERT_TRUE(hp().ready()) << hp().line();
  // a/x and a/"x " differ only by the space; so do b/x and b/"x ", and the folders c and "c ".
  const std::map<std::string, std::string> fixture = {
      {"a", "<dir>"},       {"a/x", "plain"},       {"a/x ", "spaced"}, {"b", "<dir>"},
      {"b/x", "old plain"}, {"b/x ", "old spaced"}, {"c", "<dir>"},     {"c ", "<dir>"},
  };
  struct Case {
    std::string what;
    std::string command;
    std::function<json(const std::string& root)> args;
    std::map<std::string, std::string> changes;  // "" removes the item
  };
  const Case cases[] = {
      {"delete for good",
       "run_delete",
       [](const std::string& root) {
         return json{{"targets", {root + "/a/x "}}, {"permanent", true}};
       },
       {{"a/x ", ""}}},
      {"delete to the trash",
       "run_delete",
       [](const std::string& root) {
         return json{{"targets", {root + "/a/x "}}, {"permanent", false}};
       },
       {{"a/x ", ""}}},
      {"rename",
       "rename_one",
       [](const std::string& root) {
         return json{{"path", root + "/a/x "}, {"newName", "y"}};
       },
       {{"a/x ", ""}, {"a/y", "spaced"}}},
      {"move, replacing",
       "run_move",
       [](const std::string& root) {
         return json{{"sources", {root + "/a/x "}}, {"dest", root + "/b"}, {"policy", "overwrite"}};
       },
       {{"a/x ", ""}, {"b/x ", "spaced"}}},
      {"copy, replacing",
       "run_copy",
       [](const std::string& root) {
         return json{{"sources", {root + "/a/x "}}, {"dest", root + "/b"}, {"policy", "overwrite"}};
       },
       {{"b/x ", "spaced"}}},
      {"copy into the folder whose name ends in a space",
       "run_copy",
       [](const std::string& root) {
         return json{{"sources", {root + "/a/x"}}, {"dest", root + "/c "}, {"policy", "overwrite"}};
       },
       {{"c /x", "plain"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [rel, content] : fixture) {
      if (content == "<dir>")
        stdfs::create_directories(dir / rel);
      else
        tw::testing::write_text(dir / rel, content);
    }
    ASSERT_EQ(tree(dir.path()), fixture);
    tw::testing::EventStream events(hp());
    const std::string args = c.args(dir.path()).dump();
    if (c.command == "rename_one") {
      const auto a = hp().call(c.command, args);
      EXPECT_EQ(a.status, 200) << c.what << ": " << a.body;
    } else {
      const auto id = tw::testing::start_job(hp(), c.command, args);
      const json done = events.of_job(id).back().payload;
      EXPECT_EQ(done["ok"], true) << c.what << ": " << done.dump();
    }
    auto want = fixture;
    for (const auto& [rel, content] : c.changes) {
      if (content.empty())
        want.erase(rel);
      else
        want[rel] = content;
    }
    EXPECT_EQ(tree(dir.path()), want) << c.what;
  }
  // The trash holds the one item sent there.
  EXPECT_EQ(tw::testing::read_text(host().data_home / "Trash/files/x "), "spaced");
}

}  // namespace
