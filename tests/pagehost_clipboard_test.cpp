// The clipboard file-list commands as a page calls them, through the loopback page host, against
// its stand-in desktop clipboard: what lands on it, what a page reads back, and when a pasted cut
// is cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/host_process.h"
#include "tools/pagehost/testing/services.h"

namespace {

using tw::json;
using tw::pagehost::ClipboardContent;
using tw::shell::ClipboardFiles;
using tw::testing::HostProcess;
using tw::testing::HostServices;
using tw::testing::TempDir;
using Answer = HostProcess::Answer;

const std::string kRemote =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";
const std::string kNotLocal = "只有本機的檔案可以放進剪貼簿";

std::string body(const json& value) { return tw::to_json_text(value); }

class ClipboardThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ready()) << host_.line(); }

  ClipboardContent clipboard() {
    auto r = services_.clipboard();
    if (!r) ADD_FAILURE() << r.error().message;
    return r ? *r : ClipboardContent{};
  }
  // The number a call answered; fails the test for anything else.
  std::uint32_t number(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    auto v = json::parse(a.body, nullptr, false);
    EXPECT_TRUE(v.is_number_unsigned()) << a.body;
    return v.is_number_unsigned() ? v.get<std::uint32_t>() : 0;
  }
  json get_files() {
    auto a = host_.call("clip_get_files", "{}");
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
  }

  TempDir config_;
  HostProcess host_{TW_PAGEHOST_BIN, {}, {{"XDG_CONFIG_HOME", config_.path()}}};
  HostServices services_{host_};
  TempDir dir_;
};

TEST_F(ClipboardThroughPageHost, PutListsReadBackWithTheCutFlagAndARisingNumber) {
  const std::string a = dir_ / "a b.txt", b = dir_ / "ü.txt";
  const auto copied =
      number(host_.call("clip_put_files", body({{"paths", {a, b}}, {"cut", false}})));
  EXPECT_EQ(clipboard(), ClipboardContent(ClipboardFiles{{a, b}, false}));
  // Reading back what the program wrote is no change: the same number.
  EXPECT_EQ(get_files(), (json{{"seq", copied}, {"paths", {a, b}}, {"moves", false}}));
  EXPECT_EQ(number(host_.call("clip_seq", "{}")), copied);

  const auto cut = number(host_.call("clip_put_files", body({{"paths", {a}}, {"cut", true}})));
  EXPECT_GT(cut, copied);
  EXPECT_EQ(clipboard(), ClipboardContent(ClipboardFiles{{a}, true}));
  EXPECT_EQ(get_files(), (json{{"seq", cut}, {"paths", {a}}, {"moves", true}}));
  // The keys come in a fixed order.
  EXPECT_EQ(host_.call("clip_get_files", "{}").body,
            R"({"seq":)" + std::to_string(cut) + R"(,"paths":[)" + body(a) + R"(],"moves":true})");
}

TEST_F(ClipboardThroughPageHost, AnotherProgramsWriteIsANewNumber) {
  const std::string a = dir_ / "a.txt";
  const auto ours = number(host_.call("clip_put_files", body({{"paths", {a}}, {"cut", true}})));

  ASSERT_TRUE(services_.set_clipboard(ClipboardFiles{{"/elsewhere/x", "/elsewhere/y"}, false}));
  const json files = get_files();
  EXPECT_GT(files["seq"].get<std::uint32_t>(), ours);
  EXPECT_EQ(files["paths"], (json{"/elsewhere/x", "/elsewhere/y"}));
  EXPECT_EQ(files["moves"], false);
  EXPECT_EQ(number(host_.call("clip_seq", "{}")), files["seq"].get<std::uint32_t>());

  // Text or an empty list is no file list; each change of the content is a new number (only
  // file lists are told apart: text and nothing both hold none).
  struct Step {
    ClipboardContent content;
    json paths;
  } steps[] = {
      {std::string("hello"), nullptr},
      {ClipboardFiles{{"/elsewhere/x"}, false}, {"/elsewhere/x"}},
      {ClipboardFiles{{}, true}, nullptr},
  };
  std::uint32_t last = files["seq"];
  for (const auto& step : steps) {
    ASSERT_TRUE(services_.set_clipboard(step.content));
    const json read = get_files();
    EXPECT_EQ(read["paths"], step.paths);
    EXPECT_EQ(read["moves"], false);
    EXPECT_GT(read["seq"].get<std::uint32_t>(), last);
    last = read["seq"];
  }
}

TEST_F(ClipboardThroughPageHost, PutRefusesRemoteAndNonLocalPathsBeforeTouchingTheClipboard) {
  ASSERT_TRUE(services_.set_clipboard(std::string("kept")));
  const std::string local = dir_ / "a.txt";
  struct Case {
    json paths;
    std::string answer;
  } cases[] = {
      {{local, "sftp://host/x"}, kRemote},
      {{"  ftp://host/x"}, kRemote},
      {json::array(), kNotLocal},
      {{"relative/a.txt"}, kNotLocal},
      {{local, std::string("/a\0b", 4)}, kNotLocal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_.call("clip_put_files", body({{"paths", c.paths}, {"cut", false}})),
              (Answer{400, c.answer}))
        << c.paths.dump();
  }
  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", 1}, {"sources", {"dav://h/x"}}})),
            (Answer{400, kRemote}));
  EXPECT_EQ(clipboard(), ClipboardContent(std::string("kept")));
  // Missing or mistyped arguments fail before any work.
  EXPECT_EQ(host_.call("clip_put_files", body({{"paths", {local}}})).status, 400);
  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", -1}, {"sources", json::array()}})).status,
            400);
}

TEST_F(ClipboardThroughPageHost, PasteDoneClearsTheCutOnlyWhenMovedAndUnchanged) {
  const std::string a = dir_ / "a.txt", b = dir_ / "b.txt";
  tw::testing::write_text(a, "x");
  const auto seq = number(host_.call("clip_put_files", body({{"paths", {a, b}}, {"cut", true}})));
  const ClipboardContent cut = ClipboardFiles{{a, b}, true};

  // A source still there (also a dangling link: the item itself counts) keeps the cut.
  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", seq}, {"sources", {b, a}}})),
            (Answer{200, "false"}));
  std::filesystem::remove(a);
  std::filesystem::create_symlink(dir_ / "gone", a);
  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", seq}, {"sources", {a, b}}})),
            (Answer{200, "false"}));
  std::filesystem::remove(a);
  EXPECT_EQ(clipboard(), cut);

  // An older number: another write came since.
  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", seq - 1}, {"sources", {a, b}}})),
            (Answer{200, "false"}));
  EXPECT_EQ(clipboard(), cut);

  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", seq}, {"sources", {a, b}}})),
            (Answer{200, "true"}));
  EXPECT_EQ(get_files()["paths"], nullptr);
  EXPECT_GT(number(host_.call("clip_seq", "{}")), seq);
}

TEST_F(ClipboardThroughPageHost, PasteDoneLeavesAListAnotherProgramWrote) {
  const std::string a = dir_ / "a.txt";
  const auto seq = number(host_.call("clip_put_files", body({{"paths", {a}}, {"cut", true}})));
  const ClipboardContent theirs = ClipboardFiles{{"/elsewhere/z"}, true};
  ASSERT_TRUE(services_.set_clipboard(theirs));
  // The page has not read it yet: the report itself sees the change.
  EXPECT_EQ(host_.call("clip_paste_done", body({{"seq", seq}, {"sources", {a}}})),
            (Answer{200, "false"}));
  EXPECT_EQ(clipboard(), theirs);
}

}  // namespace
