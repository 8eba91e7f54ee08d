// The host-key question put to the page through the real prompt broker, and `hostkey_forget`
// through the main program's command entry.
#include "app/prompts/host_key_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/prompts/prompts.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "core/sftp/hostkey_broker.h"
#include "core/sftp/hostkey_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using sftp::testing::Keys;

// The main window; records every event sent to it.
class MainWindow : public shell::Host {
 public:
  struct Sent {
    std::string event;
    json payload;
  };
  void emit(std::string_view event, const json& payload) override {
    emit_to("main", event, payload);
  }
  // The window's name is not recorded: these tests can tell which event was sent, not to whom.
  void emit_to(std::string_view window, std::string_view event, const json& payload) override {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  std::vector<std::string> window_labels() override { return {"main"}; }

  // The first event named `name`, waited for.
  std::optional<json> wait_for(std::string_view name, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::optional<json> found;
    // Looks through what is already recorded before it sleeps, so an event sent before the wait
    // began is found too.
    cv_.wait_for(lock, limit, [&] {
      for (const auto& s : sent_)
        if (s.event == name) found = s.payload;
      return found.has_value();
    });
    // Empty when the limit ran out without such an event.
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

// The page's answer to the question: a decision text, a dismissal (null), or none at all.
struct PageAnswer {
  const char* name;
  // `json(nullptr)` is sent to the broker as a dismissal; an empty optional sends nothing and lets
  // the broker's limit run out.
  std::optional<json> answer;
  const char* outcome;  // empty: connect again; else the start of the error text
  bool accepted;
  // Whether the key is left in `call.pending`, which only the "save" row expects.
  bool saved;
};

TEST(HostKeyQuestionThroughTheBroker, EachAnswerOfThePage) {
  const PageAnswer answers[] = {
      {"once", json{{"decision", "once"}}, "", true, false},
      {"save", json{{"decision", "save"}}, "", true, true},
      {"reject", json{{"decision", "reject"}}, "未信任 [alpha]:2222 的主機金鑰", false, false},
      {"another word", json{{"decision", "yes"}}, "未信任 [alpha]:2222 的主機金鑰", false, false},
      {"dismissed", json(nullptr), "未信任 [alpha]:2222 的主機金鑰", false, false},
      // The broker withdraws the question after its limit: a refusal, and the page is told.
      {"no answer", std::nullopt, "未信任 [alpha]:2222 的主機金鑰", false, false},
  };
  const sftp::PublicKey key = Keys::shared().key("ed25519");
  const std::string fingerprint = sftp::ssh_key_fingerprint_text(key);
  for (const PageAnswer& a : answers) {
    SCOPED_TRACE(a.name);
    // Host, broker, memory and call state are new for each row, because the memory keeps accepted
    // and refused keys and could settle the next row's question before it is asked.
    MainWindow host;
    // Short, because the unanswered row has to wait it out; the other rows must get their answer
    // in within it.
    auto broker = std::make_shared<PromptBroker>(host, 300ms);
    sftp::HostKeyMemory memory;
    sftp::HostKeyQuestionLock lock;
    sftp::HostKeyCallState call;
    const auto asker = sftp::host_key_asker(window_asker(broker, "main"), {});
    // Asked on another thread, since the question blocks until this one, playing the page, answers
    // it.
    auto asked = std::async(std::launch::async, [&] {
      return sftp::host_key_question(memory, lock, call, "[alpha]:2222", key, asker, {},
                                     sftp::HostKeyWaits{5s, 5ms});
    });
    const auto prompt = host.wait_for("hostkey-prompt");
    ASSERT_TRUE(prompt);
    // The label "[alpha]:2222" reaches the page split up: the host without its brackets, and the
    // port as a number.
    EXPECT_EQ((*prompt)["host"], "alpha");
    EXPECT_EQ((*prompt)["port"], 2222);
    EXPECT_EQ((*prompt)["fingerprint"], fingerprint);
    EXPECT_EQ((*prompt)["algorithm"], "ssh-ed25519");
    EXPECT_EQ((*prompt)["kind"], "hostkey");
    const std::string id = (*prompt)["id"];
    if (a.answer) {
      // An answer under another fingerprint is not taken.
      EXPECT_FALSE(broker->answer("main", id, json{{"decision", "once"}}, "SHA256:forged"));
      // The refused answer left the question waiting, so the same id can still be answered, now
      // under the fingerprint shown.
      EXPECT_TRUE(broker->answer("main", id, *a.answer, fingerprint));
    } else {
      EXPECT_TRUE(host.wait_for("hostkey-cancel"));
    }
    // `get` returns only when the worker is done, so `memory` and `call`, which it uses by
    // reference, can be read below without a race.
    auto outcome = asked.get();
    if (*a.outcome) {
      ASSERT_FALSE(outcome);
      EXPECT_THAT(outcome.error().message, ::testing::StartsWith(a.outcome));
    } else {
      EXPECT_TRUE(outcome) << outcome.error().message;
    }
    EXPECT_EQ(memory.is_accepted("[alpha]:2222", key), a.accepted);
    EXPECT_EQ(call.pending.has_value(), a.saved);
  }
}

TEST(HostKeyQuestionThroughTheBroker, ACancelEndsTheQuestionAndWithdrawsIt) {
  MainWindow host;
  // The limit is far beyond the 5 s allowed below, so the broker's own timeout cannot pass for the
  // cancel.
  auto broker = std::make_shared<PromptBroker>(host, 60s);
  sftp::HostKeyMemory memory;
  sftp::HostKeyQuestionLock lock;
  sftp::HostKeyCallState call;
  CancelSource source;
  // The same token goes to the asker and to the question itself, so one `cancel` reaches both.
  const auto asker = sftp::host_key_asker(window_asker(broker, "main"), source.token());
  const sftp::PublicKey key = Keys::shared().key("ed25519");
  auto asked = std::async(std::launch::async, [&] {
    return sftp::host_key_question(memory, lock, call, "alpha", key, asker, source.token(),
                                   sftp::HostKeyWaits{60s, 5ms});
  });
  // The cancel must come after the question is on the page: with a token raised earlier the broker
  // fails before it sends an event, and there would be nothing to withdraw.
  ASSERT_TRUE(host.wait_for("hostkey-prompt"));
  source.cancel();
  ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
  auto outcome = asked.get();
  ASSERT_FALSE(outcome);
  // A cancel stays a cancel, unlike the dismissal and the timeout in the test above, which end in
  // the text of an untrusted key.
  EXPECT_TRUE(is_cancelled(outcome.error()));
  EXPECT_TRUE(host.wait_for("hostkey-cancel"));
  EXPECT_FALSE(memory.is_accepted("alpha", key));
}

TEST(HostKeyQuestionThroughTheBroker, NoWindowToAskRejectsAtOnce) {
  MainWindow host;
  auto broker = std::make_shared<PromptBroker>(host, 60s);
  sftp::HostKeyMemory memory;
  sftp::HostKeyQuestionLock lock;
  sftp::HostKeyCallState call;
  // `viewer-9` is not among the host's `window_labels`, so the broker fails before it sends or
  // waits for anything. That is why the question can be put on this thread, with no one to answer
  // it.
  const auto asker = sftp::host_key_asker(window_asker(broker, "viewer-9"), {});
  auto outcome = sftp::host_key_question(memory, lock, call, "alpha", Keys::shared().key("ed25519"),
                                         asker, {}, sftp::HostKeyWaits{5s, 5ms});
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().message, ::testing::StartsWith("未信任 alpha 的主機金鑰"));
}

// Runs the command through the program's full command table, with a temporary folder as the data
// folder.
class HostKeyForget : public ::testing::Test {
 protected:
  // The folder has to be set before the first `host_keys` call, which fails on an empty one and
  // fixes the store's path for good.
  HostKeyForget() : entry_(command_table(Program::tarnwright), host_, {}) {
    (*entry_.states().get<AppState>())->data_dir = dir_.path();
  }
  shell::WireResponse forget(const json& args) {
    return testing::call_entry(entry_, "hostkey_forget", to_json_text(args));
  }

  // Folder and host are declared before `entry_`, so they exist when it is built and are destroyed
  // after it.
  tw::testing::TempDir dir_;
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(HostKeyForget, RemovesTheStoredNamesAndWhatTheRunRemembers) {
  // Makes the shared object; the command later gets this same one, so its changes to the memory
  // can be seen through `keys`.
  auto keys = host_keys(entry_.states()).value();
  EXPECT_EQ(keys->store, dir_ / "known_hosts");
  auto& made = Keys::shared();
  // Alpha stands in two lines: once sharing a key with beta, once written with port 22.
  tw::testing::write_text(keys->store, "alpha,beta " + made.line("ed25519") + "\n[alpha]:22 " +
                                           made.line("ecdsa") + "\n");
  keys->memory->accept("alpha", made.key("rsa"));
  keys->memory->rejection_record("alpha", "SHA256:x");

  // The spaces around the label are trimmed before the lookup.
  const auto answer = forget({{"label", "  alpha "}});
  EXPECT_EQ(answer.status, 200) << answer.body;
  // One name taken out of the shared line and one from the line with the port make 2; the key
  // accepted in memory is not counted.
  EXPECT_EQ(answer.body, "2");
  // Beta keeps its key: only the name alpha leaves the shared line, while the line that named
  // nothing else is gone.
  EXPECT_EQ(tw::testing::read_text(keys->store), "beta " + made.line("ed25519") + "\n");
  EXPECT_TRUE(keys->memory->accepted_keys("alpha").empty());
  EXPECT_TRUE(keys->memory->rejection_check("alpha", "SHA256:x"));

  // Forgetting an unknown host is no error; it answers 0.
  EXPECT_EQ(forget({{"label", "alpha"}}).body, "0");
}

TEST_F(HostKeyForget, RefusesABadLabel) {
  // Three spaces trim to nothing, and 301 letters are one over the limit. `a,b` passes both of
  // these checks and is refused by `known_hosts_forget`, hence the two texts allowed below.
  for (const json& label : {json("   "), json(std::string(301, 'a')), json("a,b")}) {
    const auto answer = forget({{"label", label}});
    EXPECT_EQ(answer.status, 400) << label;
    EXPECT_THAT(answer.body, ::testing::AnyOf(::testing::HasSubstr("主機名稱無效"),
                                              ::testing::HasSubstr("主機名稱無法記入已知主機檔")));
  }
  // Exactly 300 is still accepted. No store file has been written in this test, and that counts as
  // nothing removed.
  EXPECT_EQ(forget({{"label", std::string(300, 'a')}}).body, "0");
}

}  // namespace
}  // namespace tw::app
