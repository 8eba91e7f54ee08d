// The file head for the quick view (`read_text`) and the file search job (`run_search`) as a page
// reaches them: through the loopback page host on real files, the search followed on the event
// stream from its id to its job-done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/event_stream.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using tw::json;
using tw::testing::HostProcess;
using tw::testing::TempDir;

const HostProcess& hp() {
  static TempDir config;
  static HostProcess h(TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config.path()}});
  return h;
}

std::string quoted(const std::string& text) { return tw::to_json_text(json(text)); }

void write(const std::string& path, std::string_view bytes) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  tw::testing::write_text(path, bytes);
}

// The main window's events; a search may take its time.
class Events : public tw::testing::EventStream {
 public:
  Events() : EventStream(hp()) {}
  std::vector<tw::testing::HostEvent> of_job(std::uint64_t id) {
    return EventStream::of_job(id, "job-done", 60s);
  }
};

class TextAndSearch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hp().ready()) << hp().line(); }
  TempDir dir_;
};

TEST_F(TextAndSearch, ReadTextGivesTheHeadOfRealFiles) {
  write(dir_ / "note.txt", "first line\nsecond line\n");
  write(dir_ / "wide.txt", "\xFF\xFE" "h\0i\0"s);
  write(dir_ / "blob.bin", "ab\0cd"s);
  write(dir_ / "note.txt ", "spaced");
  // 中文檔案名稱/報告書資料夾/中文檔案名稱 in Big5: a legacy encoding found by the detector.
  write(dir_ / "big5.txt",
        "\xA4\xA4\xA4\xE5\xC0\xC9\xAE\xD7\xA6\x57\xBA\xD9/\xB3\xF8\xA7\x69\xAE\xD1\xB8\xEA"
        "\xAE\xC6\xA7\xA8/\xA4\xA4\xA4\xE5\xC0\xC9\xAE\xD7\xA6\x57\xBA\xD9");
  struct Case {
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"path":)" + quoted(dir_ / "note.txt") + "}",
       R"({"text":"first line\nsecond line\n","encoding":"UTF-8","size":23,"truncated":false,"binary":false})"},
      {R"({"path":)" + quoted(dir_ / "note.txt") + R"(,"maxBytes":10})",
       R"({"text":"first line","encoding":"UTF-8","size":23,"truncated":true,"binary":false})"},
      // A name may end in a space: the path names that file, not its namesake without one.
      {R"({"path":)" + quoted(dir_ / "note.txt ") + "}",
       R"({"text":"spaced","encoding":"UTF-8","size":6,"truncated":false,"binary":false})"},
      {R"({"path":)" + quoted(dir_ / "wide.txt") + R"(,"maxBytes":null})",
       R"({"text":"hi","encoding":"UTF-16 LE","size":6,"truncated":false,"binary":false})"},
      {R"({"path":)" + quoted(dir_ / "big5.txt") + "}",
       R"({"text":"中文檔案名稱/報告書資料夾/中文檔案名稱","encoding":"Big5","size":38,"truncated":false,"binary":false})"},
      {R"({"path":)" + quoted(dir_ / "blob.bin") + "}",
       R"({"text":"ab\u0000cd","encoding":"UTF-8","size":5,"truncated":false,"binary":true})"},
  };
  for (const auto& c : cases) {
    auto a = hp().call("read_text", c.args);
    EXPECT_EQ(a.status, 200) << c.args << ": " << a.body;
    EXPECT_EQ(a.body, c.answer) << c.args;
  }
}

// Whatever count a page sends, no more than the lister's default head is read and answered.
TEST_F(TextAndSearch, ReadTextReadsAtMostTheLargestHeadAPageUses) {
  constexpr std::size_t kHead = 2097152;
  write(dir_ / "big.txt", std::string(kHead + 4096, 'a'));
  for (const std::string count : {"18446744073709551615", "4194304"}) {
    auto a = hp().call("read_text",
                       R"({"path":)" + quoted(dir_ / "big.txt") + R"(,"maxBytes":)" + count + "}");
    ASSERT_EQ(a.status, 200) << count << ": " << a.body.substr(0, 200);
    const json head = json::parse(a.body);
    EXPECT_EQ(head["text"].get<std::string>().size(), kHead) << count;
    EXPECT_EQ(head["size"], kHead + 4096) << count;
    EXPECT_EQ(head["truncated"], true) << count;
  }
}

TEST_F(TextAndSearch, ReadTextRefusals) {
  auto missing = hp().call("read_text", R"({"path":)" + quoted(dir_ / "gone.txt") + "}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body.find("(os error 2)"), std::string::npos) << missing.body;
  auto negative = hp().call("read_text", R"({"path":"/x","maxBytes":-1})");
  EXPECT_EQ(negative.status, 400);
  EXPECT_NE(negative.body.find("invalid args `maxBytes` for command `read_text`"),
            std::string::npos)
      << negative.body;
  // Remote files are never read from here, whatever the server.
  auto remote = hp().call("read_text", R"({"path":"sftp://nobody@192.0.2.1/etc/hosts"})");
  EXPECT_EQ(remote.status, 400) << remote.body;
}

struct Search {
  std::uint64_t id = 0;
  std::vector<json> batches;  // the hits of each search-hits event
  json done;
  std::set<std::string> paths() const {
    std::set<std::string> out;
    for (const auto& b : batches)
      for (const auto& h : b) out.insert(h["path"].get<std::string>());
    return out;
  }
  std::size_t hit_count() const {
    std::size_t n = 0;
    for (const auto& b : batches) n += b.size();
    return n;
  }
};

Search search(Events& events, const json& query) {
  Search s;
  s.id = tw::testing::start_job(hp(), "run_search", json{{"query", query}}.dump());
  if (s.id == 0) return s;
  for (auto& [name, payload, at] : events.of_job(s.id)) {
    if (name == "search-hits") s.batches.push_back(payload["hits"]);
    if (name == "job-done") s.done = payload;
  }
  return s;
}

TEST_F(TextAndSearch, SearchStreamsTheHitsOfATree) {
  Events events;
  std::set<std::string> files;
  for (int i = 0; i < 450; ++i) {
    const std::string path = dir_ / ("d" + std::to_string(i % 9) + "/sub/f" + std::to_string(i) + ".txt");
    write(path, "x");
    files.insert(path);
  }
  write(dir_ / ".hidden/secret.txt", "s");
  write(dir_ / "d0/.dot.txt", "s");

  // As the branch view asks: every file below the folder, no folders, hidden ones left out.
  auto all = search(events, {{"root", dir_.path() + "/"}, {"name", ""}, {"content", ""},
                             {"includeHidden", false}, {"dirs", false}, {"limit", 100000}});
  EXPECT_EQ(all.done["ok"], true) << all.done.dump();
  EXPECT_EQ(all.done["kind"], "search");
  EXPECT_EQ(all.paths(), files);
  EXPECT_EQ(all.hit_count(), files.size()) << "each hit once";
  for (const auto& b : all.batches) {
    EXPECT_GE(b.size(), 1u);
    EXPECT_LE(b.size(), 200u);
  }
  const json& data = all.done["data"];
  EXPECT_EQ(data["hits"], 450);
  EXPECT_EQ(data["truncated"], false);
  EXPECT_EQ(data["scanned"], 450 + 9 + 9) << "files, d*, d*/sub";
  EXPECT_FALSE(data.contains("unreadable"));
  const json& hit = all.batches.front().front();
  EXPECT_EQ(hit["isDir"], false);
  EXPECT_EQ(hit["size"], 1);
  EXPECT_TRUE(hit["modified"].is_number());
  EXPECT_TRUE(hit["line"].is_null() && hit["snippet"].is_null());

  // A limit below what is there stops the search with exactly the limit sent.
  auto some = search(events, {{"root", dir_.path()}, {"name", "*.txt"}, {"limit", 300}});
  EXPECT_EQ(some.done["ok"], true);
  EXPECT_EQ(some.hit_count(), 300u);
  EXPECT_EQ(some.done["data"]["hits"], 300);
  EXPECT_EQ(some.done["data"]["truncated"], true);

  // Depth and name: the hidden file one level down and the folders holding "sub".
  auto shallow = search(events, {{"root", dir_.path()}, {"name", "^(sub|\\..*)$"},
                                 {"nameRegex", true}, {"maxDepth", 2}});
  std::set<std::string> expected = {dir_ / ".hidden", dir_ / "d0/.dot.txt"};
  for (int i = 0; i < 9; ++i) expected.insert(dir_ / ("d" + std::to_string(i) + "/sub"));
  EXPECT_EQ(shallow.paths(), expected);

  // Nothing found: no search-hits at all.
  auto none = search(events, {{"root", dir_.path()}, {"name", "no-such-name"}});
  EXPECT_TRUE(none.batches.empty());
  EXPECT_EQ(none.done["data"]["hits"], 0);
}

// Content hits stream like name hits: one a matching line, in batches of at most 200, with the
// line's number and text; binary files are counted, not searched.
TEST_F(TextAndSearch, ContentSearchStreamsLineHits) {
  Events events;
  std::set<std::string> files;
  for (int i = 0; i < 150; ++i) {
    const std::string path = dir_ / ("src/m" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".c");
    write(path, "int a;\r\n// TODO first\r\nint b;\n\tTODO: second  \n");
    files.insert(path);
  }
  write(dir_ / "src/blob.bin", "TODO\0\0"s);
  write(dir_ / "src/none.c", "nothing here\n");
  auto s = search(events, {{"root", dir_ / "src"}, {"content", "todo"}});
  EXPECT_EQ(s.done["ok"], true) << s.done.dump();
  EXPECT_EQ(s.paths(), files);
  EXPECT_EQ(s.hit_count(), 300u) << "two lines a file";
  for (const auto& b : s.batches) EXPECT_LE(b.size(), 200u);
  EXPECT_EQ(s.done["data"]["hits"], 300);
  EXPECT_EQ(s.done["data"]["skippedBinary"], 1);
  std::set<std::pair<int, std::string>> lines;
  for (const auto& b : s.batches)
    for (const auto& h : b) lines.insert({h["line"].get<int>(), h["snippet"].get<std::string>()});
  EXPECT_EQ(lines, (std::set<std::pair<int, std::string>>{{2, "// TODO first"}, {4, "TODO: second"}}));
}

TEST_F(TextAndSearch, SearchFailuresEndTheJobWithTheirText) {
  Events events;
  write(dir_ / "a.txt", "a");
  struct Case {
    json query;
    std::string error;  // the start of the job's error text
  };
  const Case cases[] = {
      {{{"root", dir_.path()}, {"name", "a(b"}, {"nameRegex", true}}, "名稱的規則運算式有誤:"},
      {{{"root", dir_.path()}, {"content", "a(b"}, {"contentRegex", true}},
       "內容的規則運算式有誤:"},
      {{{"root", dir_ / "missing"}}, ""},
      {{{"root", "sftp://u@192.0.2.1/home"}, {"respectGitignore", true}},
       "SFTP 搜尋不套用 .gitignore"},
  };
  for (const auto& c : cases) {
    auto s = search(events, c.query);
    EXPECT_EQ(s.done["ok"], false) << c.query.dump() << " " << s.done.dump();
    const std::string error = s.done.value("error", "");
    EXPECT_FALSE(error.empty()) << c.query.dump();
    EXPECT_TRUE(error.starts_with(c.error)) << c.query.dump() << ": " << error;
    EXPECT_TRUE(s.batches.empty());
  }
  // A query the command cannot read, or a root the command entry refuses, registers no job.
  auto bad = hp().call("run_search", R"({"query":{"root":"/","limit":null}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("invalid args `query` for command `run_search`"), std::string::npos)
      << bad.body;
  EXPECT_EQ(hp().call("run_search", R"({"query":{"root":"relative/folder"}})").status, 400);
}

TEST_F(TextAndSearch, CancelEndsASearchWithItsCounts) {
  Events events;
  // The whole file system is a walk long enough to be stopped.
  const auto id = tw::testing::start_job(
      hp(), "run_search", R"({"query":{"root":"/","name":"no-such-name-anywhere"}})");
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hp().call("cancel_job", R"({"id":)" + std::to_string(id) + "}").body, "null");
  auto got = events.of_job(id);
  ASSERT_FALSE(got.empty());
  const json& done = got.back().payload;
  EXPECT_EQ(got.back().name, "job-done");
  EXPECT_EQ(done["cancelled"], true) << done.dump();
  EXPECT_TRUE(done["data"]["scanned"].is_number()) << done.dump();
}

}  // namespace
