// The file search job on a folder of a real OpenSSH server on loopback: name hits named by their
// location texts, content hits line by line from files read through the server, the files left
// out counted by why, and what a server's search refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/cmds/search_job.h"
#include "app/testing/job_harness.h"
#include "app/testing/sshd_states.h"
#include "base/testing/temp_dir.h"
#include "core/search/backend_content.h"
#include "core/search/backend_search.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::app {
namespace {

// Each test runs a search job against a real server: SetUp connects and fills one small tree,
// `search` runs the job and flattens its streamed hits to strings, and the tests compare those
// strings with the counts in the job's final payload. A failed ASSERT in SetUp keeps the test body
// from running.
class SearchOnSftpServer : public testing::JobCommandTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready());
    ASSERT_TRUE(
        testing::connect_to_sshd(entry_.states(), sshd_, store_.path() + "/known_hosts", true));
    std::filesystem::create_directories(files_ / "tree/sub");
    tw::testing::write_text(files_ / "tree/a.txt", "one\nthe needle\nneedle again\n");
    tw::testing::write_text(files_ / "tree/.hidden.txt", "needle");
    tw::testing::write_text(files_ / "tree/sub/b.md", "no match here");
    // The explicit length 7 keeps the trailing NUL; built from the literal alone, the string would
    // end at "needle" and be an ordinary text match.
    tw::testing::write_text(files_ / "tree/sub/c.bin", std::string("needle\0", 7));
    // The needle starts just past the size limit, so the file is 6 bytes too long for a content
    // search, while a name search still finds it.
    tw::testing::write_text(files_ / "tree/sub/big.txt",
                            std::string(search::kBackendFileBytes, 'n') + "needle");
  }
  std::string url(const std::string& local_path) const {
    // `local_path` must be absolute: its leading slash is what separates it from the port.
    return "sftp://" + sshd_.user() + "@127.0.0.1:" + std::to_string(sshd_.port()) + local_path;
  }
  std::string root() const { return url(files_ / "tree"); }
  // Runs the search and answers its job-done payload; `hits` gets "path" or "path:line:snippet"
  // of every hit streamed.
  json search(json query, std::set<std::string>& hits) {
    query["root"] = root();
    json done = run_command(search_job_command_rows(), "run_search", {{"query", query}});
    // Only events carrying the id of the job just run are taken, so two searches in one test stay
    // apart.
    for (const auto& [name, payload] : events())
      if (name == "search-hits" && payload["id"] == last_id_)
        for (const auto& hit : payload["hits"]) {
          std::string text = hit["path"].get<std::string>();
          // A name hit has a null line and stays a bare path; a content hit becomes, for example,
          // "<path>:2:the needle".
          if (!hit["line"].is_null())
            text += ":" + hit["line"].dump() + ":" + hit["snippet"].get<std::string>();
          hits.insert(text);
        }
    return done;
  }

  // Members are destroyed in reverse order, so the server fixture goes before the folders it
  // serves. known_hosts has its own folder and never shows up among the searched files.
  tw::testing::TempDir store_, files_;
  sftp::testing::SshdFixture sshd_;
};

TEST_F(SearchOnSftpServer, NamesAndContentThroughTheServer) {
  std::set<std::string> hits;
  json done = search({{"name", "*.txt"}, {"includeHidden", false}}, hits);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(hits, (std::set<std::string>{root() + "/a.txt", root() + "/sub/big.txt"}));
  EXPECT_EQ(done["data"]["hits"], 2);

  hits.clear();
  // The upper-case text matches lower-case lines because case is ignored by default, and the
  // hidden file counts because this query leaves `includeHidden` out.
  done = search({{"content", "NEEDLE"}}, hits);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(hits,
            (std::set<std::string>{root() + "/a.txt:2:the needle", root() + "/a.txt:3:needle again",
                                   root() + "/.hidden.txt:1:needle"}));
  const json& data = done["data"];
  // Hits count matching lines, not files: two in a.txt and one in .hidden.txt.
  EXPECT_EQ(data["hits"], 3);
  EXPECT_EQ(data["skippedBinary"], 1);
  EXPECT_EQ(data["remoteContentSkipped"], 1) << "the file over the size limit";
  EXPECT_EQ(data["truncated"], false);
  EXPECT_FALSE(data.contains("unreadable")) << data.dump();
}

TEST_F(SearchOnSftpServer, WhatAServersSearchRefuses) {
  std::set<std::string> hits;
  json done = search({{"respectGitignore", true}}, hits);
  EXPECT_EQ(done["error"], kSftpIgnoreFilesText) << done.dump();
  // The item is on the same server, user and port as the root, so only its place outside the tree
  // can be the reason for the refusal.
  done = search({{"onlyFiles", json::array({url("/etc/passwd")})}}, hits);
  EXPECT_EQ(done["error"], search::kSftpItemsOutsideText) << done.dump();
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace tw::app
