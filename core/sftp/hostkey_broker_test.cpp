/*
 * Checks how host texts split, how a delegate's replies map to decisions, how remote versions
 * compare and what an empty test secret gives. No window or user is involved: Answering stands in
 * for the delegate, returning a prepared reply and keeping the question it was given so that the
 * test can inspect it afterwards.
 */
#include "core/sftp/hostkey_broker.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tw::sftp {
namespace {

TEST(HostKeyBroker, HostTextsSplitIntoHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    std::uint16_t port;
  };
  // Several colons without brackets mean an IPv6 literal, so the 22 ending "fe80::1:22" belongs to
  // the address and the port is the default.
  for (const Case& c :
       {Case{"alpha", "alpha", 22}, Case{"[alpha]:2222", "alpha", 2222},
        Case{"alpha:2200", "alpha", 2200}, Case{"[alpha]", "alpha", 22}, Case{"::1", "::1", 22},
        Case{"[::1]:2200", "::1", 2200}, Case{"fe80::1:22", "fe80::1:22", 22},
        // A port that is no port leaves the text whole.
        Case{"[alpha]:0", "[alpha]:0", 22}, Case{"alpha:70000", "alpha:70000", 22},
        Case{"[alpha]:x", "[alpha]:x", 22}, Case{"alpha:", "alpha:", 22}}) {
    const auto [host, port] = parse_host_port(c.text);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// The facts the question carries, and how each answer of the delegate maps to a decision.
class Answering : public AskDelegate {
 public:
  explicit Answering(Result<json> answer) : answer_(std::move(answer)) {}
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    kind_ = kind;
    question_ = question;
    return answer_;
  }
  // The reply is fixed at construction; the other two fields hold the latest question and are
  // public for the test to read.
  Result<json> answer_;
  std::string kind_;
  json question_;
};

TEST(HostKeyBroker, AnswersMapToDecisions) {
  const HostKeyQuestion q{"[alpha]:2222", "SHA256:abc", "ssh-ed25519"};
  struct Case {
    Result<json> answer;
    HostKeyDecision decision;
  };
  // Words must match exactly: "Save", the number 1, a bare JSON string and a cancelled question
  // each reject.
  const Case cases[] = {
      {json{{"decision", "once"}}, HostKeyDecision::Once},
      {json{{"decision", "save"}}, HostKeyDecision::Save},
      {json{{"decision", "reject"}}, HostKeyDecision::Reject},
      {json{{"decision", "Save"}}, HostKeyDecision::Reject},
      {json{{"decision", 1}}, HostKeyDecision::Reject},
      {json("save"), HostKeyDecision::Reject},
      {std::unexpected(cancelled_error()), HostKeyDecision::Reject},
  };
  for (const Case& c : cases) {
    // A new delegate per case keeps an earlier question from satisfying the checks below.
    Answering asker(c.answer);
    EXPECT_EQ(ask_host_key(asker, q, {}), c.decision);
    EXPECT_EQ(asker.kind_, "hostkey");
    EXPECT_EQ(asker.question_, (json{{"host", "alpha"},
                                     {"port", 2222},
                                     {"fingerprint", "SHA256:abc"},
                                     {"algorithm", "ssh-ed25519"}}));
  }
  // Without a delegate the asker rejects instead of dereferencing null.
  EXPECT_EQ(host_key_asker(nullptr, {})(q, {}), HostKeyDecision::Reject);
}

TEST(RemoteVersion, EqualWhenEachFieldIsAbsentInBothOrEqual) {
  const RemoteVersion full{10, std::pair{1u, 2u}, "v1"};
  EXPECT_TRUE(remote_version_eq(RemoteVersion{}, RemoteVersion{}));
  EXPECT_TRUE(remote_version_eq(full, copy_remote_version(full)));
  // Each variant differs from `full` in one field; the two words of the time are varied
  // separately, and the last version is empty rather than absent.
  for (RemoteVersion other :
       {RemoteVersion{10, std::pair{1u, 2u}, std::nullopt},
        RemoteVersion{10, std::pair{1u, 3u}, "v1"}, RemoteVersion{10, std::pair{0u, 2u}, "v1"},
        RemoteVersion{std::nullopt, std::pair{1u, 2u}, "v1"},
        RemoteVersion{10, std::pair{1u, 2u}, ""}})
    EXPECT_FALSE(remote_version_eq(full, other));
}

TEST(TestSecret, AnEmptyFieldSuppliesNoSecret) {
  EXPECT_EQ(test_secret_provider(TestSecretProvider("")), std::nullopt);
  EXPECT_EQ(test_secret_provider(TestSecretProvider("pw")), "pw");
}

}  // namespace
}  // namespace tw::sftp
