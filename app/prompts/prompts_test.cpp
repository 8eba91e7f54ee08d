/*
 * Tests the prompt broker and its window asker against a host that records events instead of
 * showing them. Questions that wait are asked on worker threads, while the test thread reads the
 * id from the recorded event and then answers, cancels, closes the window or stops the broker. The
 * expectations cover the event sent, the result the asker gets, whether a withdrawal follows and
 * that no question stays behind.
 */
#include "app/prompts/prompts.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace tw::app {
namespace {

using namespace std::chrono_literals;

// Two open windows; records every event with the window it went to.
class TwoWindows : public shell::Host {
 public:
  struct Sent {
    std::string window, event;
    json payload;
  };
  // "*" stands for an event sent to no particular window, so it cannot be mistaken for one sent to
  // an asking window.
  void emit(std::string_view event, const json& payload) override { emit_to("*", event, payload); }
  void emit_to(std::string_view window, std::string_view event, const json& payload) override {
    std::lock_guard lock(mu);
    sent.push_back({std::string(window), std::string(event), payload});
    cv.notify_all();
  }
  // The broker puts questions only to windows named here.
  std::vector<std::string> window_labels() override { return {"main", "viewer-1"}; }

  // The nth event sent, waited for.
  Sent nth(std::size_t n) {
    std::unique_lock lock(mu);
    // `n` counts from zero: `nth(0)` waits until one event has been recorded.
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return sent.size() > n; })) << "no event " << n;
    // After a timeout this gives an empty record rather than reading past the end of `sent`.
    return sent.size() > n ? sent[n] : Sent{};
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return sent.size();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Sent> sent;
};

const json kHostKey = {
    {"host", "nas"}, {"port", 22}, {"fingerprint", "SHA256:abc"}, {"algorithm", "ssh-ed25519"}};

class Prompts : public ::testing::Test {
 protected:
  // Asks from a worker thread, as a blocking command does.
  std::future<Result<json>> ask(std::string window, std::string kind, json facts,
                                CancelToken cancel = {}) {
    // The arguments are captured by copy, because the worker still uses them after this function
    // has returned. `broker_` is read through `this` when the worker runs, so a test must not
    // replace it before then.
    return std::async(std::launch::async,
                      [=, this] { return broker_->ask(window, kind, facts, cancel); });
  }
  // False for an answer, for another error and for a wait of over 10 s. `get` uses the future up,
  // so each one can be checked only once.
  static bool cancelled(std::future<Result<json>>& f) {
    if (f.wait_for(10s) != std::future_status::ready) return false;
    auto r = f.get();
    return !r && is_cancelled(r.error());
  }

  // Declared before `broker_`, which keeps a reference to it.
  TwoWindows host_;
  // The 5 s limit is below the 10 s the tests wait, so a question left unanswered by mistake ends
  // by itself and shows up as a wrong result.
  std::shared_ptr<PromptBroker> broker_ = std::make_shared<PromptBroker>(host_, 5s);
};

TEST_F(Prompts, OneEventToTheAskingWindowAndTheAnswerEndsTheWait) {
  auto asked = ask("viewer-1", "hostkey", kHostKey);
  const auto prompt = host_.nth(0);
  EXPECT_EQ(prompt.window, "viewer-1");
  EXPECT_EQ(prompt.event, "hostkey-prompt");
  const std::string id = prompt.payload["id"];
  EXPECT_EQ(id.size(), 32u);
  json expected = kHostKey;
  expected["id"] = id;
  expected["kind"] = "hostkey";
  // Compares the whole payload: the facts, the id and the kind, and nothing besides.
  EXPECT_EQ(prompt.payload, expected);

  // Another window's answer, an unknown id and another fingerprint change nothing.
  EXPECT_FALSE(broker_->answer("main", id, json{{"decision", "once"}}, "SHA256:abc"));
  EXPECT_FALSE(broker_->answer("viewer-1", "0123", json{{"decision", "once"}}, "SHA256:abc"));
  EXPECT_FALSE(broker_->answer("viewer-1", id, json{{"decision", "once"}}, "SHA256:other"));
  EXPECT_EQ(broker_->pending(), 1u);

  ASSERT_TRUE(broker_->answer("viewer-1", id, json{{"decision", "save"}}, "SHA256:abc"));
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(asked.get(), json({{"decision", "save"}}));
  // Answered once: a second answer finds nothing, and no withdrawal follows.
  EXPECT_FALSE(broker_->answer("viewer-1", id, json{{"decision", "once"}}, "SHA256:abc"));
  // Still only the question itself.
  EXPECT_EQ(host_.count(), 1u);
  EXPECT_EQ(broker_->pending(), 0u);
}

TEST_F(Prompts, TwoQuestionsAtOnceWaitApart) {
  auto first = ask("main", "hostkey", kHostKey);
  // Waiting for the first event before asking again settles which id belongs to which question.
  const std::string first_id = host_.nth(0).payload["id"];
  auto second = ask("main", "hostkey", kHostKey);
  const std::string second_id = host_.nth(1).payload["id"];
  EXPECT_NE(first_id, second_id);

  ASSERT_TRUE(broker_->answer("main", second_id, json{{"decision", "once"}}, "SHA256:abc"));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), json({{"decision", "once"}}));
  // An answer wakes all waiting threads; the first asker must find its own question still open and
  // go back to waiting.
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(broker_->answer("main", first_id, json{{"decision", "save"}}, "SHA256:abc"));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), json({{"decision", "save"}}));
}

TEST_F(Prompts, EveryOtherEndOfTheWaitIsACancel) {
  // A dismissal, a closed window and a stop mark the question as ended before the asker wakes, so
  // it sends no withdrawal. After a cancel the asker finds it still open, removes it and tells the
  // page.
  struct Case {
    std::string name;
    std::function<void(const std::string& id, CancelSource&)> end;
    bool withdrawn;  // the page is told to close its prompt
  } cases[] = {
      {"dismissed", [&](auto& id, auto&) { ASSERT_TRUE(broker_->answer("main", id, nullptr)); },
       false},
      {"cancelled", [](auto&, auto& source) { source.cancel(); }, true},
      {"window closed", [&](auto&, auto&) { broker_->window_closed("main"); }, false},
      {"program stops", [&](auto&, auto&) { broker_->stop(); }, false},
  };
  for (auto& c : cases) {
    // The previous row's asker has finished, so the list can be cleared without the lock, and
    // `nth(0)` is this row's question again.
    host_.sent.clear();
    // Each row has its own broker, since a stopped one refuses every later question.
    broker_ = std::make_shared<PromptBroker>(host_, 5s);
    CancelSource source;
    auto asked = ask("main", "password", json{{"user", "bob"}}, source.token());
    // The question is registered before its event is sent, so once the id is known the row's
    // ending finds it waiting.
    const std::string id = host_.nth(0).payload["id"];
    c.end(id, source);
    // Waits for the asker to return before the checks below, because after a cancel the asker
    // itself removes the question and sends the withdrawal.
    EXPECT_TRUE(cancelled(asked)) << c.name;
    EXPECT_EQ(broker_->pending(), 0u) << c.name;
    if (c.withdrawn) {
      const auto cancel = host_.nth(1);
      EXPECT_EQ(cancel.event, "password-cancel") << c.name;
      EXPECT_EQ(cancel.payload, json({{"id", id}})) << c.name;
    } else {
      EXPECT_EQ(host_.count(), 1u) << c.name;
    }
  }
}

TEST_F(Prompts, NoAnswerInTimeWithdrawsTheQuestion) {
  // Replaced before anything is asked, so that the limit runs out quickly.
  broker_ = std::make_shared<PromptBroker>(host_, 50ms);
  auto asked = ask("main", "code", json::object());
  EXPECT_TRUE(cancelled(asked));
  // Event 0 is the question, event 1 its withdrawal.
  EXPECT_EQ(host_.nth(1).event, "code-cancel");
}

// A question the page could not read is never put: an undeclared kind, a fact its record does
// not have, a fact of another type.
TEST_F(Prompts, RefusesAQuestionItsDeclarationDoesNotAllow) {
  struct Case {
    const char* kind;
    json facts;
    const char* text;
  };
  // The first row fails at the lookup of the kind. The other two pass it and fail when the facts
  // are held against the declared record: a key too many, then the text "22" where a number
  // belongs.
  const Case cases[] = {
      {"colour", json::object(), "no prompt of kind colour is declared"},
      {"hostkey",
       {{"host", "nas"}, {"shade", "blue"}},
       "the facts of a hostkey prompt do not fit it: hostkey-prompt: the key `shade` is not "
       "declared in Prompt"},
      {"password",
       {{"port", "22"}},
       "the facts of a password prompt do not fit it: password-prompt.port: an unsigned number "
       "was expected"},
  };
  for (const auto& c : cases) {
    auto asked = ask("main", c.kind, c.facts);
    ASSERT_EQ(asked.wait_for(10s), std::future_status::ready) << c.kind;
    auto r = asked.get();
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().message, c.text);
  }
  // The refusal comes before the question is registered or any event is sent.
  EXPECT_EQ(host_.count(), 0u);
  EXPECT_EQ(broker_->pending(), 0u);
}

TEST_F(Prompts, NobodyToAskFailsAtOnce) {
  // The empty name and a window that is not open are turned away alike.
  for (const char* window : {"", "viewer-9"}) {
    auto asked = ask(window, "hostkey", kHostKey);
    EXPECT_TRUE(cancelled(asked)) << window;
  }
  CancelSource raised;
  raised.cancel();
  // Here the window is open, and only the token raised beforehand ends the question.
  auto asked = ask("main", "hostkey", kHostKey, raised.token());
  EXPECT_TRUE(cancelled(asked));
  // Comes last, because after it the broker would refuse the earlier cases for this reason alone.
  broker_->stop();
  auto late = ask("main", "hostkey", kHostKey);
  EXPECT_TRUE(cancelled(late));
  EXPECT_EQ(host_.count(), 0u);
}

// A job's asker: the broker's kinds go to the window's prompt, the job's own (a conflict) to
// the job.
TEST_F(Prompts, WindowAskerRoutesByKind) {
  // Names the kind in its answer, so the test can see that this delegate and not the broker was
  // asked.
  struct Own : AskDelegate {
    Result<json> ask(std::string_view kind, const json&, const CancelToken&) override {
      return json(std::string(kind) + " answered by the job");
    }
  } own;
  auto asker = window_asker(broker_, "main", &own);
  EXPECT_EQ(asker->ask("conflict", json::object(), {}), json("conflict answered by the job"));
  // Without a delegate for other kinds, such a question fails as cancelled instead of reaching the
  // broker.
  EXPECT_TRUE(is_cancelled(window_asker(broker_, "main")->ask("conflict", {}, {}).error()));

  // "code" is one of the broker's kinds, so this call blocks and needs its own thread. The empty
  // braces pass null as the question, which the broker accepts as having no facts.
  auto asked = std::async(std::launch::async, [&] { return asker->ask("code", {}, {}); });
  const auto prompt = host_.nth(0);
  EXPECT_EQ(prompt.event, "code-prompt");
  // No fingerprint is given, so none is compared.
  ASSERT_TRUE(broker_->answer("main", prompt.payload["id"].get<std::string>(), "123456"));
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(asked.get(), json("123456"));
}

}  // namespace
}  // namespace tw::app
