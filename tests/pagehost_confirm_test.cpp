// A confirm question through the loopback page host: asked from a worker thread, its window
// appears as a virtual window with a token of its own, and the requests made with that token
// speak as the confirm window until the question is over.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/host_process.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Answer = testing::HostProcess::Answer;

class PageHostConfirm : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data folder of its own: the button labels and the theme come from it.
    host_ = std::make_unique<testing::HostProcess>(
        TW_PAGEHOST_BIN, std::vector<std::string>{},
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config_.path()}});
    ASSERT_TRUE(host_->ready()) << host_->line();
    token_ = host_->token();
  }
  void TearDown() override { host_.reset(); }

  Answer post(const std::string& path, const std::string& body, const std::string& token,
              const std::string& window = "") {
    return host_->post(path, body, token, window);
  }
  json windows() {
    auto r = host_->get("/test/windows");
    return r.status == 200 ? json::parse(r.body) : json();
  }
  // The first window the back end opened, once it is there.
  json wait_window() {
    for (int i = 0; i < 200; ++i) {
      json all = windows();
      if (all.is_array() && !all.empty()) return all[0];
      std::this_thread::sleep_for(25ms);
    }
    return json();
  }

  testing::TempDir config_;
  std::unique_ptr<testing::HostProcess> host_;
  std::string token_;
};

TEST_F(PageHostConfirm, AQuestionIsAnsweredThroughItsWindow) {
  auto asked = std::async(std::launch::async, [&] {
    return post("/test/confirm", R"({"title":"確認","body":"要繼續嗎?"})", token_);
  });
  json w = wait_window();
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["label"], "confirm-1");
  EXPECT_EQ(w["page"], "confirm.html");
  EXPECT_EQ(w["title"], "確認");
  EXPECT_EQ(w["visible"], false);
  EXPECT_EQ(w["width"], 500);
  EXPECT_EQ(w["height"], 240);
  std::smatch m;
  std::string url = w["url"];
  ASSERT_TRUE(std::regex_search(url, m, std::regex(R"(/confirm\.html\?token=(\w+)$)")));
  const std::string own = m[1];

  // The main window (the host's token) is no confirm window, and a token the host never gave
  // out opens nothing, whichever window the request names.
  EXPECT_EQ(post("/ipc/confirm_ready", "{}", token_).body, "只有確認視窗可以使用");
  EXPECT_EQ(post("/ipc/confirm_ready", "{}", "0123", "confirm-1").status, 403);

  auto ready = post("/ipc/confirm_ready", "{}", own);
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, R"({"title":"確認","body":"要繼續嗎?","yes":"是","no":"否","theme":null})");
  // The window may call nothing else.
  EXPECT_EQ(post("/ipc/is_debug_build", "{}", own).status, 400);

  EXPECT_EQ(post("/ipc/confirm_show", R"({"height":50})", own).body, "null");
  w = wait_window();
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["height"], 120);
  EXPECT_EQ(w["center"], true);

  EXPECT_EQ(post("/ipc/confirm_answer", R"({"yes":true})", own).body, "null");
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  auto answer = asked.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"answer":true})");
  // The question is over: its window is gone and its token opens nothing.
  EXPECT_EQ(windows(), json::array());
  EXPECT_EQ(post("/ipc/confirm_ready", "{}", own).status, 403);
}

TEST_F(PageHostConfirm, AnOkCancelQuestionTakesItsLabelsAndTheNextNumber) {
  for (int n = 1; n <= 2; ++n) {
    auto asked = std::async(std::launch::async, [&] {
      return post("/test/confirm", R"({"title":"t","body":"b","okCancel":true})", token_);
    });
    json w = wait_window();
    ASSERT_TRUE(w.is_object());
    EXPECT_EQ(w["label"], "confirm-" + std::to_string(n));
    std::string url = w["url"];
    std::string own = url.substr(url.find("token=") + 6);
    auto ready = json::parse(post("/ipc/confirm_ready", "{}", own).body);
    EXPECT_EQ(ready["yes"], "確定");
    EXPECT_EQ(ready["no"], "取消");
    post("/ipc/confirm_show", R"({"height":200})", own);
    post("/ipc/confirm_answer", R"({"yes":false})", own);
    EXPECT_EQ(asked.get().body, R"({"answer":false})");
  }
}

}  // namespace
}  // namespace tw
