/*
 * Checks the confirm windows from both sides: worker threads ask, while the test thread fetches,
 * shows and answers the question as the page would. The fake host records windows, layouts and a
 * log of calls, which the tests read under its lock. Most tests set the context, start a question,
 * wait for its window to open and only then act on its label; collecting the future proves that
 * the asking thread has finished its clean-up. The remaining cases cover the ways a question ends
 * without an answer, the command rows and the fixed texts.
 */
#include "app/confirm/confirm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/dispatch/dispatcher.h"
#include "app/testing/window_host.h"
#include "base/threads.h"

namespace tw::app {
namespace {

using testing::WindowHost;
using namespace std::chrono_literals;

TEST(ConfirmButtons, FollowTheBackEndLanguage) {
  struct Case {
    std::optional<std::string> lang;
    bool ok_cancel;
    ConfirmButtons want;
  };
  // Both button pairs are tried with no language, the Chinese code and English; the last two rows
  // cover a language without labels of its own and a code that differs only in case.
  const Case cases[] = {
      {std::nullopt, false, {"是", "否"}},
      {std::nullopt, true, {"確定", "取消"}},
      {"zh-TW", false, {"是", "否"}},
      {"zh-TW", true, {"確定", "取消"}},
      {"en", false, {"Yes", "No"}},
      {"en", true, {"OK", "Cancel"}},
      {"fr", false, {"Yes", "No"}},
      {"zh-tw", true, {"OK", "Cancel"}},  // only the exact code is Chinese
  };
  for (const auto& c : cases)
    EXPECT_EQ(confirm_buttons(c.lang, c.ok_cancel), c.want) << c.lang.value_or("none");
}

// A service over a host with virtual windows; the test thread plays the main thread and the
// confirm page, questions are asked from worker threads.
class ConfirmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Button labels and the theme come from the data folder: an empty one of the test's own.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-confirm-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process id and test name keep tests that run at the same time out of each other's folders.
    std::filesystem::create_directories(dir_ / "tarnwright");
    // Must come before the first question, which reads the theme from there.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // `ask` returns none on the thread marked here, which is why the questions have to come from
    // other threads.
    mark_main_thread();
    // The window that the tests name as owner.
    host_.add_window("main");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::future<std::optional<bool>> ask_async(std::optional<std::string> owner = std::nullopt,
                                             bool ok_cancel = false) {
    // `launch::async` forces a new thread. A deferred call would run inside `get()` on the test
    // thread, where `ask` refuses. The arguments are captured by value because this function
    // returns before the question ends.
    return std::async(std::launch::async, [this, owner, ok_cancel] {
      return service_.ask(owner, "標題", "第一行\n第二行", ok_cancel);
    });
  }

  std::filesystem::path dir_;
  WindowHost host_;
  // Short polls let a closed window be noticed quickly, and two seconds leave a test enough time
  // to call `show`. Declared after the host, so the service is destroyed before the host it points
  // to.
  ConfirmService service_{{.poll = 20ms, .show_limit = 2s}};
};

TEST_F(ConfirmTest, AQuestionRoundTripsThroughItsWindow) {
  service_.set_context(host_, std::nullopt);
  auto asked = ask_async("main");
  // The window opens on the worker thread, so the label has to be waited for.
  auto label = host_.wait_opened(1);
  ASSERT_EQ(label, "confirm-1");
  {
    std::lock_guard lock(host_.mu);
    const auto& w = host_.windows.at("confirm-1");
    EXPECT_EQ(w.page, "confirm.html");
    EXPECT_EQ(w.title, "標題");
    EXPECT_EQ(w.width, 500);
    EXPECT_EQ(w.height, 240);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.resizable);
    EXPECT_EQ(w.owner, "main");
    EXPECT_FALSE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
  }
  // The owner is disabled after the window opens, still on the worker thread. Waiting for it here
  // fixes the order of the log compared at the end.
  ASSERT_TRUE(host_.wait_logged("disable main"));

  auto record = service_.ready(*label);
  ASSERT_TRUE(record);
  // The theme is null because the test's data folder holds no settings.
  EXPECT_EQ(to_json_text(json_value<ojson>(*record)),
            R"({"title":"標題","body":"第一行\n第二行","yes":"是","no":"否","theme":null})");

  // The free space around a 500 by 200 window is 700 by 600. Half of 700 added to 100 gives 450,
  // and a third of 600 added to 50 gives 250.
  host_.geometries["main"] = {100, 50, 1200, 800};
  ASSERT_TRUE(service_.show(*label, 200));
  {
    std::lock_guard lock(host_.mu);
    const auto& layout = host_.layouts.at("confirm-1");
    EXPECT_EQ(layout.inner_size, (std::pair<double, double>{500, 200}));
    // Centred over the owner, one third down its free height.
    EXPECT_EQ(layout.position, (std::pair<double, double>{450, 250}));
  }
  EXPECT_TRUE(host_.logged("present confirm-1"));

  ASSERT_TRUE(service_.answer(*label, true));
  // The time limit reports a lost answer as a failure before `get()` could block on it.
  ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(asked.get(), true);

  // Cleaned up: the entry, the window, the owner's state.
  EXPECT_EQ(service_.ready(*label).error().message, kOnlyConfirmWindows);
  std::lock_guard lock(host_.mu);
  // The whole log is compared, so the order counts too: the owner is enabled before the window is
  // destroyed and brought to the front after it.
  EXPECT_EQ(host_.log,
            (std::vector<std::string>{"open confirm-1", "disable main", "layout confirm-1",
                                      "present confirm-1", "enable main", "destroy confirm-1",
                                      "present main"}));
}

TEST_F(ConfirmTest, ShowClampsTheHeightAndCentresAQuestionWithoutOwner) {
  service_.set_context(host_, std::nullopt);
  auto asked = ask_async();
  auto label = host_.wait_opened(1);
  ASSERT_TRUE(label);
  {
    std::lock_guard lock(host_.mu);
    // Without an owner to stay above, the window is kept on top and has its own taskbar entry.
    EXPECT_TRUE(host_.windows.at(*label).always_on_top);
    EXPECT_FALSE(host_.windows.at(*label).skip_taskbar);
    EXPECT_EQ(host_.windows.at(*label).owner, std::nullopt);
  }
  // One height below the lower limit, one above the upper and one between them. All three go to
  // the same open question, so `show` can be repeated to resize it.
  const std::pair<double, double> heights[] = {{50, 120}, {2000, 640}, {333, 333}};
  for (auto [asked_height, want] : heights) {
    ASSERT_TRUE(service_.show(*label, asked_height));
    std::lock_guard lock(host_.mu);
    const auto& layout = host_.layouts.at(*label);
    EXPECT_EQ(layout.inner_size, (std::pair<double, double>{500, want}));
    // With no owner to measure from, no position is worked out and the host is asked to centre the
    // window.
    EXPECT_FALSE(layout.position);
    EXPECT_TRUE(layout.center);
  }
  ASSERT_TRUE(service_.answer(*label, false));
  EXPECT_EQ(asked.get(), false);
  EXPECT_FALSE(host_.logged("disable main"));
}

TEST_F(ConfirmTest, AnOwnerThatIsNoWindowOfTheProgramIsIgnored) {
  service_.set_context(host_, std::nullopt);
  auto asked = ask_async("gone");
  auto label = host_.wait_opened(1);
  ASSERT_TRUE(label);
  {
    std::lock_guard lock(host_.mu);
    EXPECT_EQ(host_.windows.at(*label).owner, std::nullopt);
  }
  // Answered without a call to `show`: the service accepts an answer while the window is still
  // hidden.
  ASSERT_TRUE(service_.answer(*label, true));
  EXPECT_EQ(asked.get(), true);
  // The unknown name must not reach the host as a window to disable.
  EXPECT_FALSE(host_.logged("disable gone"));
}

TEST_F(ConfirmTest, AWindowClosedWithoutAnswerIsANo) {
  service_.set_context(host_, std::nullopt);
  auto asked = ask_async("main");
  auto label = host_.wait_opened(1);
  ASSERT_TRUE(label);
  ASSERT_TRUE(service_.show(*label, 200));
  // Takes the label away without sending an answer, so the asking thread finds out at its next
  // poll.
  host_.destroy_window(*label);  // the user closed it
  ASSERT_EQ(asked.wait_for(2s), std::future_status::ready);
  // False and not none: closing the window is a decision, and no message box may ask again.
  EXPECT_EQ(asked.get(), false);
  EXPECT_TRUE(host_.logged("enable main"));
}

TEST_F(ConfirmTest, LabelsCountFromOneAndAreNeverReused) {
  service_.set_context(host_, std::nullopt);
  // From here the host refuses to open windows, which sends `ask` down its early way out.
  host_.refuse_windows = true;
  // The first question takes number 1 although its window cannot be made.
  EXPECT_EQ(ask_async().get(), std::nullopt);
  EXPECT_TRUE(host_.logged("open confirm-1"));
  // The failed opening must also have removed the entry, or the label would still be accepted.
  EXPECT_EQ(service_.require_confirm_window("confirm-1").error().message, kOnlyConfirmWindows);
  host_.refuse_windows = false;
  auto asked = ask_async();
  // The number moved on although the first question was never seen, so a late call under the old
  // label cannot reach the new question.
  EXPECT_EQ(host_.wait_opened(1), "confirm-2");
  ASSERT_TRUE(service_.answer("confirm-2", true));
  EXPECT_EQ(asked.get(), true);
}

TEST_F(ConfirmTest, UnavailableQuestionsGoToTheMessageBox) {
  host_.box_answer = true;
  // Before the set-up step wrote the context, only the message box can ask.
  service_.attach_host(host_);
  // `ask` alone reports none and shows no box; the fallback belongs to `yes_no` and `ok_cancel`.
  EXPECT_EQ(ask_async().get(), std::nullopt);
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                return service_.yes_no("main", "標題", "問題");
              }).get());
  service_.set_context(host_, std::nullopt);
  // Asked on the main thread.
  EXPECT_EQ(service_.ask(std::nullopt, "標題", "問題", false), std::nullopt);
  // Called straight from the test thread: the fallback works there, although a confirm window
  // cannot.
  EXPECT_TRUE(service_.ok_cancel(std::nullopt, "標題", "問題"));
  // A window that cannot be made.
  host_.refuse_windows = true;
  // Changed to no, so the result below can only come from this last box.
  host_.box_answer = false;
  EXPECT_FALSE(std::async(std::launch::async, [&] {
                 return service_.yes_no(std::nullopt, "標題", "問題");
               }).get());

  std::lock_guard lock(host_.mu);
  // Three boxes for five questions, because the two direct calls of `ask` add none.
  ASSERT_EQ(host_.boxes.size(), 3u);
  using Buttons = shell::MessageBoxRequest::Buttons;
  EXPECT_EQ(host_.boxes[0].owner, "main");
  EXPECT_EQ(host_.boxes[0].buttons, Buttons::YesNo);
  EXPECT_EQ(host_.boxes[1].buttons, Buttons::OkCancel);
  EXPECT_EQ(host_.boxes[2].title, "標題");
  EXPECT_EQ(host_.boxes[2].text, "問題");
  // The refused window left no question behind.
  EXPECT_EQ(service_.require_confirm_window("confirm-2").error().message, kOnlyConfirmWindows);
}

TEST_F(ConfirmTest, APageThatNeverShowsItsQuestionIsGivenUp) {
  // A service of its own with a shorter limit, sharing the fixture's host; its labels start again
  // at 1.
  ConfirmService service({.poll = 20ms, .show_limit = 200ms});
  service.set_context(host_, std::nullopt);
  host_.box_answer = true;
  auto start = std::chrono::steady_clock::now();
  bool answer =
      std::async(std::launch::async, [&] { return service.yes_no("main", "標題", "問題"); }).get();
  EXPECT_TRUE(answer);  // the message box's answer
  // A wide margin over the 200 ms limit for slow machines, yet well below the default limit of ten
  // seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(host_.logged("destroy confirm-1"));
  // A page that fails to load must not leave the owner disabled.
  EXPECT_TRUE(host_.logged("enable main"));
  std::lock_guard lock(host_.mu);
  EXPECT_EQ(host_.boxes.size(), 1u);
}

TEST_F(ConfirmTest, AShownQuestionWaitsPastTheShowLimit) {
  ConfirmService service({.poll = 20ms, .show_limit = 100ms});
  service.set_context(host_, std::nullopt);
  auto asked = std::async(std::launch::async,
                          [&] { return service.ask(std::nullopt, "標題", "問題", false); });
  auto label = host_.wait_opened(1);
  ASSERT_TRUE(label);
  ASSERT_TRUE(service.show(*label, 200));
  // Three times the show limit. Had `show` not lifted it, the question would have been given up by
  // now and the answer below refused.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(service.answer(*label, true));
  EXPECT_EQ(asked.get(), true);
}

TEST_F(ConfirmTest, ButtonsAndThemeComeFromTheDataFolder) {
  {
    // Written before the question is asked, since the theme is read at that moment. The file names
    // no language, so the labels stay Chinese.
    std::FILE* f = std::fopen((dir_ / "tarnwright" / "settings.json").c_str(), "w");
    std::fputs(R"({"theme":"light"})", f);
    std::fclose(f);
  }
  service_.set_context(host_, std::nullopt);
  auto asked = ask_async(std::nullopt, true);
  auto label = host_.wait_opened(1);
  ASSERT_TRUE(label);
  auto record = service_.ready(*label);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->theme, "light");
  EXPECT_EQ(record->yes, "確定");
  EXPECT_EQ(record->no, "取消");
  ASSERT_TRUE(service_.answer(*label, true));
  EXPECT_EQ(asked.get(), true);
}

TEST_F(ConfirmTest, CommandsServeOnlyTheirOwnQuestionWindow) {
  service_.set_context(host_, std::nullopt);
  // These rows borrow the fixture's service, so the calls below need no context.
  CommandTable table = *CommandTable::build(confirm_command_rows(service_));
  auto call = [&](std::string window, std::string command, std::string body) {
    Call c;
    c.window = std::move(window);
    c.command = std::move(command);
    c.body = *parse_json(body);
    // Starts as a failure, so a command that never responds shows up as a wrong reply.
    Result<shell::Reply> got = fail("no answer");
    shell::Responder respond = [&](Result<shell::Reply> r) { got = std::move(r); };
    EXPECT_TRUE(invoke_dispatch(table, c, respond));
    return shell::to_wire(got);
  };
  auto asked = ask_async();
  auto label = host_.wait_opened(1);
  ASSERT_TRUE(label);

  // A label without the prefix, the bare prefix, a number no question has taken, and another kind
  // of window.
  for (const char* window : {"main", "confirm-", "confirm-99", "viewer-1"}) {
    for (const char* command : {"confirm_ready", "confirm_show", "confirm_answer"}) {
      // The body suits both commands that take arguments, so the refusal cannot be put down to a
      // bad argument.
      auto r = call(window, command, R"({"height":200,"yes":true})");
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, kOnlyConfirmWindows) << window << " " << command;
    }
  }
  // The question's own window passes the caller check and therefore does get the message about its
  // argument. Neither bad call ends the question.
  EXPECT_EQ(call(*label, "confirm_show", R"({"height":"tall"})").body,
            "invalid args `height` for command `confirm_show`: invalid type: string, expected f64");
  EXPECT_EQ(call(*label, "confirm_answer", "{}").body,
            "invalid args `yes` for command `confirm_answer`: command confirm_answer missing "
            "required key yes");
  auto ready = call(*label, "confirm_ready", "{}");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body,
            R"({"title":"標題","body":"第一行\n第二行","yes":"是","no":"否","theme":null})");
  EXPECT_EQ(call(*label, "confirm_show", R"({"height":50})").body, "null");
  EXPECT_EQ(call(*label, "confirm_answer", R"({"yes":true})").body, "null");
  EXPECT_EQ(asked.get(), true);
  // The question is over: its window may call nothing any more.
  EXPECT_EQ(call(*label, "confirm_ready", "{}").body, kOnlyConfirmWindows);
}

TEST(EnterpriseEndpointQuestion, HasTheFixedTexts) {
  // The host name and the flag are given, not worked out from the address: the function only puts
  // them into the text.
  EndpointTarget plain{"https://ai.example.com/v1", "ai.example.com", false};
  Question en = enterprise_endpoint_question(true, plain);
  EXPECT_EQ(en.title, "Tarnwright Desk: confirm the enterprise AI endpoint");
  // Compared as a whole, so any change of wording or spacing has to be made here as well.
  EXPECT_EQ(en.body,
            "Send your AI key and file names to this address?\n\n"
            "        https://ai.example.com/v1\n\n"
            "Host: ai.example.com\n\n"
            "Press OK only if you are sure this is your company's AI service. This window is "
            "shown by Tarnwright Desk itself; page content cannot answer it for you.");

  // The flag is set, so the note about the real host name must appear between the host line and
  // the closing advice.
  EndpointTarget lookalike{"https://аi.example.com/", "xn--i-7sb.example.com", true};
  Question zh = enterprise_endpoint_question(false, lookalike);
  EXPECT_EQ(zh.title, "Tarnwright Desk:確認企業 AI 端點");
  EXPECT_EQ(
      zh.body,
      "要把你的 AI 金鑰與檔案名稱送往這個位址嗎?\n\n"
      "        https://аi.example.com/\n\n"
      "主機:xn--i-7sb.example.com\n\n"
      "注意:這個網址含非英文字元,上面是它真正的主機名稱(punycode)。請確認不是長得很像的假網址。"
      "\n\n"
      "只有在確定這是你公司的 AI 服務時才按「確定」。這個視窗由 Tarnwright Desk "
      "本身顯示,網頁內容無法代你回答。");
}

}  // namespace
}  // namespace tw::app
